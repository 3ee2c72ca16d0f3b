#include "support/tds_standin.h"

#include "platform/db/settings.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace testsupport {

TdsStandIn::TdsStandIn(const QStringList& args) {
    process_.setProgram(QStringLiteral(STATION_PYTHON3));
    process_.setArguments(
        QStringList{QStringLiteral(STATION_SOURCE_DIR "/tests/support/tds_standin.py"),
                    QStringLiteral("--log"), dir_.filePath("log.jsonl")} +
        args);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    // If the interpreter cannot be started, port_ stays 0 and started() is false.
    if (!process_.waitForStarted(10000))
        return;
    // Waits in slices of up to ten seconds until a whole line is buffered; a slice with no new
    // data ends the loop, and the empty text then read turns into port 0 through toInt.
    while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {
    }
    port_ = process_.readLine().trimmed().toInt();
}

TdsStandIn::~TdsStandIn() {
    process_.kill();
    process_.waitForFinished(5000);
}

QString TdsStandIn::server() const {
    return QStringLiteral("127.0.0.1,%1").arg(port_);
}

QList<QJsonObject> TdsStandIn::entries(const QString& type) const {
    QList<QJsonObject> out;
    QFile f(dir_.filePath("log.jsonl"));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // A line that is empty or not a JSON object yields an empty object and is skipped, such as the
    // empty piece after the final newline.
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (!entry.isEmpty() && (type.isEmpty() || entry.value("type").toString() == type))
            out.append(entry);
    }
    return out;
}

QStringList TdsStandIn::statements() const {
    QStringList out;
    for (const QJsonObject& e : entries()) {
        if (e.value("type") == QLatin1String("batch"))
            out.append(e.value("text").toString());
        // Of an RPC only parameters whose declared type starts with NVARCHAR or is NTEXT count as
        // text; parameters of any other type are left out.
        if (e.value("type") == QLatin1String("rpc"))
            for (const QJsonValue p : e.value("params").toArray()) {
                const QString type = p.toObject().value("type").toString();
                if (type.startsWith("NVARCHAR") || type == QLatin1String("NTEXT"))
                    out.append(p.toObject().value("value").toString());
            }
    }
    return out;
}

TestCertificate MakeSelfSignedCertificate(const QString& folder, const QString& name,
                                          const QString& altNames) {
    TestCertificate out;
    out.cert = folder + QLatin1Char('/') + name + QStringLiteral(".crt");
    out.key = folder + QLatin1Char('/') + name + QStringLiteral(".key");
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::SeparateChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + name,
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=") + altNames,
                   QStringLiteral("-keyout"), out.key, QStringLiteral("-out"), out.cert});
    // made needs all four: openssl finished within 30 seconds, did not crash, exited with 0 and
    // left the certificate file; the key file is not checked.
    out.made = openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit &&
               openssl.exitCode() == 0 && QFile::exists(out.cert);
    return out;
}

void UseFreeTds(int loginTimeoutSec) {
    platform::DbSettings s;
    s.backend = QStringLiteral("odbc");
    s.odbcLoginTimeoutSec = loginTimeoutSec;
    platform::SetDbSettings(s);
}

} // namespace testsupport
