#pragma once
// Shared pieces of the start-up tests: waiting with events running, GBK configuration
// files, a clock that records instead of setting, and a main-server stand-in on loopback.

#include "platform/system/system.h"
#include "platform/text/encoding.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace startuptest {

// Runs events until pred holds or the bound (only reached when something is wrong) passes.
template <class Pred> bool waitFor(Pred pred, int boundMs = 10000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < boundMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

// Writes text (UTF-8 in the source) to a file in GBK, CR LF line ends.
inline void writeGbkFile(const QString& path, const QString& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QString crlf = text;
    crlf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    crlf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    f.write(platform::ToGbk(crlf));
}

// Never changes the machine's clock: records what start-up would set.
class RecordingClock : public platform::ClockBackend {
public:
    RecordingClock() { platform::SetClockBackend(this); }
    ~RecordingClock() override { platform::SetClockBackend(nullptr); }
    bool SetLocalTime(const QDateTime& local) override {
        set.append(local);
        return refuse ? false : true;
    }
    QList<QDateTime> set;
    bool refuse = false;
};

// The main server on loopback: records every datagram, answers "901" with "910" when told
// to, and accepts TCP links when listening.
class StandIn {
public:
    explicit StandIn(bool answer = true, bool listen = true,
                     const QHostAddress& udpAddress = QHostAddress::LocalHost)
        : answer_(answer) {
        EXPECT_TRUE(udp.bind(udpAddress, 0));
        QObject::connect(&udp, &QUdpSocket::readyRead, [this] { readPending(); });
        EXPECT_TRUE(tcp.listen(QHostAddress::LocalHost, 0));
        tcpPort = tcp.serverPort();
        if (!listen)
            tcp.close(); // the port refuses from now on
        QObject::connect(&tcp, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = tcp.nextPendingConnection())
                links.append(s);
        });
    }

    int count(const QByteArray& text) const {
        int n = 0;
        for (const QByteArray& d : received)
            n += d == text ? 1 : 0;
        return n;
    }

    QUdpSocket udp;
    QTcpServer tcp;
    quint16 tcpPort = 0;
    QList<QByteArray> received;
    QList<QTcpSocket*> links;

private:
    void readPending() {
        while (udp.hasPendingDatagrams()) {
            const QNetworkDatagram d = udp.receiveDatagram();
            received.append(d.data());
            // Only ever answers on loopback.
            if (answer_ && d.data().startsWith("901") && d.senderAddress().isLoopback())
                udp.writeDatagram(QByteArrayLiteral("910"), d.senderAddress(), d.senderPort());
        }
    }
    bool answer_;
};

} // namespace startuptest
