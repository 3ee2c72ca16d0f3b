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
    // args: options of the stand-in ("--offer-encryption", "--tls", CERT, KEY, "--silent",
    // "--drop-on", TEXT, "--stall-on", TEXT, "--answer", TEXT=JSON, "--error-on",
    // TEXT=NUMBER, "--refuse-login").
    explicit TdsStandIn(const QStringList& args = {});
    ~TdsStandIn();
    TdsStandIn(const TdsStandIn&) = delete;
    TdsStandIn& operator=(const TdsStandIn&) = delete;

    bool started() const { return port_ != 0; }
    int port() const { return port_; }
    // The data source that reaches it ("127.0.0.1,port").
    QString server() const;

    // What it logged so far, in order; of one type ("prelogin", "login7", "batch", "rpc",
    // "tls-handshake", "tls-done", "tls-failed", "dropped", "stalled", "attention",
    // "accepted").
    QList<QJsonObject> entries(const QString& type = QString()) const;
    // The texts of every batch and of every RPC's text parameters, in order.
    QStringList statements() const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
};

// A self-signed certificate and its key as PEM files in folder, made by openssl, for the
// names in altNames (a subjectAltName list: "IP:127.0.0.1", "DNS:db.example").
struct TestCertificate {
    QString cert;
    QString key;
    bool made = false;
};
TestCertificate MakeSelfSignedCertificate(const QString& folder, const QString& name,
                                          const QString& altNames);

// The database settings for the ODBC backend towards SQL Server through FreeTDS, with a
// short login time-out.
void UseFreeTds(int loginTimeoutSec = 3);

} // namespace testsupport
