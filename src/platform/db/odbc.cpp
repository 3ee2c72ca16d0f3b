// ODBC: the connection text with its credentials, the open, and the class of an error
// read from the driver's diagnostics.
#include "platform/db/connection_impl.h"
#include "platform/db/detail.h"
#include "platform/db/odbctrust.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlQuery>

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

namespace platform {

namespace {

// The first SQLSTATE of an ODBC handle's diagnostics, or empty text.
QString sqlStateOf(SQLSMALLINT type, void* handle) {
    if (!handle)
        return QString();
    SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {0};
    SQLINTEGER native = 0;
    SQLCHAR message[16];
    SQLSMALLINT length = 0;
    const SQLRETURN r = SQLGetDiagRec(type, static_cast<SQLHANDLE>(handle), 1, state, &native,
                                      message, sizeof message, &length);
    if (!SQL_SUCCEEDED(r))
        return QString();
    return QString::fromLatin1(reinterpret_cast<const char*>(state));
}

bool hasUnsafeOdbcChar(const QString& value) {
    for (QChar c : value)
        if (c == QLatin1Char(';') || c == QLatin1Char('{') || c == QLatin1Char('}') ||
            c == QLatin1Char('=') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

// A login or password as one ODBC attribute value: braced when it holds a separator or
// would lose a leading brace or blank. FreeTDS ends a braced value only at "};" or at the
// end of the text and takes "}}" as two characters, so everything but "};" (and NUL)
// arrives as it is. The message never shows the value.
QString odbcCredential(const QString& value, const char* what) {
    if (value.contains(QLatin1String("};")) || value.contains(QChar(0)))
        dbdetail::FailConnect(
            QStringLiteral("The %1 cannot be passed to the ODBC driver").arg(what));
    const bool needsBraces = value.contains(QLatin1Char(';')) ||
                             value.startsWith(QLatin1Char('{')) ||
                             value.startsWith(QLatin1Char(' ')) || value.endsWith(QLatin1Char(' '));
    return needsBraces ? QLatin1Char('{') + value + QLatin1Char('}') : value;
}

bool namesAttribute(const QString& text, const char* name) {
    const QRegularExpression attribute(QStringLiteral("(^|;)\\s*%1\\s*=").arg(QLatin1String(name)),
                                       QRegularExpression::CaseInsensitiveOption);
    return attribute.match(text).hasMatch();
}

bool isTimeoutState(const QString& state) {
    // ODBC 3 names and the ODBC 2 name a driver may still report.
    return state == QLatin1String("HYT00") || state == QLatin1String("HYT01") ||
           state == QLatin1String("S1T00");
}

} // namespace

bool dbdetail::ConnectionDead(void* dbc) {
    if (!dbc)
        return false;
    SQLUINTEGER dead = SQL_CD_FALSE;
    const SQLRETURN r = SQLGetConnectAttr(static_cast<SQLHDBC>(dbc), SQL_ATTR_CONNECTION_DEAD,
                                          &dead, SQL_IS_UINTEGER, nullptr);
    return SQL_SUCCEEDED(r) && dead == SQL_CD_TRUE;
}

void TADOConnection::Impl::fail(const QSqlError& e, const QSqlResult* result) const {
    const QString message = messageOf(e);
    bool ok = false;
    const int native = e.nativeErrorCode().section(QLatin1Char(';'), -1).toInt(&ok);
    if (!odbc()) {
        // The extended code tells a moved file from a read-only one.
        auto* handle = static_cast<sqlite3*>(dbdetail::HandleOf(db.driver()->handle()));
        const int extended = handle ? sqlite3_extended_errcode(handle) : 0;
        if (dbdetail::IsLostSqliteFile(extended)) {
            lost = true;
            throw EOleException(message, EOleException::E_FAIL_CODE);
        }
        if (ok)
            throw EOleException(message, dbdetail::OleCodeOfSqlite(native));
        throw Exception(message);
    }
    QString state;
    if (result)
        state = sqlStateOf(SQL_HANDLE_STMT, dbdetail::HandleOf(result->handle()));
    void* dbc = dbdetail::HandleOf(db.driver()->handle());
    if (state.isEmpty())
        state = sqlStateOf(SQL_HANDLE_DBC, dbc);
    // A link lost during a statement may come back as any state (FreeTDS: 01000).
    if (state.startsWith(QLatin1String("08")) || dbdetail::ConnectionDead(dbc))
        throw EOleException(message, EOleException::E_FAIL_CODE);
    // A deadlock victim's work is undone like a timed-out one's: worth a later try (FreeTDS
    // reports SQL Server's errors 1205 and 1222, lock time-out, as 42000).
    if (isTimeoutState(state) || state == QLatin1String("40001") ||
        (!odbcNativeIsSqlite && ok && (native == 1205 || native == 1222)))
        throw EOleException(message, DB_E_ABORTLIMITREACHED);
    if (odbcNativeIsSqlite && ok)
        throw EOleException(message, dbdetail::OleCodeOfSqlite(native));
    if (state.startsWith(QLatin1String("23")))
        throw EOleException(message, DB_E_INTEGRITYVIOLATION);
    if (!state.isEmpty() || ok)
        throw EOleException(message, DB_E_ERRORSINCOMMAND);
    throw Exception(message);
}

void TADOConnection::Impl::openOdbc(const ConnectionParts& parts) {
    QString text = settings.odbcConnectTemplate;
    if (text.contains(QLatin1String("dumpfile"), Qt::CaseInsensitive))
        dbdetail::FailConnect(
            QStringLiteral("The ODBC connection template may not name a dump file"));
    if (text.contains(QLatin1String("freetds"), Qt::CaseInsensitive)) {
        static const QRegularExpression version(QStringLiteral("tds_version\\s*=\\s*([^;]*)"),
                                                QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = version.match(text);
        if (!m.hasMatch())
            text += QStringLiteral(";TDS_Version=7.1");
        else if (m.captured(1).trimmed().compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0)
            dbdetail::FailConnect(QStringLiteral("TDS_Version=auto ignores the login timeout"));
        if (!namesAttribute(text, "encryption"))
            text += QStringLiteral(";Encryption=") + settings.odbcEncryption;
    }
    QString host = parts.dataSource;
    QString port = QString::number(settings.odbcDefaultPort);
    const qsizetype comma = host.indexOf(QLatin1Char(','));
    if (comma >= 0) {
        port = host.mid(comma + 1).trimmed();
        host = host.left(comma).trimmed();
    }
    if (hasUnsafeOdbcChar(parts.dataSource) || hasUnsafeOdbcChar(parts.catalog))
        dbdetail::FailConnect(QStringLiteral("Invalid server or catalog name"));
    QString file;
    if (text.contains(QLatin1String("{file}"))) {
        file = SqliteFileFor(settings, parts.catalog);
        if (hasUnsafeOdbcChar(file))
            dbdetail::FailConnect(QStringLiteral("Invalid database file name"));
    }
    text.replace(QLatin1String("{server}"), parts.dataSource);
    text.replace(QLatin1String("{host}"), host);
    text.replace(QLatin1String("{port}"), port);
    text.replace(QLatin1String("{catalog}"), parts.catalog);
    text.replace(QLatin1String("{file}"), file);
    // Encryption required: the server's certificate must be one the station trusts, which
    // the station can see to with FreeTDS alone.
    if (text.contains(QLatin1String("freetds"), Qt::CaseInsensitive)) {
        if (dbdetail::RequiresVerifiedServer(text))
            text = dbdetail::WithVerifiedServer(text, settings.odbcCaFile);
    } else if (settings.odbcEncryption.compare(QLatin1String("require"), Qt::CaseInsensitive) ==
               0) {
        dbdetail::FailConnect(
            QStringLiteral("OdbcEncryption=require needs a FreeTDS connection text "
                           "(DRIVER={FreeTDS};SERVER=...) to check the server's certificate"));
    }

    // Login and password go inside the text, followed by an attribute of no consequence:
    // Qt's QODBC would append them last and hand over a length that counts the closing
    // NUL, so that the password would reach the server with a NUL added.
    text += QStringLiteral(";UID=") + odbcCredential(parts.login, "login") +
            QStringLiteral(";PWD=") + odbcCredential(parts.password, "password") +
            QStringLiteral(";APP=station");

    ensureDriver(dbdetail::kOdbcDriver);
    db.setDatabaseName(text);
    db.setUserName(QString());
    db.setPassword(QString());
    // ODBC 3 mode: time-outs as HYT00, and the states FreeTDS documents.
    db.setConnectOptions(
        QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_ODBC_VERSION=SQL_OV_ODBC3")
            .arg(qMax(1, settings.odbcLoginTimeoutSec)));
    const bool opened = db.open();
    // The text holds the password: keep it no longer than the login.
    db.setDatabaseName(QString());
    if (!opened)
        dbdetail::FailConnect(messageOf(db.lastError()));
    odbcNativeIsSqlite = false;
    if (void* dbc = dbdetail::HandleOf(db.driver()->handle())) {
        SQLCHAR driverName[256] = {0};
        SQLSMALLINT length = 0;
        if (SQL_SUCCEEDED(SQLGetInfo(static_cast<SQLHDBC>(dbc), SQL_DRIVER_NAME, driverName,
                                     sizeof driverName, &length)))
            odbcNativeIsSqlite = QString::fromLatin1(reinterpret_cast<const char*>(driverName))
                                     .contains(QLatin1String("sqlite"), Qt::CaseInsensitive);
    }
    if (dbdetail::DialectOf(settings) == SqlDialect::MsSql) {
        // The station writes dates as 'yyyy-MM-dd' text, which the connection's language
        // would read otherwise in a day-month order.
        QSqlQuery dateFormat(db);
        dateFormat.setForwardOnly(true);
        if (!dateFormat.exec(QStringLiteral("SET DATEFORMAT ymd"))) {
            const QString message = messageOf(dateFormat.lastError());
            dateFormat = QSqlQuery();
            db.close();
            dbdetail::FailConnect(message);
        }
    }
}

} // namespace platform
