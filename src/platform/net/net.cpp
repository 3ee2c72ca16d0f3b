/*
 * Wraps Qt sockets in the UDP listener and TCP client that the rest of the station calls, and
 * turns Qt socket failures into EIdSocketError or EIdCouldNotBindSocket carrying Winsock-style
 * numbers. Every failing call goes through raise, which reads the error code and text from the
 * socket and picks the exception type. The UDP side receives through the readyRead signal and
 * hands each datagram to OnUDPRead. The TCP side connects synchronously and never reads, so the
 * kernel holds back what the server sends.
 */
#include "platform/errors.h"
#include "platform/net/tcp.h"
#include "platform/net/udp.h"

#include <QHostAddress>
#include <QNetworkDatagram>

namespace platform {

namespace {

// Maps a Qt error code to the Winsock number placed in the exception. Codes without a case of
// their own become 10022, so the number is never zero.
int winsockNumber(QAbstractSocket::SocketError e) {
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError:
        return EIdSocketError::WSAECONNREFUSED;
    case QAbstractSocket::SocketTimeoutError:
        return EIdSocketError::WSAETIMEDOUT;
    case QAbstractSocket::HostNotFoundError:
        return EIdSocketError::WSAHOST_NOT_FOUND;
    case QAbstractSocket::NetworkError:
        return EIdSocketError::WSAEHOSTUNREACH;
    case QAbstractSocket::RemoteHostClosedError:
        return 10054; // WSAECONNRESET
    case QAbstractSocket::SocketAccessError:
        return 10013; // WSAEACCES
    case QAbstractSocket::DatagramTooLargeError:
        return 10040; // WSAEMSGSIZE
    case QAbstractSocket::AddressInUseError:
        return 10048; // WSAEADDRINUSE
    default:
        return 10022; // WSAEINVAL
    }
}

// Both bind-style codes, address in use and address not available, become EIdCouldNotBindSocket.
// Every other code becomes EIdSocketError, whose text starts with "Socket Error # n" followed by
// Qt's own error text.
[[noreturn]] void raise(QAbstractSocket::SocketError e, const QString& text) {
    if (e == QAbstractSocket::AddressInUseError ||
        e == QAbstractSocket::SocketAddressNotAvailableError)
        throw EIdCouldNotBindSocket(QStringLiteral("Could not bind socket. ") + text);
    throw EIdSocketError(QStringLiteral("Socket Error # %1\n%2").arg(winsockNumber(e)).arg(text),
                         winsockNumber(e));
}

[[noreturn]] void raise(const QAbstractSocket& s) {
    raise(s.error(), s.errorString());
}

} // namespace

TIdUDPServer::TIdUDPServer(QObject* owner) : QObject(owner) {
    connect(&socket_, &QUdpSocket::readyRead, this, &TIdUDPServer::readPending);
}

// Calling it with the current state does nothing, so repeated activations never rebind.
// Deactivating closes the socket and lets a later activation bind it again.
void TIdUDPServer::SetActive(bool active) {
    if (active == active_)
        return;
    if (!active) {
        socket_.close();
        active_ = false;
        return;
    }
    // A DefaultPort of 0 makes the system choose the port, which BoundPort then reports. A bind
    // failure throws before active_ changes, so the server stays inactive.
    if (!socket_.bind(QHostAddress::AnyIPv4, DefaultPort, QAbstractSocket::DefaultForPlatform))
        raise(socket_);
    socket_.setSocketOption(QAbstractSocket::MulticastLoopbackOption, 0);
    active_ = true;
}

bool TIdUDPServer::Active() const {
    return active_;
}

quint16 TIdUDPServer::BoundPort() const {
    return socket_.localPort();
}

void TIdUDPServer::Send(const QString& host, quint16 port, const QByteArray& data) {
    QHostAddress address;
    // setAddress parses only literal IP text, so a host name fails here and is reported as host
    // not found.
    if (!address.setAddress(host))
        throw EIdSocketError(QStringLiteral("Socket Error # 11001\nHost not found."),
                             EIdSocketError::WSAHOST_NOT_FOUND);
    // Only the limited broadcast address is checked against BroadcastEnabled.
    if (address == QHostAddress::Broadcast && !BroadcastEnabled)
        throw EIdSocketError(QStringLiteral("Socket Error # 10013\nPermission denied."), 10013);
    // writeDatagram returns -1 on failure, and any count other than the full size is treated as a
    // failure.
    if (socket_.writeDatagram(data, address, port) != data.size())
        raise(socket_);
}

void TIdUDPServer::readPending() {
    // Drains every queued datagram in one signal, because readyRead is not raised again for
    // datagrams that were already waiting.
    while (socket_.hasPendingDatagrams()) {
        QNetworkDatagram d = socket_.receiveDatagram();
        if (!d.isValid())
            continue;
        // The sender's IPv4 address as dotted text, also when it arrives IPv4-mapped.
        QHostAddress sender = d.senderAddress();
        bool ok = false;
        const quint32 v4 = sender.toIPv4Address(&ok);
        const QString ip = ok ? QHostAddress(v4).toString() : sender.toString();
        if (OnUDPRead)
            OnUDPRead(d.data(), ip, static_cast<quint16>(d.senderPort()));
    }
}

TIdTCPClient::TIdTCPClient(QObject* owner) : QObject(owner) {
    // Nothing is ever read on the link: what the server sends stays in the kernel, whose
    // window then holds the sender back, instead of piling up in the station's memory.
    socket_.setReadBufferSize(4096);
}

qint64 TIdTCPClient::BytesBuffered() const {
    return socket_.bytesAvailable();
}

void TIdTCPClient::Connect() {
    // A socket that is still connecting or connected is dropped first, so each Connect starts from
    // a fresh attempt.
    if (socket_.state() != QAbstractSocket::UnconnectedState)
        socket_.abort();
    socket_.connectToHost(Host, Port);
    if (!socket_.waitForConnected(ConnectTimeoutMs)) {
        // The code and text are taken before abort is called, so the report describes the failed
        // connect.
        const auto e = socket_.error();
        const QString text = socket_.errorString();
        socket_.abort();
        // Both codes are reported as a time-out (10060).
        if (e == QAbstractSocket::UnknownSocketError || e == QAbstractSocket::SocketTimeoutError)
            throw EIdSocketError(QStringLiteral("Socket Error # 10060\nConnection timed out."),
                                 EIdSocketError::WSAETIMEDOUT);
        raise(e, text);
    }
}

void TIdTCPClient::Disconnect() {
    // Closes gracefully, so Connected turns false only once the socket leaves ConnectedState.
    socket_.disconnectFromHost();
}

bool TIdTCPClient::Connected() const {
    return socket_.state() == QAbstractSocket::ConnectedState;
}

} // namespace platform
