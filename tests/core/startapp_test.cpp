// Start-up in this process, against a stand-in main server on loopback and a SQLite
// database; message boxes and the clock are recorded, never shown or set.
#include "core/startapp.h"
#include "core/sysset.h"
#include "startup_support.h"
#include "support/aes_encrypt_for_tests.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

#include "platform/datetime.h"
#include "platform/db/settings.h"
#include "platform/errors.h"
#include "platform/report/report.h"
#include "platform/system/system.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>

using startuptest::RecordingClock;
using startuptest::StandIn;
using startuptest::waitFor;
using startuptest::writeGbkFile;

namespace {

// The two server messages differ only in their last character, a full-width full stop here and an
// ASCII '.' in kServerRefused, so a test can tell a server that never answered from a link that
// was refused.
const QString kServerNotFound = QStringLiteral("连接主服务器失败,请检查主服务器程序是否开启。");
const QString kServerRefused = QStringLiteral("连接主服务器失败,请检查主服务器程序是否开启.");
// Whole expected texts, compared exactly against what ActingMessageBox records.
const QString kBadPassword = QStringLiteral("SQL Server登录密码不对!");
const QString kDbUnreachable = QStringLiteral("连接网络数据库失败，有部分功能暂时不能使用!");
const QString kFingerprint = QStringLiteral("连接全国娱乐行业指纹系统失败!");
const QString kUdpPortTaken = QStringLiteral("Udp端口已被占用，请重新选择!");

// Message boxes recorded; a test may act when one appears (while start-up waits on it).
class ActingMessageBox : public testsupport::RecordingMessageBox {
public:
    // The base class records the box before onShow runs, so texts() already holds it inside the
    // callback. Start-up's call has not returned yet at that point, and the base class's answer is
    // passed back unchanged.
    int Show(const QString& text, const QString& caption, unsigned flags) override {
        const int answer = RecordingMessageBox::Show(text, caption, flags);
        if (onShow)
            onShow(text);
        return answer;
    }
    // Only the texts, in the order of shown, so a test can compare the whole sequence with one
    // QStringList and print it on failure.
    QStringList texts() const {
        QStringList t;
        for (const auto& b : shown)
            t.append(b.text);
        return t;
    }
    // Empty unless a test must change something before start-up sees the box's answer, as
    // DatabaseBackByTheVersionCheckGoesOn does.
    std::function<void(const QString&)> onShow;
};

// Sections of Sysconf.ini: section -> key -> value, written in GBK.
using Ini = QMap<QString, QMap<QString, QString>>;

// Each test gets a fresh program folder, database, StandIn server, recording clock and message
// box, plus a TSysset installed as core::Sysset. The constructor points start-up's hooks at these,
// and the destructor undoes each hook.
class StartAppTest : public testing::Test {
protected:
    // Members are built before this body runs, so db, server and programDir already have their
    // folder and ports when the sections below name them.
    StartAppTest() {
        sysset = std::make_unique<core::TSysset>();
        // core::Sysset is a plain pointer to the fixture's object. A test that replaces sysset
        // must assign it again, as FingerprintSystem and ClockRefusedOrSwitchedOff do.
        core::Sysset = sysset.get();
        core::SetProgramFolder(programDir.path());
        // Start-up gets its main window from this factory. Keeping it in a QPointer lets a test
        // delete it between runs and still read window.data() safely as null.
        core::SetMainWindowFactory([this]() -> QWidget* {
            window = new QWidget();
            window->setObjectName(QStringLiteral("frmRSKaoQinDaKa"));
            return window;
        });
        // Start-up reads the server's time from here, so the time it sets on the PC can be
        // compared exactly with serverTime.
        platform::SetServerClock([this] { return serverTime; });

        // The default configuration is usable as written: the database folder, broadcasts to
        // loopback, this fixture's StandIn ports, and a password stored with
        // MakeStoredPasswordForTests that start-up decrypts to Secret-pw.
        ini[QStringLiteral("Station")] = {
            {QStringLiteral("DbFolder"), db.folder()},
            {QStringLiteral("BroadcastAddress"), QStringLiteral("127.0.0.1")}};
        ini[QStringLiteral("ZR")] = {{QStringLiteral("TCPPORT"), QString::number(server.tcpPort)}};
        ini[QStringLiteral("Server")] = {
            {QStringLiteral("UDPPORT"), QString::number(server.udp.localPort())},
            {QStringLiteral("数据库登录密码_SA"),
             testsupport::MakeStoredPasswordForTests("Secret-pw", "F3D0C7")}};
    }
    // The window is deleted before its factory is cleared, and Sysset is nulled before its owner
    // is reset. The format and report settings then go back to the values captured when the
    // fixture was built, because start-up changes the process-wide formats.
    ~StartAppTest() override {
        delete window.data();
        core::SetMainWindowFactory({});
        core::SetProgramFolder(QString());
        platform::SetServerClock({});
        core::Sysset = nullptr;
        sysset.reset();
        platform::FormatSettings() = formats;
        platform::SetReportSettings(report);
    }

    // QMap keeps sections and keys sorted, so the file is written in sorted order, not insertion
    // order: [Server], then [Station], then [ZR].
    void run() {
        QString text;
        for (auto s = ini.cbegin(); s != ini.cend(); ++s) {
            text += QLatin1Char('[') + s.key() + QStringLiteral("]\n");
            for (auto k = s.value().cbegin(); k != s.value().cend(); ++k)
                text += k.key() + QLatin1Char('=') + k.value() + QLatin1Char('\n');
        }
        // writeGbkFile turns each newline into CR LF before encoding, and each run() overwrites
        // the file written by the run before it.
        writeGbkFile(QDir(programDir.path()).filePath(QStringLiteral("Sysconf.ini")), text);
        core::StartApp();
    }

    // Start-up reads its system parameters from ZR_SYSPARA by SP_Name.
    // DiscoversTheServerAndOpensTheMainWindow sees "2" here come back as AttendInterface 2.
    void param(const QString& name, const QString& value) {
        db.insert(QStringLiteral("ZR_SYSPARA"),
                  {{QStringLiteral("SP_Name"), name}, {QStringLiteral("SP_Value"), value}});
    }

    // Start-up stopped: a message, no window, the clock untouched.
    void expectStop(const QString& message) {
        // Exactly one box with exactly this text: a second message, or none at all, fails.
        EXPECT_EQ(boxes.texts(), QStringList{message});
        EXPECT_EQ(core::MainWindow(), nullptr);
        // An empty record means start-up stopped before it reached the PC clock.
        EXPECT_TRUE(clock.set.isEmpty());
    }

    // Captured when the fixture is built, before any start-up, and written back by the destructor.
    platform::TFormatSettings formats = platform::FormatSettings();
    platform::ReportSettings report = platform::GetReportSettings();
    testsupport::ScopedWorkDir workDir;
    ActingMessageBox boxes;
    RecordingClock clock;
    testsupport::TestDatabase db;
    // Its UDP socket and TCP server are already bound on loopback when the constructor writes
    // their ports into ini.
    StandIn server;
    QTemporaryDir programDir;
    std::unique_ptr<core::TSysset> sysset;
    QPointer<QWidget> window;
    // Also the value returned by the server clock hook installed in the constructor.
    QDateTime serverTime{QDate(2018, 7, 9), QTime(8, 5, 3)};
    Ini ini;
};

} // namespace

TEST_F(StartAppTest, DiscoversTheServerAndOpensTheMainWindow) {
    // This parameter is the test's evidence that the system parameters were loaded.
    param(QStringLiteral("员工考勤接口"), QStringLiteral("2"));
    run();
    // The streamed texts name any unexpected box when the expectation fails.
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    ASSERT_NE(core::MainWindow(), nullptr);
    // The main window is the very widget the fixture's factory made.
    EXPECT_EQ(core::MainWindow(), window.data());

    const core::TSysset& s = *sysset;
    // ExePath is the absolute program folder with a trailing '/'.
    EXPECT_EQ(s.ExePath, QDir(programDir.path()).absolutePath() + QLatin1Char('/'));
    EXPECT_EQ(s.ServerIP, QStringLiteral("127.0.0.1"));
    // The plain password decrypted from the stored text written by the constructor.
    EXPECT_EQ(s.DbPassword, QStringLiteral("Secret-pw"));
    EXPECT_EQ(s.ComputerName, core::GetComputerNameStr());
    EXPECT_EQ(s.AttendInterface, 2);
    EXPECT_TRUE(s.acDaZuz->Connected());
    // The connection string uses the discovered address as its Data Source.
    EXPECT_TRUE(s.acDaZuz->ConnectionString().contains(QStringLiteral("Data Source=127.0.0.1")));
    EXPECT_TRUE(s.udpMain->Active());
    EXPECT_TRUE(s.tcpMyClient->Connected());
    // The StandIn accepts links through its event handler, so the test runs events until the link
    // is counted.
    EXPECT_TRUE(waitFor([&] { return server.links.size() == 1; }));

    // "901" and "101" first, then "901" after each wait until the answer is in.
    ASSERT_GE(server.received.size(), 3);
    // Discovery ("901") goes out first, then one "101" announcement.
    EXPECT_EQ(server.received[0], QByteArrayLiteral("901"));
    EXPECT_EQ(server.received[1], QByteArrayLiteral("101"));
    EXPECT_EQ(server.count("101"), 1);
    // Every datagram except the single "101" is a "901". For example, with 5 datagrams received,
    // count("901") must be 4.
    EXPECT_EQ(server.count("901"), server.received.size() - 1);

    // The PC clock takes the database server's local time.
    ASSERT_EQ(clock.set.size(), 1);
    // Exactly one attempt, with the server's time unchanged.
    EXPECT_EQ(clock.set[0], serverTime);

    // Process-wide texts: dates "yyyy-MM-dd", times "hh:mm".
    const platform::TDateTime t =
        platform::EncodeDate(2018, 7, 9) + platform::EncodeTime(8, 5, 3, 0);
    // Both functions follow the process-wide formats that start-up set. The time drops its
    // seconds, so 08:05:03 prints as 08:05.
    EXPECT_EQ(platform::DateToStr(t), QStringLiteral("2018-07-09"));
    EXPECT_EQ(platform::TimeToStr(t), QStringLiteral("08:05"));
    EXPECT_EQ(platform::FormatSettings().DateSeparator, QLatin1Char('-'));
}

// The answer ends the discovery wait: the tick counter stands still until a watchdog long
// after the answer, so only the answer can end the first wait in time.
TEST_F(StartAppTest, AnswerEndsTheDiscoveryWaitAtOnce) {
    // The flag only flips when the 15 s single-shot timer fires, long after an answer on loopback
    // would have arrived.
    bool watchdog = false;
    QTimer dog;
    dog.setSingleShot(true);
    QObject::connect(&dog, &QTimer::timeout, [&] { watchdog = true; });
    dog.start(15000);
    // Ticks hold at 1000 until the watchdog fires, then jump to 1000000, far past any bound. A
    // stuck wait therefore still ends rather than hanging the test.
    platform::SetTickSource([&] { return watchdog ? 1000000u : 1000u; });
    run();
    // Cleared right after run(), before an ASSERT below could leave the frozen tick source in
    // place for later tests.
    platform::SetTickSource({});
    // Still false means run() returned before the watchdog fired, so the answer ended the wait.
    EXPECT_FALSE(watchdog);
    ASSERT_NE(core::MainWindow(), nullptr);
    // One wait: "901" and "101", then the "901" that follows it.
    EXPECT_TRUE(waitFor([&] { return server.received.size() == 3; }));
    EXPECT_EQ(server.count("901"), 2);
    EXPECT_EQ(server.count("101"), 1);
}

TEST_F(StartAppTest, SysconfThatNeverEndsIsRefusedWithAMessage) {
    const QString file = QDir(programDir.path()).filePath(QStringLiteral("Sysconf.ini"));
    // A link to /dev/zero reads without end, so start-up must refuse the file on its size instead
    // of reading it whole.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), file));
    // StartApp is called directly because run() would write the ini text through this path.
    core::StartApp();
    expectStop(QStringLiteral("配置文件Sysconf.ini大于1MB，不是本系统的配置文件，请检查该文件!"));
    // The socket is still inactive and nothing was sent, so the check comes before any network
    // step.
    EXPECT_FALSE(sysset->udpMain->Active());
    EXPECT_TRUE(server.received.isEmpty());
}

TEST_F(StartAppTest, ConfiguredServerAddressSkipsDiscovery) {
    // A configured 主控IP is taken as ServerIP exactly as written (localhost here), with no
    // broadcast.
    ini[QStringLiteral("Server")][QStringLiteral("主控IP")] = QStringLiteral("localhost");
    run();
    ASSERT_NE(core::MainWindow(), nullptr);
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_EQ(sysset->ServerIP, QStringLiteral("localhost"));
    EXPECT_TRUE(sysset->tcpMyClient->Connected());
    EXPECT_TRUE(
        sysset->acDaZuz->ConnectionString().contains(QStringLiteral("Data Source=localhost")));
    startuptest::waitFor([] { return false; }, 200); // a late datagram would show here
    // Not a single datagram: neither the discovery nor the announcement is sent when the address
    // is configured.
    EXPECT_TRUE(server.received.isEmpty());
}

TEST_F(StartAppTest, NoAnswerSends42DiscoveriesAndOneAnnouncementThenStops) {
    // A second StandIn that records but never answers. Its port replaces the fixture's, so only it
    // receives anything.
    StandIn silent(/*answer=*/false);
    ini[QStringLiteral("Server")][QStringLiteral("UDPPORT")] =
        QString::number(silent.udp.localPort());
    run();
    expectStop(kServerNotFound);
    // The stop box is an information box with OK only.
    EXPECT_EQ(boxes.shown[0].caption, QStringLiteral("系统提示"));
    EXPECT_EQ(boxes.shown[0].flags, platform::MB_ICONINFORMATION | platform::MB_OK);
    // The last datagrams may still be on their way.
    EXPECT_TRUE(waitFor([&] { return silent.received.size() == 43; }, 3000));
    // 43 datagrams are 42 "901" plus one "101", and the "101" is second, right after the first
    // "901".
    EXPECT_EQ(silent.count("901"), 42);
    EXPECT_EQ(silent.count("101"), 1);
    EXPECT_EQ(silent.received[1], QByteArrayLiteral("101"));
    // No address is kept and no TCP link is attempted.
    EXPECT_TRUE(sysset->ServerIP.isEmpty());
    EXPECT_FALSE(sysset->tcpMyClient->Connected());
}

TEST_F(StartAppTest, AnswerFromAnotherLoopbackHostNamesTheServer) {
    StandIn other(true, true, QHostAddress(QStringLiteral("127.0.0.2")));
    ini[QStringLiteral("Station")][QStringLiteral("BroadcastAddress")] =
        QStringLiteral("127.0.0.2");
    ini[QStringLiteral("Server")][QStringLiteral("UDPPORT")] =
        QString::number(other.udp.localPort());
    ini[QStringLiteral("ZR")][QStringLiteral("TCPPORT")] = QString::number(other.tcpPort);
    // The link goes to the answering host, where nothing listens on 127.0.0.2.
    run();
    // ServerIP is the answering host, 127.0.0.2.
    EXPECT_EQ(sysset->ServerIP, QStringLiteral("127.0.0.2"));
    expectStop(kServerRefused);
}

TEST_F(StartAppTest, ServerFoundButLinkRefusedStopsWithTheAsciiFullStop) {
    // Answers discovery but closes its TCP server at once, so the port refuses every link.
    StandIn refusing(/*answer=*/true, /*listen=*/false);
    ini[QStringLiteral("Server")][QStringLiteral("UDPPORT")] =
        QString::number(refusing.udp.localPort());
    ini[QStringLiteral("ZR")][QStringLiteral("TCPPORT")] = QString::number(refusing.tcpPort);
    run();
    expectStop(kServerRefused);
    // The refused text ends with an ASCII '.', unlike kServerNotFound.
    EXPECT_TRUE(boxes.shown[0].text.endsWith(QLatin1Char('.')));
    EXPECT_EQ(sysset->ServerIP, QStringLiteral("127.0.0.1"));
    // After the failed link, the database is never opened.
    EXPECT_FALSE(sysset->acDaZuz->Connected());
}

TEST_F(StartAppTest, LinkTimeOutIsIgnored) {
    // A listener whose queue is full: further connection attempts get no answer.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Port 0 lets bind pick a free port, and getsockname reads that port back below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing ever calls accept on fd, so the four connections below stay queued in the backlog.
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const quint16 port = ntohs(addr.sin_port);
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    // 300 ms of events give the filler sockets time to queue before start-up tries its own link.
    waitFor([] { return false; }, 300);

    ini[QStringLiteral("ZR")][QStringLiteral("TCPPORT")] = QString::number(port);
    // The 300 ms link timeout keeps the test short.
    ini[QStringLiteral("Station")][QStringLiteral("TcpConnectTimeoutMs")] = QStringLiteral("300");
    run();
    ::close(fd);
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_NE(core::MainWindow(), nullptr);
    // The link timed out, yet start-up opened the window without showing a box.
    EXPECT_FALSE(sysset->tcpMyClient->Connected());
}

// A port that is a number but no port stops start-up before the network, in the station's
// words; a mistyped encryption setting stops it rather than falling back to the weaker one.
TEST_F(StartAppTest, SettingsThatCannotBeUsedStopWithAMessage) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        QString message;
    };
    // TCPPORT 70000 and 0, and UDPPORT -1, lie outside 1-65535. UDPPORT 0x10000 is read as
    // hexadecimal, since the message shows 65536. OdbcEncryption accepts only request or require,
    // so required stops start-up.
    const Case cases[] = {
        {"ZR", "TCPPORT", "70000",
         QStringLiteral("配置文件Sysconf.ini中的TCPPORT(70000)不是有效的端口号(1-65535)，"
                        "请检查该文件!")},
        {"ZR", "TCPPORT", "0",
         QStringLiteral(
             "配置文件Sysconf.ini中的TCPPORT(0)不是有效的端口号(1-65535)，请检查该文件!")},
        {"Server", "UDPPORT", "-1",
         QStringLiteral(
             "配置文件Sysconf.ini中的UDPPORT(-1)不是有效的端口号(1-65535)，请检查该文件!")},
        {"Server", "UDPPORT", "0x10000",
         QStringLiteral("配置文件Sysconf.ini中的UDPPORT(65536)不是有效的端口号(1-65535)，"
                        "请检查该文件!")},
        {"Station", "OdbcEncryption", "required",
         QStringLiteral("配置文件Sysconf.ini中[Station]的OdbcEncryption=required不可用，"
                        "只能是request或require，请检查该文件!")},
    };
    // Each case starts from the usable configuration, so only one setting is wrong at a time.
    const Ini usable = ini;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + std::string("=") + c.value);
        // Cleared so that expectStop sees only this case's box.
        boxes.shown.clear();
        ini = usable;
        ini[QString::fromLatin1(c.section)][QString::fromLatin1(c.key)] =
            QString::fromLatin1(c.value);
        run();
        expectStop(c.message);
        ASSERT_EQ(boxes.shown.size(), 1);
        EXPECT_EQ(boxes.shown[0].caption, QStringLiteral("系统提示"));
        // Every case stops before the UDP socket is opened.
        EXPECT_FALSE(sysset->udpMain->Active());
    }
    startuptest::waitFor([] { return false; }, 200); // a late datagram would show here
    // After all five cases, the fixture's server still has nothing.
    EXPECT_TRUE(server.received.isEmpty());
}

TEST_F(StartAppTest, PasswordThatCannotBeDecryptedStops) {
    // A 16-digit header. Each case below fails a different step of turning stored text into a
    // password.
    const QString header = QStringLiteral("5A5A5A5A5A5A5A5A");
    const QString cases[] = {
        QString(),                                       // key missing
        QStringLiteral("xyz"),                           // not hexadecimal
        header + QStringLiteral("00112233445566ZZ"),     // a digit that is no digit
        QStringLiteral("00112233"),                      // shorter than the header
        header + QStringLiteral("00112233445566778899"), // not whole blocks
    };
    for (const QString& stored : cases) {
        SCOPED_TRACE(stored.toStdString());
        boxes.shown.clear();
        ini[QStringLiteral("Server")][QStringLiteral("数据库登录密码_SA")] = stored;
        // A configured address skips discovery, so each pass goes straight to the TCP link and
        // then the password.
        ini[QStringLiteral("Server")][QStringLiteral("主控IP")] = QStringLiteral("127.0.0.1");
        // Drops the previous pass's link before start-up connects again.
        sysset->tcpMyClient->Disconnect();
        run();
        // Every case ends with kBadPassword, and the database is never opened.
        expectStop(kBadPassword);
        EXPECT_FALSE(sysset->acDaZuz->Connected());
    }
}

TEST_F(StartAppTest, PasswordTrimmedWithTheConfiguredKeyAndLogin) {
    // AesKeyText replaces the default key, and the stored text is made with the same key.
    ini[QStringLiteral("Station")][QStringLiteral("AesKeyText")] = QStringLiteral("Another key");
    ini[QStringLiteral("Server")][QStringLiteral("数据库登录密码_SA")] =
        testsupport::MakeStoredPasswordForTests(" \tpass word\rstation\x01  ", "Another key");
    run();
    ASSERT_NE(core::MainWindow(), nullptr);
    // Leading space and tab and the trailing \x01 and spaces are removed, while the inner space
    // and \r stay. So " \tpass word\rstation\x01  " becomes "pass word\rstation".
    EXPECT_EQ(sysset->DbPassword, QStringLiteral("pass word\rstation"));
    // The text after \r becomes the login: Password=pass word, User ID=station.
    EXPECT_TRUE(sysset->acDaZuz->ConnectionString().contains(
        QStringLiteral("Password=pass word;Persist Security Info=True;User ID=station;")));
}

TEST_F(StartAppTest, VersionBelowSixHundredStops) {
    struct Case {
        const char* stored;
        const char* shown; // nullptr: start-up goes on
    };
    // The shown version is the first digit, a dot, then the rest: 599 → 5.99, 58 → 5.8, 5 → "5.".
    // The comparison is numeric, since 1000 passes where a text comparison with 600 would fail.
    const Case cases[] = {
        {"599", "5.99"}, {"58", "5.8"}, {"5", "5."}, {"600", nullptr}, {"1000", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        boxes.shown.clear();
        clock.set.clear();
        // Deletes the previous pass's window, so each pass starts without one.
        delete window.data();
        // Empties the parameters, then inserts only this pass's version and AttendInterface 3.
        db.exec(QStringLiteral("DELETE FROM ZR_SYSPARA"));
        param(QStringLiteral("收银系统版本号"), QString::fromLatin1(c.stored));
        param(QStringLiteral("员工考勤接口"), QStringLiteral("3"));
        // Set back to 0, so a 3 afterwards proves this pass loaded the parameters.
        sysset->AttendInterface = 0;
        sysset->tcpMyClient->Disconnect();
        run();
        if (c.shown) {
            expectStop(QStringLiteral("该Exe文件需(6.00)版本的数据库,\r当前数据库的版本为(%1),\r"
                                      "请与供应商联系!")
                           .arg(QString::fromLatin1(c.shown)));
            EXPECT_EQ(sysset->AttendInterface, 0); // parameters never loaded
        } else {
            EXPECT_TRUE(boxes.shown.isEmpty());
            EXPECT_NE(core::MainWindow(), nullptr);
            EXPECT_EQ(sysset->AttendInterface, 3);
        }
    }
}

TEST_F(StartAppTest, DatabaseUnreachableWarnsThenTheVersionQueryEndsStartUp) {
    // An empty folder, with no database file in it.
    QTemporaryDir nowhere;
    ini[QStringLiteral("Station")][QStringLiteral("DbFolder")] = nowhere.path();
    // After the warning, start-up goes on to the version query, which throws EOleException out of
    // StartApp.
    EXPECT_THROW(run(), platform::EOleException);
    EXPECT_EQ(boxes.texts(), QStringList{kDbUnreachable});
    EXPECT_FALSE(sysset->acDaZuz->Connected());
    EXPECT_EQ(core::MainWindow(), nullptr);
}

TEST_F(StartAppTest, DatabaseBackByTheVersionCheckGoesOn) {
    QTemporaryDir later;
    ini[QStringLiteral("Station")][QStringLiteral("DbFolder")] = later.path();
    // While the warning is up, the database comes back.
    boxes.onShow = [&](const QString& text) {
        // Copies the test database into the configured folder as DAZuz.db while the warning is up,
        // so the version check that follows finds it.
        if (text == kDbUnreachable)
            QFile::copy(db.file(), QDir(later.path()).filePath(QStringLiteral("DAZuz.db")));
    };
    run();
    EXPECT_EQ(boxes.texts(), QStringList{kDbUnreachable});
    EXPECT_TRUE(sysset->acDaZuz->Connected());
    EXPECT_NE(core::MainWindow(), nullptr);
}

TEST_F(StartAppTest, FingerprintSystem) {
    param(QStringLiteral("考勤用公安指纹接口"), QStringLiteral("1"));
    param(QStringLiteral("公安指纹接口服务器名"), QStringLiteral("127.0.0.1"));
    param(QStringLiteral("公安指纹接口数据库名"), QStringLiteral("BioGate"));
    param(QStringLiteral("公安指纹接口数据库登录密码"), QStringLiteral("NULL"));

    // Unreachable: the warning, and the window opens all the same.
    run();
    // Only kFingerprint: the main database and the server link are fine.
    EXPECT_EQ(boxes.texts(), QStringList{kFingerprint});
    EXPECT_FALSE(sysset->conBioGate->Connected());
    EXPECT_NE(core::MainWindow(), nullptr);

    // Reachable.
    platform::CreateSqliteDatabase(
        QDir(db.folder()).filePath(QStringLiteral("BioGate.db")),
        testsupport::TestDatabase::readSource(QStringLiteral("db/biogate.sql")));
    // A second start-up in the same test resets the box record, window and TSysset by hand, and
    // core::Sysset must point at the new object.
    boxes.shown.clear();
    delete window.data();
    sysset = std::make_unique<core::TSysset>();
    core::Sysset = sysset.get();
    run();
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_TRUE(sysset->conBioGate->Connected());
    EXPECT_TRUE(sysset->conBioGate->ConnectionString().contains(
        QStringLiteral("User ID=sa;Initial Catalog=BioGate;Data Source=127.0.0.1")));
    EXPECT_NE(core::MainWindow(), nullptr);
}

TEST_F(StartAppTest, ClockRefusedOrSwitchedOff) {
    // The backend refuses the new time, yet start-up tries once, shows no box and goes on.
    clock.refuse = true;
    run();
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_EQ(clock.set.size(), 1);
    EXPECT_NE(core::MainWindow(), nullptr);

    clock.set.clear();
    delete window.data();
    sysset = std::make_unique<core::TSysset>();
    core::Sysset = sysset.get();
    // SetPcClock=0 keeps start-up from trying the clock at all.
    ini[QStringLiteral("Station")][QStringLiteral("SetPcClock")] = QStringLiteral("0");
    run();
    EXPECT_TRUE(clock.set.isEmpty());
    EXPECT_NE(core::MainWindow(), nullptr);
}

TEST_F(StartAppTest, UdpPortTakenStops) {
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0));
    // The held port becomes start-up's UDP port, so binding it fails with kUdpPortTaken.
    sysset->udpMain->DefaultPort = holder.localPort();
    run();
    expectStop(kUdpPortTaken);
    // Nothing reaches the server when the local UDP port cannot be bound.
    EXPECT_TRUE(server.received.isEmpty());
}

TEST_F(StartAppTest, UnhandledErrorsLeaveStartApp) {
    // A port that is no number: nothing after the configuration runs.
    ini[QStringLiteral("Server")][QStringLiteral("UDPPORT")] = QStringLiteral("abc");
    // EConvertError leaves StartApp uncaught, before the UDP socket is opened.
    EXPECT_THROW(run(), platform::EConvertError);
    EXPECT_FALSE(sysset->udpMain->Active());

    // A parameter that is no number.
    ini[QStringLiteral("Server")][QStringLiteral("UDPPORT")] =
        QString::number(server.udp.localPort());
    // An empty 员工卡类型 value cannot be converted. The load throws with no box shown, before the
    // clock is set or a window made.
    param(QStringLiteral("员工卡类型"), QString());
    EXPECT_THROW(run(), platform::EConvertError);
    EXPECT_TRUE(clock.set.isEmpty());
    EXPECT_EQ(core::MainWindow(), nullptr);
    EXPECT_TRUE(boxes.shown.isEmpty());
}
