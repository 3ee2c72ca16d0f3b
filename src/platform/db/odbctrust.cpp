/*
 * Builds a private freetds.conf so that a FreeTDS connection can check the server's certificate.
 * attributesOf splits a connection text into attributes. RequiresVerifiedServer reads its
 * Encryption= value. WithVerifiedServer moves the server address out of the text into a conf
 * section and returns the text with Servername= naming that section. One file per process holds
 * every section; g_mutex guards its path, the section map and their order, and each call of
 * WithVerifiedServer rewrites the whole file.
 */
#include "platform/db/odbctrust.h"

#include "platform/db/connection_impl.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <unistd.h>

namespace platform::dbdetail {

namespace {

struct Attribute {
    QString key; // lower case, trimmed
    QString value;
    QString raw; // as written, for the attributes passed on
};

// The attributes of an ODBC connection text: KEY=VALUE separated by ";", a value in braces
// running to the "}" that ends it.
QList<Attribute> attributesOf(const QString& text) {
    QList<Attribute> out;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype start = i;
        const qsizetype eq = text.indexOf(QLatin1Char('='), i);
        qsizetype semicolon = text.indexOf(QLatin1Char(';'), i);
        if (semicolon < 0)
            semicolon = text.size();
        // A segment with no "=" before its ";" or the end, such as the empty one in ";;", is
        // skipped whole.
        if (eq < 0 || eq > semicolon) {
            i = semicolon + 1; // a segment without a value is no attribute
            continue;
        }
        Attribute a;
        a.key = text.mid(start, eq - start).trimmed().toLower();
        qsizetype v = eq + 1;
        while (v < text.size() && text[v] == QLatin1Char(' '))
            ++v;
        qsizetype end = semicolon;
        // A braced value ends at the next "};", so it may hold ";" itself. Example:
        // "DRIVER={FreeTDS};SERVER=db" gives key "driver", value "FreeTDS" and raw
        // "DRIVER={FreeTDS}", and parsing resumes at "SERVER".
        if (v < text.size() && text[v] == QLatin1Char('{')) {
            const qsizetype close = text.indexOf(QLatin1String("};"), v);
            end = close < 0 ? text.size() : close + 1;
            // With no "};" after it, the value runs to the end of the text, less its last
            // character, taken as the brace that closes a final value.
            a.value = text.mid(v + 1, (close < 0 ? text.size() - 1 : close) - v - 1);
        } else {
            a.value = text.mid(eq + 1, semicolon - eq - 1).trimmed();
        }
        a.raw = text.mid(start, end - start);
        // An attribute with an empty key, as in "=x", is dropped.
        if (!a.key.isEmpty())
            out.append(a);
        i = end + 1;
    }
    return out;
}

// A value freetds.conf would cut (a comment sign, a line break) or trim.
bool unsafeInConf(const QString& value) {
    for (QChar c : value)
        if (c.unicode() < 0x20 || c == QLatin1Char('#') || c == QLatin1Char(';') ||
            c.unicode() == 0x7f)
            return true;
    // Leading or trailing blanks count too, since freetds.conf would trim them off the value.
    return value != value.trimmed();
}

// Guards g_file, g_fileNative, g_sections and g_order, which WithVerifiedServer and
// StationFreeTdsConf may reach from several threads.
std::mutex g_mutex;
QString g_file;
// Encoded once at creation, so removeConf, run through atexit, needs only std::remove.
std::string g_fileNative;           // removed when the process ends
// Equal bodies share one section: two connections to the same host with the same certificate
// settings both get station1.
QHash<QString, QString> g_sections; // body -> section name
QStringList g_order;                // section names, in order of their first use

void removeConf() {
    if (!g_fileNative.empty())
        std::remove(g_fileNative.c_str());
}

QString confPath() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::tempPath();
    // The process id in the name keeps two stations on one machine from writing the same file.
    return QDir(folder).filePath(QStringLiteral("station-freetds-%1.conf").arg(::getpid()));
}

// Writes every section known so far; the caller holds g_mutex.
void writeConf() {
    QString text = QStringLiteral(
        "# Written by the station for its encrypted SQL Server connections: which server\n"
        "# each one reaches and which certificates that server must present. It holds no\n"
        "# login and no password, and is made again whenever the station connects.\n"
        "[global]\n");
    // Sections are written in g_order, so their numbering stays the same across rewrites;
    // g_sections.key finds each body by its name.
    for (const QString& name : std::as_const(g_order))
        text += QStringLiteral("\n[%1]\n").arg(name) + g_sections.key(name);
    // QSaveFile replaces the target only on commit, so FreeTDS never reads a half-written file;
    // the file is readable and writable by its owner only.
    QSaveFile file(g_file);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || !file.commit())
        FailConnect(QStringLiteral("Cannot write the FreeTDS configuration %1").arg(g_file));
}

} // namespace

bool RequiresVerifiedServer(const QString& text) {
    // Only the first Encryption= attribute decides: "require" or "required" in any case gives
    // true, and any other value gives false.
    for (const Attribute& a : attributesOf(text))
        if (a.key == QLatin1String("encryption"))
            return a.value.compare(QLatin1String("require"), Qt::CaseInsensitive) == 0 ||
                   a.value.compare(QLatin1String("required"), Qt::CaseInsensitive) == 0;
    return false;
}

QString WithVerifiedServer(const QString& text, const QString& caFile) {
    const QList<Attribute> attributes = attributesOf(text);
    QString server;
    QString port;
    QStringList kept;
    for (const Attribute& a : attributes) {
        if (a.key == QLatin1String("dsn") || a.key == QLatin1String("servername"))
            FailConnect(QStringLiteral(
                "An encrypted connection that checks the server's certificate needs the server "
                "named with SERVER= in the ODBC connection text, not with DSN= or Servername="));
        // SERVER= and ADDRESS= fill the same slot, and the later one wins; every other attribute
        // keeps its raw text and is passed on.
        if (a.key == QLatin1String("server") || a.key == QLatin1String("address"))
            server = a.value;
        else if (a.key == QLatin1String("port"))
            port = a.value;
        else
            kept.append(a.raw);
    }
    // "host,port" and "host\instance" as FreeTDS reads them after SERVER=.
    QString instance;
    // A port after a comma overrides PORT=. Example: "db\SQLEXPRESS,1433" first gives port "1433"
    // and server "db\SQLEXPRESS", then instance "SQLEXPRESS" and server "db".
    if (const qsizetype comma = server.indexOf(QLatin1Char(',')); comma >= 0) {
        port = server.mid(comma + 1).trimmed();
        server = server.left(comma).trimmed();
    }
    if (const qsizetype slash = server.indexOf(QLatin1Char('\\')); slash >= 0) {
        instance = server.mid(slash + 1).trimmed();
        server = server.left(slash).trimmed();
    }
    // These values go into conf lines, where a "#", ";" or line break would cut them.
    if (server.isEmpty() || unsafeInConf(server) || unsafeInConf(port) || unsafeInConf(instance))
        FailConnect(QStringLiteral("Invalid server name for an encrypted connection"));
    if (!caFile.isEmpty()) {
        const QFileInfo file(caFile);
        if (!file.isFile() || !file.isReadable())
            FailConnect(
                QStringLiteral("The certificate file named by OdbcCaFile cannot be read: %1")
                    .arg(caFile));
        if (unsafeInConf(caFile))
            FailConnect(
                QStringLiteral("The certificate file named by OdbcCaFile has a name FreeTDS "
                               "cannot read (a \"#\" or \";\" in it): %1")
                    .arg(caFile));
    }

    QString body = QStringLiteral("\thost = %1\n").arg(server);
    // The section names either an instance or a port; when both are given, the port is left out.
    if (!instance.isEmpty())
        body += QStringLiteral("\tinstance = %1\n").arg(instance);
    else if (!port.isEmpty())
        body += QStringLiteral("\tport = %1\n").arg(port);
    // "system": GnuTLS's trusted certificates of this machine.
    body += QStringLiteral("\tencryption = require\n"
                           "\tca file = %1\n"
                           "\tcheck certificate hostname = yes\n")
                .arg(caFile.isEmpty() ? QStringLiteral("system") : caFile);

    QString name;
    {
        std::lock_guard lock(g_mutex);
        // Only the first call picks the path, registers the removal and sets FREETDSCONF.
        if (g_file.isEmpty()) {
            g_file = confPath();
            g_fileNative = QFile::encodeName(g_file).toStdString();
            std::atexit(removeConf);
            // Set once, by the first such connection (start-up, on the main thread), so
            // that no other thread reads the environment while it changes.
            qputenv("FREETDSCONF", QFile::encodeName(g_file));
        }
        name = g_sections.value(body);
        if (name.isEmpty()) {
            // Sections are numbered from 1 in order of first use: station1, station2, and so on.
            name = QStringLiteral("station%1").arg(g_order.size() + 1);
            g_sections.insert(body, name);
            g_order.append(name);
        }
        // The file is rewritten on every call, also when the body already had a section. A failure
        // raises through the lock_guard, which releases g_mutex.
        writeConf();
    }
    // With Servername=, FreeTDS takes the host, port and certificate checks from that section of
    // the file named by FREETDSCONF.
    kept.append(QStringLiteral("Servername=") + name);
    return kept.join(QLatin1Char(';'));
}

QString StationFreeTdsConf() {
    // Read under the lock because g_file is set under it.
    std::lock_guard lock(g_mutex);
    return g_file;
}

} // namespace platform::dbdetail
