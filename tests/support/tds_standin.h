#pragma once
// The TDS stand-in (tds_standin.py) as a process of its own for one test: a small server
// on an ephemeral loopback port that speaks enough TDS for FreeTDS and logs every
// request it receives.

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

class TdsStandIn {
public:
    // args: options of the stand-in ("--offer-encryption", "--silent", "--drop-on", TEXT,
    // "--stall-on", TEXT, "--answer", TEXT=JSON, "--error-on", TEXT=NUMBER, "--refuse-login").
    explicit TdsStandIn(const QStringList& args = {});
    ~TdsStandIn();
    TdsStandIn(const TdsStandIn&) = delete;
    TdsStandIn& operator=(const TdsStandIn&) = delete;

    bool started() const { return port_ != 0; }
    int port() const { return port_; }
    // The data source that reaches it ("127.0.0.1,port").
    QString server() const;

    // What it logged so far, in order; of one type ("prelogin", "login7", "batch", "rpc",
    // "tls-handshake", "dropped", "stalled", "attention", "accepted").
    QList<QJsonObject> entries(const QString& type = QString()) const;
    // The texts of every batch and of every RPC's text parameters, in order.
    QStringList statements() const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
};

// The database settings for the ODBC backend towards SQL Server through FreeTDS, with a
// short login time-out.
void UseFreeTds(int loginTimeoutSec = 3);

} // namespace testsupport
