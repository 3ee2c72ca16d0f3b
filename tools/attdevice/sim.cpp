// A stand-in attendance device on the network (protocol.h): holds attendance records, answers
// the driver library, and pushes real-time events. Scripted through standard input, one
// command a line, each answered on standard output with a line starting "ok":
//
//   add ENROLL YYYY-MM-DD HH:MM:SS   a record (ok count N)
//   addraw ENROLL Y M D H N S        a record with any field values (ok count N)
//   event ENROLL [INVALID]           a real-time event to every registered driver (ok event N)
//   failregister CODE | okregister   event registration refused with CODE, or accepted
//   refuseclear | okclear            the clear says no and keeps the records, or clears
//   shortread N | fullread           a read delivers at most N records, or all
//   drop                             every driver connection is cut (ok dropped N)
//   offline | online                 stop accepting connections, or accept them again
//   count                            records held (ok count N)
//   clients                          connected and registered drivers (ok clients N R)
//   quit
//
//   attdevice-sim [--address 127.0.0.1] [--port 4370]   (port 0: any free port)
// Prints "listening PORT" once it accepts connections.
#include "protocol.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

struct Record {
    QString enroll;
    int fields[6];
};

struct Client {
    QPointer<QTcpSocket> socket;
    QByteArray pending;
    bool registered = false;
};

QList<Record> g_records;
QList<Client*> g_clients;
bool g_registerFails = false;
int g_lastError = 0;
bool g_clearRefused = false;
int g_readLimit = -1;
QTcpServer* g_server = nullptr;
QHostAddress g_address;
quint16 g_port = 0;

void say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void send(QTcpSocket* socket, const QStringList& fields) {
    socket->write(fields.join(QLatin1Char('\t')).toUtf8() + '\n');
    socket->flush();
}

void answer(Client* c, const QByteArray& line) {
    const QStringList f = QString::fromUtf8(line).split(QLatin1Char('\t'));
    const QString cmd = f.value(0);
    QTcpSocket* s = c->socket;
    if (cmd == QLatin1String("ENABLE")) {
        send(s, {QStringLiteral("OK"), QStringLiteral("1")});
    } else if (cmd == QLatin1String("REGISTER")) {
        if (g_registerFails) {
            send(s, {QStringLiteral("OK"), QStringLiteral("0")});
        } else {
            c->registered = f.value(2).toInt() != 0;
            send(s, {QStringLiteral("OK"), QStringLiteral("1")});
        }
    } else if (cmd == QLatin1String("LASTERROR")) {
        send(s, {QStringLiteral("OK"), QStringLiteral("1"), QString::number(g_lastError)});
    } else if (cmd == QLatin1String("STATUS")) {
        const int value = f.value(2).toInt() == 6 ? static_cast<int>(g_records.size()) : 0;
        send(s, {QStringLiteral("OK"), QStringLiteral("1"), QString::number(value)});
    } else if (cmd == QLatin1String("READALL")) {
        const QList<Record> read = g_readLimit >= 0 ? g_records.mid(0, g_readLimit) : g_records;
        send(s, {QStringLiteral("OK"), QStringLiteral("1"), QString::number(read.size())});
        for (const Record& r : read) {
            QStringList rec{QStringLiteral("REC"), r.enroll, QStringLiteral("1"),
                            QStringLiteral("0")};
            for (int v : r.fields)
                rec.append(QString::number(v));
            rec.append(QStringLiteral("0"));
            send(s, rec);
        }
    } else if (cmd == QLatin1String("CLEAR")) {
        if (g_clearRefused) {
            send(s, {QStringLiteral("OK"), QStringLiteral("0")});
            return;
        }
        g_records.clear();
        send(s, {QStringLiteral("OK"), QStringLiteral("1")});
    } else {
        send(s, {QStringLiteral("ERR")});
    }
}

void command(const QString& line) {
    const QStringList a = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString cmd = a.value(0);
    if (cmd == QLatin1String("add") && a.size() == 4) {
        const QDateTime t = QDateTime::fromString(a[2] + QLatin1Char(' ') + a[3],
                                                  QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!t.isValid()) {
            say(QStringLiteral("error bad time"));
            return;
        }
        g_records.append({a[1],
                          {t.date().year(), t.date().month(), t.date().day(), t.time().hour(),
                           t.time().minute(), t.time().second()}});
        say(QStringLiteral("ok count %1").arg(g_records.size()));
    } else if (cmd == QLatin1String("addraw") && a.size() == 8) {
        Record r{a[1], {}};
        for (int i = 0; i < 6; ++i)
            r.fields[i] = a[2 + i].toInt();
        g_records.append(r);
        say(QStringLiteral("ok count %1").arg(g_records.size()));
    } else if (cmd == QLatin1String("event") && a.size() >= 2) {
        const QDateTime now = QDateTime::currentDateTime();
        QStringList ev{QStringLiteral("EVENT"), a[1], a.value(2, QStringLiteral("0")),
                       QStringLiteral("0"), QStringLiteral("1")};
        for (int v : {now.date().year(), now.date().month(), now.date().day(), now.time().hour(),
                      now.time().minute(), now.time().second(), 0})
            ev.append(QString::number(v));
        int n = 0;
        for (Client* c : g_clients)
            if (c->registered && c->socket) {
                send(c->socket, ev);
                ++n;
            }
        say(QStringLiteral("ok event %1").arg(n));
    } else if (cmd == QLatin1String("failregister") && a.size() == 2) {
        g_registerFails = true;
        g_lastError = a[1].toInt();
        say(QStringLiteral("ok"));
    } else if (cmd == QLatin1String("okregister")) {
        g_registerFails = false;
        g_lastError = 0;
        say(QStringLiteral("ok"));
    } else if (cmd == QLatin1String("refuseclear") || cmd == QLatin1String("okclear")) {
        g_clearRefused = cmd == QLatin1String("refuseclear");
        say(QStringLiteral("ok"));
    } else if (cmd == QLatin1String("shortread") && a.size() == 2) {
        g_readLimit = a[1].toInt();
        say(QStringLiteral("ok"));
    } else if (cmd == QLatin1String("fullread")) {
        g_readLimit = -1;
        say(QStringLiteral("ok"));
    } else if (cmd == QLatin1String("drop")) {
        const QList<Client*> clients = g_clients;
        for (Client* c : clients)
            if (c->socket)
                c->socket->abort();
        say(QStringLiteral("ok dropped %1").arg(clients.size()));
    } else if (cmd == QLatin1String("offline")) {
        g_server->close();
        say(QStringLiteral("ok"));
    } else if (cmd == QLatin1String("online")) {
        say(g_server->isListening() || g_server->listen(g_address, g_port)
                ? QStringLiteral("ok")
                : QStringLiteral("error cannot listen"));
    } else if (cmd == QLatin1String("count")) {
        say(QStringLiteral("ok count %1").arg(g_records.size()));
    } else if (cmd == QLatin1String("clients")) {
        int registered = 0;
        for (Client* c : g_clients)
            registered += c->registered ? 1 : 0;
        say(QStringLiteral("ok clients %1 %2").arg(g_clients.size()).arg(registered));
    } else if (cmd == QLatin1String("quit")) {
        say(QStringLiteral("ok"));
        QCoreApplication::quit();
    } else {
        say(QStringLiteral("error unknown command"));
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString address = QStringLiteral("127.0.0.1");
    int port = 4370;
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--address"))
            address = args[++i];
        else if (args[i] == QLatin1String("--port"))
            port = args[++i].toInt();
    }

    QTcpServer server;
    if (!server.listen(QHostAddress(address), static_cast<quint16>(port))) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    g_server = &server;
    g_address = QHostAddress(address);
    g_port = server.serverPort();
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            auto* c = new Client{socket, {}, false};
            g_clients.append(c);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [c] {
                c->pending += c->socket->readAll();
                qsizetype nl;
                while ((nl = c->pending.indexOf('\n')) >= 0) {
                    const QByteArray line = c->pending.left(nl);
                    c->pending.remove(0, nl + 1);
                    answer(c, line);
                }
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [c, socket] {
                g_clients.removeAll(c);
                delete c;
                socket->deleteLater();
            });
        }
    });

    // Standard input on a thread of its own; each line is handled on the main thread.
    std::thread input([&app] {
        std::string line;
        while (std::getline(std::cin, line))
            QMetaObject::invokeMethod(
                &app, [text = QString::fromStdString(line)] { command(text); },
                Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    input.detach();

    say(QStringLiteral("listening %1").arg(server.serverPort()));
    return app.exec();
}
