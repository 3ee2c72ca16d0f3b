// A stand-in of the venue's main server, for tests and the demo venue. Loopback only.
// Answers "901" with "910" to the sender, accepts the station's TCP link, and sends "202"
// to every station it has heard from when a line "202" arrives on standard input.
// Every datagram received is written to standard output as "recv <text> <ip>:<port>".
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QSet>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QUdpSocket>

#include <cstdio>
#include <unistd.h>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.addHelpOption();
    p.addOption({"udp-port", "UDP port the stations broadcast to.", "port", "23456"});
    p.addOption({"tcp-port", "TCP port of the link.", "port", "34567"});
    p.addOption({"no-answer", "Do not answer 901."});
    p.addOption({"no-tcp", "Do not listen for the TCP link (connections are refused)."});
    p.process(app);

    QTextStream out(stdout);
    QUdpSocket udp;
    // Binds to loopback only. An unparsable port text gives 0 from toUShort, which binds to any
    // free port, so the "ready" line is where the actual port shows up.
    if (!udp.bind(QHostAddress::LocalHost, p.value("udp-port").toUShort())) {
        out << "error udp bind: " << udp.errorString() << Qt::endl;
        return 1;
    }
    QTcpServer tcp;
    // Accepted link sockets are collected here and only logged; nothing is read from or written to
    // them.
    QList<QTcpSocket*> links;
    if (!p.isSet("no-tcp")) {
        if (!tcp.listen(QHostAddress::LocalHost, p.value("tcp-port").toUShort())) {
            out << "error tcp listen: " << tcp.errorString() << Qt::endl;
            return 1;
        }
        QObject::connect(&tcp, &QTcpServer::newConnection, [&] {
            // The loop drains every pending connection, because one newConnection signal can stand
            // for several accepted sockets.
            while (QTcpSocket* s = tcp.nextPendingConnection()) {
                links.append(s);
                out << "link " << s->peerAddress().toString() << ":" << s->peerPort() << Qt::endl;
            }
        });
    }

    const bool answer = !p.isSet("no-answer");
    QSet<QPair<quint32, quint16>> stations;
    QObject::connect(&udp, &QUdpSocket::readyRead, [&] {
        while (udp.hasPendingDatagrams()) {
            QNetworkDatagram d = udp.receiveDatagram();
            const QHostAddress from(d.senderAddress().toIPv4Address());
            out << "recv " << QString::fromLatin1(d.data()) << " " << from.toString() << ":"
                << d.senderPort() << Qt::endl;
            // Datagrams from a non-loopback sender are still logged, but they are neither recorded
            // as stations nor answered.
            if (!from.isLoopback())
                continue;
            // Stations are keyed by address and port, so repeated datagrams from one sender add
            // only one entry, and it gets one "202".
            stations.insert({from.toIPv4Address(), static_cast<quint16>(d.senderPort())});
            // Only the prefix is checked, so "901" followed by any text is also answered with
            // "910".
            if (answer && d.data().startsWith("901"))
                udp.writeDatagram(QByteArrayLiteral("910"), from, d.senderPort());
        }
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[256];
        // At most 255 bytes are read, which leaves room for the terminator. One read may hold
        // several lines: "202\n202\n" trims to something other than "202" and sends nothing.
        ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
        // At end of input or on a read error the notifier is switched off, so it does not keep
        // firing on a closed descriptor.
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        line[n] = 0;
        // trimmed() drops the newline and surrounding blanks, so "202\n" or " 202 " match.
        if (QByteArray(line).trimmed() == "202") {
            for (const auto& s : stations)
                udp.writeDatagram(QByteArrayLiteral("202"), QHostAddress(s.first), s.second);
            out << "sent 202 to " << stations.size() << Qt::endl;
        }
    });

    // With --no-tcp the server never listens, and the reported tcp port is 0.
    out << "ready udp " << udp.localPort() << " tcp " << tcp.serverPort() << Qt::endl;
    return app.exec();
}
