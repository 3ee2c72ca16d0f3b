// The ODBC backend towards SQL Server through FreeTDS, against servers on loopback that
// misbehave: one that accepts and never answers, one that refuses.

#include "foundation/pubs.h"
#include "platform/db/db.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// A TCP listener on 127.0.0.1 that accepts connections and never says a word.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 8) != 0)
            return;
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0)
                    break;
                accepted_.push_back(c);
            }
        });
    }
    ~SilentServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (thread_.joinable())
            thread_.join();
        for (int c : accepted_)
            ::close(c);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<int> accepted_;
};

// A loopback port with nothing listening.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

class FreeTdsBackend : public ::testing::Test {
protected:
    void SetUp() override {
        previous = GetDbSettings();
        DbSettings s;
        s.backend = "odbc";
        s.odbcLoginTimeoutSec = 2;
        SetDbSettings(s);
    }
    void TearDown() override { SetDbSettings(previous); }

    // Connecting must fail as a connection-level error that never shows the password.
    void expectConnectFailure(const QString& server, const QString& passwordText) {
        TADOConnection c;
        c.SetLoginPrompt(false);
        c.SetConnectionString(
            foundation::GetConnectionString(server, "DAZuz", "SQL", passwordText));
        try {
            c.Open();
            ADD_FAILURE() << "connected";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.ErrorCode(), EOleException::E_FAIL_CODE);
            EXPECT_FALSE(e.message().contains("Tds-Secret")) << e.message().toStdString();
            EXPECT_FALSE(QString::fromStdString(e.what()).contains("Tds-Secret"));
        }
        EXPECT_FALSE(c.Connected());
        // A query on it raises the same way.
        TADOQuery q;
        q.SetConnection(&c);
        q.SQL().SetText("Select 1");
        try {
            q.Open();
            ADD_FAILURE() << "opened";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.ErrorCode(), EOleException::E_FAIL_CODE);
            EXPECT_FALSE(e.message().contains("Tds-Secret"));
        }
    }

    DbSettings previous;
};

TEST_F(FreeTdsBackend, AServerThatNeverAnswersFailsWithinTheLoginTimeout) {
    SilentServer server;
    ASSERT_NE(server.port(), 0);
    // Passwords with the characters that need braces in the connection text, and a login.
    for (const QString& password :
         {QString("Tds-Secret;x=1\rsa"), QString("Tds-Secret}x;y}"), QString("{Tds-Secret}")}) {
        QElapsedTimer timer;
        timer.start();
        expectConnectFailure(QString("127.0.0.1,%1").arg(server.port()), password);
        // Twice (the connection and the query on it), each about the 2 s of the setting.
        EXPECT_GE(timer.elapsed(), 2 * 1500);
        EXPECT_LT(timer.elapsed(), 2 * (2000 + 6000));
    }
}

TEST_F(FreeTdsBackend, ARefusedConnectionFails) {
    expectConnectFailure(QString("127.0.0.1,%1").arg(closedPort()), "Tds-Secret");
}

TEST_F(FreeTdsBackend, NamesThatWouldAddConnectionAttributesAreRefused) {
    SilentServer server;
    QTemporaryDir dir;
    const QString dump = dir.filePath("tds.log");
    for (const QString& source : {QString("127.0.0.1,%1;DumpFile=%2").arg(server.port()).arg(dump),
                                  QString("{127.0.0.1}"), QString("127.0.0.1=1")}) {
        SCOPED_TRACE(source.toStdString());
        expectConnectFailure(source, "Tds-Secret");
    }
    // And a dump file in the template itself, which would log the password.
    DbSettings s = GetDbSettings();
    s.odbcConnectTemplate += ";DumpFile=" + dump;
    SetDbSettings(s);
    expectConnectFailure(QString("127.0.0.1,%1").arg(server.port()), "Tds-Secret");
    EXPECT_FALSE(QFile::exists(dump));
}

TEST_F(FreeTdsBackend, AutomaticProtocolVersionIsRefused) {
    // With it a silent server holds the login far beyond the timeout.
    SilentServer server;
    DbSettings s = GetDbSettings();
    s.odbcConnectTemplate = "DRIVER={FreeTDS};SERVER={server};DATABASE={catalog};TDS_Version=auto";
    SetDbSettings(s);
    expectConnectFailure(QString("127.0.0.1,%1").arg(server.port()), "Tds-Secret");
}

} // namespace
