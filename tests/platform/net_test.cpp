/*
 * Exercises the UDP and TCP wrappers against real loopback sockets. A UDP server must send from
 * and listen on one bound port, and binding a taken port must raise EIdCouldNotBindSocket. TCP
 * connect failures must map to socket error codes, and a client must leave unread server data
 * outside its own buffer. The wrappers report through the Qt event loop, so waitFor runs events
 * until a condition holds or time runs out.
 */
#include "platform/errors.h"
#include "platform/net/tcp.h"
#include "platform/net/udp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace platform;

namespace {
// Polls pred while running events in slices of up to 20 ms, until it holds or ms (3000 by default)
// pass; the last call of pred decides the result, so a condition met in the final slice still
// counts.
template <class Pred> bool waitFor(Pred pred, int ms = 3000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}
} // namespace

TEST(Udp, SendsExactBytesAndHearsTheAnswerOnTheSameSocket) {
    QUdpSocket peer;
    ASSERT_TRUE(peer.bind(QHostAddress::LocalHost, 0));

    TIdUDPServer udp;
    udp.BroadcastEnabled = true;
    // Activating without a DefaultPort must still bind some port, which the nonzero BoundPort
    // confirms.
    udp.SetActive(true);
    ASSERT_NE(udp.BoundPort(), 0);
    QList<QPair<QByteArray, QString>> got;
    // The handler is set after activation; datagrams that arrive later still reach it.
    udp.OnUDPRead = [&](const QByteArray& d, const QString& ip, quint16) { got.append({d, ip}); };

    udp.Send(QStringLiteral("127.0.0.1"), peer.localPort(), QByteArrayLiteral("901"));
    ASSERT_TRUE(waitFor([&] { return peer.hasPendingDatagrams(); }));
    QNetworkDatagram d = peer.receiveDatagram();
    EXPECT_EQ(d.data(), QByteArrayLiteral("901"));
    // The peer replies to the port the datagram came from, so sending and receiving must share one
    // socket for the answer to be heard.
    EXPECT_EQ(d.senderPort(), udp.BoundPort());

    peer.writeDatagram(QByteArrayLiteral("9101"), d.senderAddress(), d.senderPort());
    ASSERT_TRUE(waitFor([&] { return !got.isEmpty(); }));
    EXPECT_EQ(got[0].first, QByteArrayLiteral("9101"));
    EXPECT_EQ(got[0].second, QStringLiteral("127.0.0.1"));
}

TEST(Udp, BindingATakenPortIsTheBindError) {
    QUdpSocket holder;
    // Port 0 lets the system pick a free port, which the holder then keeps taken.
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0));
    TIdUDPServer udp;
    udp.DefaultPort = holder.localPort();
    // A failed bind must leave the server inactive.
    EXPECT_THROW(udp.SetActive(true), EIdCouldNotBindSocket);
    EXPECT_FALSE(udp.Active());
}

TEST(Tcp, ConnectsAndMapsRefusalAndBadHosts) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    TIdTCPClient tcp;
    tcp.Host = QStringLiteral("127.0.0.1");
    tcp.Port = server.serverPort();
    tcp.Connect();
    EXPECT_TRUE(tcp.Connected());

    // The port is kept before the server closes; once closed, nothing listens there and a connect
    // is refused.
    const quint16 closedPort = server.serverPort();
    tcp.Disconnect();
    server.close();
    tcp.Port = closedPort;
    try {
        tcp.Connect();
        FAIL() << "connected to a closed port";
    } catch (const EIdSocketError& e) {
        // Refusal must surface as WSAECONNREFUSED, which is what callers test for.
        EXPECT_EQ(e.LastError(), EIdSocketError::WSAECONNREFUSED);
    }

    // An empty host fails before any lookup leaves the machine.
    tcp.Host = QString();
    try {
        tcp.Connect();
        FAIL() << "resolved an invalid name";
    } catch (const EIdSocketError& e) {
        // An empty host must fail with some code other than refusal, so the two cases stay apart.
        EXPECT_NE(e.LastError(), EIdSocketError::WSAECONNREFUSED);
    }
}

TEST(Tcp, UnreadDataOfTheServerStaysOutOfTheStationsMemory) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    TIdTCPClient tcp;
    tcp.Host = QStringLiteral("127.0.0.1");
    tcp.Port = server.serverPort();
    tcp.Connect();
    ASSERT_TRUE(waitFor([&] { return server.hasPendingConnections(); }));
    QTcpSocket* peer = server.nextPendingConnection();
    // 64 chunks of 64 KiB make 4 MiB sent by the server, far more than the client may hold.
    const QByteArray chunk(64 * 1024, 'x');
    for (int i = 0; i < 64; ++i)
        peer->write(chunk);
    // Let both sides move what they can.
    QElapsedTimer t;
    t.start();
    // 300 ms of events give both sockets time to move data.
    while (t.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The client holds at most 4096 bytes; the rest stays in the socket buffers, and the
    // connection must stay up regardless.
    EXPECT_LE(tcp.BytesBuffered(), 4096);
    EXPECT_TRUE(tcp.Connected());
}
