#pragma once
// The UDP listener of the station: bound on all addresses to a port the system assigns,
// receiving on the main thread, and sending its broadcasts from the same socket so that
// an answer to the sender reaches the listener.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUdpSocket>

#include <functional>

namespace platform {

class TIdUDPServer : public QObject {
    Q_OBJECT
public:
    explicit TIdUDPServer(QObject* owner = nullptr);

    quint16 DefaultPort = 0;
    bool BroadcastEnabled = false;

    // Binding failures raise EIdCouldNotBindSocket; other failures EIdSocketError.
    void SetActive(bool active);
    bool Active() const;
    quint16 BoundPort() const;

    // One datagram, the bytes exactly as given. Raises EIdSocketError when it cannot go.
    void Send(const QString& host, quint16 port, const QByteArray& data);

    // Called on the main thread once per datagram with the sender's dotted address.
    std::function<void(const QByteArray& data, const QString& peerIp, quint16 peerPort)> OnUDPRead;

private:
    void readPending();
    QUdpSocket socket_;
    bool active_ = false;
};

} // namespace platform
