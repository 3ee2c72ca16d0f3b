#pragma once
// The TCP client the station holds open to the main server.

#include <QObject>
#include <QString>
#include <QTcpSocket>

namespace platform {

class TIdTCPClient : public QObject {
    Q_OBJECT
public:
    explicit TIdTCPClient(QObject* owner = nullptr);

    QString Host;
    quint16 Port = 0;
    // How long a connect may take before it counts as a time-out.
    int ConnectTimeoutMs = 10000;

    // Raises EIdSocketError with the Winsock number of the failure (10061 refused,
    // 10060 timed out, 11001 host not found, ...) or EIdCouldNotBindSocket.
    void Connect();
    void Disconnect();
    bool Connected() const;
    // What the socket holds of the server's unread data (bounded).
    qint64 BytesBuffered() const;

private:
    QTcpSocket socket_;
};

} // namespace platform
