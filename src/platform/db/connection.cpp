#include "platform/db/connection.h"

#include "platform/db/detail.h"
#include "platform/db/sqltext.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>
#include <QUrl>

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <mutex>

namespace platform {

namespace {

QAtomicInt g_connectionCounter;

const QString kSqliteDriver = QStringLiteral("QSQLITE");
const QString kOdbcDriver = QStringLiteral("QODBC");

bool isOdbc(const DbSettings& s) {
    return s.backend.compare(QLatin1String("odbc"), Qt::CaseInsensitive) == 0;
}

SqlDialect dialectOf(const DbSettings& s) {
    if (!isOdbc(s))
        return SqlDialect::Sqlite;
    return s.odbcDialect.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0
               ? SqlDialect::Sqlite
               : SqlDialect::MsSql;
}

// A pointer-sized handle held by a QVariant (the drivers' handle() values).
void* handleOf(const QVariant& v) {
    if (!v.isValid() || v.metaType().sizeOf() != static_cast<qsizetype>(sizeof(void*)))
        return nullptr;
    const QByteArray name(v.typeName());
    if (!name.endsWith('*') && name != "SQLHANDLE")
        return nullptr;
    return *static_cast<void* const*>(v.constData());
}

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

[[noreturn]] void failConnect(const QString& message) {
    throw EOleException(message, EOleException::E_FAIL_CODE);
}

// A login or password as one ODBC attribute value: braced when it holds a separator or
// would lose a leading brace or blank. FreeTDS ends a braced value only at "};" or at the
// end of the text and takes "}}" as two characters, so everything but "};" (and NUL)
// arrives as it is. The message never shows the value.
QString odbcCredential(const QString& value, const char* what) {
    if (value.contains(QLatin1String("};")) || value.contains(QChar(0)))
        failConnect(QStringLiteral("The %1 cannot be passed to the ODBC driver").arg(what));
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

// True when the driver reports the link to the server lost. Asked after a failure only:
// it clears the connection's diagnostics.
bool connectionDead(void* dbc) {
    if (!dbc)
        return false;
    SQLUINTEGER dead = SQL_CD_FALSE;
    const SQLRETURN r = SQLGetConnectAttr(static_cast<SQLHDBC>(dbc), SQL_ATTR_CONNECTION_DEAD,
                                          &dead, SQL_IS_UINTEGER, nullptr);
    return SQL_SUCCEEDED(r) && dead == SQL_CD_TRUE;
}

bool isTimeoutState(const QString& state) {
    // ODBC 3 names and the ODBC 2 name a driver may still report.
    return state == QLatin1String("HYT00") || state == QLatin1String("HYT01") ||
           state == QLatin1String("S1T00");
}

} // namespace

struct TADOConnection::Impl {
    mutable std::recursive_mutex mutex;
    QString connectionString;
    bool loginPrompt = true;
    QString name;
    QSqlDatabase db;
    bool connected = false;
    bool inTransaction = false;
    DbSettings settings; // as taken at connect time
    QString password;    // for scrubbing driver texts
    bool odbcNativeIsSqlite = false;

    QString scrub(QString text) const {
        if (!password.isEmpty())
            text.replace(password, QStringLiteral("********"));
        return text;
    }

    bool odbc() const { return db.isValid() && db.driverName() == kOdbcDriver; }

    QString messageOf(const QSqlError& e) const {
        QString text = e.databaseText().trimmed();
        if (text.isEmpty())
            text = e.driverText().trimmed();
        if (text.isEmpty())
            text = QStringLiteral("Unspecified error");
        return scrub(text);
    }

    // Raises the error of a failed statement with its class. result may be null.
    [[noreturn]] void fail(const QSqlError& e, const QSqlResult* result) const {
        const QString message = messageOf(e);
        bool ok = false;
        const int native = e.nativeErrorCode().section(QLatin1Char(';'), -1).toInt(&ok);
        if (!odbc()) {
            if (ok)
                throw EOleException(message, dbdetail::OleCodeOfSqlite(native));
            throw Exception(message);
        }
        QString state;
        if (result)
            state = sqlStateOf(SQL_HANDLE_STMT, handleOf(result->handle()));
        void* dbc = handleOf(db.driver()->handle());
        if (state.isEmpty())
            state = sqlStateOf(SQL_HANDLE_DBC, dbc);
        // A link lost during a statement may come back as any state (FreeTDS: 01000).
        if (state.startsWith(QLatin1String("08")) || connectionDead(dbc))
            throw EOleException(message, EOleException::E_FAIL_CODE);
        if (isTimeoutState(state))
            throw EOleException(message, DB_E_ABORTLIMITREACHED);
        if (odbcNativeIsSqlite && ok)
            throw EOleException(message, dbdetail::OleCodeOfSqlite(native));
        if (state.startsWith(QLatin1String("23")))
            throw EOleException(message, DB_E_INTEGRITYVIOLATION);
        if (!state.isEmpty() || ok)
            throw EOleException(message, DB_E_ERRORSINCOMMAND);
        throw Exception(message);
    }

    void ensureDriver(const QString& type) {
        if (db.isValid() && db.driverName() == type)
            return;
        if (db.isValid()) {
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
        }
        db = QSqlDatabase::addDatabase(type, name);
        if (!db.isValid() || !db.driver())
            failConnect(QStringLiteral("The database driver %1 is not available").arg(type));
    }

    void openSqlite(const ConnectionParts& parts) {
        const QString file = SqliteFileFor(settings, parts.catalog);
        ensureDriver(kSqliteDriver);
        // mode=rw: a missing file is a failure, never a new empty database.
        const QString uri = QStringLiteral("file:") +
                            QString::fromLatin1(QUrl::toPercentEncoding(file, "/")) +
                            QStringLiteral("?mode=rw");
        db.setDatabaseName(uri);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1")
                                 .arg(qMax(0, settings.sqliteBusyTimeoutMs)));
        if (!db.open())
            failConnect(messageOf(db.lastError()));
        if (!dbdetail::RegisterSqliteFunctions(handleOf(db.driver()->handle()))) {
            db.close();
            failConnect(QStringLiteral("Cannot register the SQL functions"));
        }
        // Opening is lazy: reading the schema finds a file that is not a database.
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
            const QString message = messageOf(probe.lastError());
            probe = QSqlQuery();
            db.close();
            failConnect(message);
        }
    }

    void openOdbc(const ConnectionParts& parts) {
        QString text = settings.odbcConnectTemplate;
        if (text.contains(QLatin1String("dumpfile"), Qt::CaseInsensitive))
            failConnect(QStringLiteral("The ODBC connection template may not name a dump file"));
        if (text.contains(QLatin1String("freetds"), Qt::CaseInsensitive)) {
            static const QRegularExpression version(QStringLiteral("tds_version\\s*=\\s*([^;]*)"),
                                                    QRegularExpression::CaseInsensitiveOption);
            const QRegularExpressionMatch m = version.match(text);
            if (!m.hasMatch())
                text += QStringLiteral(";TDS_Version=7.1");
            else if (m.captured(1).trimmed().compare(QLatin1String("auto"), Qt::CaseInsensitive) ==
                     0)
                failConnect(QStringLiteral("TDS_Version=auto ignores the login timeout"));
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
            failConnect(QStringLiteral("Invalid server or catalog name"));
        QString file;
        if (text.contains(QLatin1String("{file}"))) {
            file = SqliteFileFor(settings, parts.catalog);
            if (hasUnsafeOdbcChar(file))
                failConnect(QStringLiteral("Invalid database file name"));
        }
        text.replace(QLatin1String("{server}"), parts.dataSource);
        text.replace(QLatin1String("{host}"), host);
        text.replace(QLatin1String("{port}"), port);
        text.replace(QLatin1String("{catalog}"), parts.catalog);
        text.replace(QLatin1String("{file}"), file);

        // Login and password go inside the text, followed by an attribute of no consequence:
        // Qt's QODBC would append them last and hand over a length that counts the closing
        // NUL, so that the password would reach the server with a NUL added.
        text += QStringLiteral(";UID=") + odbcCredential(parts.login, "login") +
                QStringLiteral(";PWD=") + odbcCredential(parts.password, "password") +
                QStringLiteral(";APP=station");

        ensureDriver(kOdbcDriver);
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
            failConnect(messageOf(db.lastError()));
        odbcNativeIsSqlite = false;
        if (void* dbc = handleOf(db.driver()->handle())) {
            SQLCHAR driverName[256] = {0};
            SQLSMALLINT length = 0;
            if (SQL_SUCCEEDED(SQLGetInfo(static_cast<SQLHDBC>(dbc), SQL_DRIVER_NAME, driverName,
                                         sizeof driverName, &length)))
                odbcNativeIsSqlite = QString::fromLatin1(reinterpret_cast<const char*>(driverName))
                                         .contains(QLatin1String("sqlite"), Qt::CaseInsensitive);
        }
        if (dialectOf(settings) == SqlDialect::MsSql) {
            // The station writes dates as 'yyyy-MM-dd' text, which the connection's language
            // would read otherwise in a day-month order.
            QSqlQuery dateFormat(db);
            dateFormat.setForwardOnly(true);
            if (!dateFormat.exec(QStringLiteral("SET DATEFORMAT ymd"))) {
                const QString message = messageOf(dateFormat.lastError());
                dateFormat = QSqlQuery();
                db.close();
                failConnect(message);
            }
        }
    }
};

TADOConnection::TADOConnection(QObject* owner) : QObject(owner), d_(std::make_unique<Impl>()) {
    d_->name = QStringLiteral("station-db-%1").arg(g_connectionCounter.fetchAndAddRelaxed(1));
}

TADOConnection::~TADOConnection() {
    Close();
    if (d_->db.isValid()) {
        d_->db = QSqlDatabase();
        QSqlDatabase::removeDatabase(d_->name);
    }
}

QString TADOConnection::ConnectionString() const {
    std::lock_guard lock(d_->mutex);
    return d_->connectionString;
}

void TADOConnection::SetConnectionString(const QString& text) {
    std::lock_guard lock(d_->mutex);
    if (d_->connected)
        throw EDatabaseError(QStringLiteral("Operation is not allowed when the object is open"));
    d_->connectionString = text;
}

bool TADOConnection::LoginPrompt() const {
    return d_->loginPrompt;
}

void TADOConnection::SetLoginPrompt(bool value) {
    d_->loginPrompt = value;
}

bool TADOConnection::Connected() const {
    std::lock_guard lock(d_->mutex);
    return d_->connected;
}

void TADOConnection::SetConnected(bool value) {
    if (value)
        Open();
    else
        Close();
}

void TADOConnection::Open() {
    std::lock_guard lock(d_->mutex);
    if (d_->connected)
        return;
    d_->settings = GetDbSettings();
    const ConnectionParts parts = ParseConnectionString(d_->connectionString);
    d_->password = parts.password;
    try {
        if (isOdbc(d_->settings))
            d_->openOdbc(parts);
        else
            d_->openSqlite(parts);
    } catch (const EOleException& e) {
        // Whatever a driver or a name echoes, the password stays out of the text.
        throw EOleException(d_->scrub(e.message()), e.ErrorCode());
    }
    d_->connected = true;
    d_->inTransaction = false;
}

void TADOConnection::Close() {
    std::lock_guard lock(d_->mutex);
    if (!d_->connected)
        return;
    if (d_->inTransaction) {
        if (d_->odbc())
            d_->db.rollback();
        else
            QSqlQuery(d_->db).exec(QStringLiteral("ROLLBACK"));
        d_->inTransaction = false;
    }
    d_->db.close();
    d_->connected = false;
}

void TADOConnection::BeginTrans() {
    std::lock_guard lock(d_->mutex);
    if (!d_->connected)
        Open();
    if (d_->inTransaction)
        throw EDatabaseError(QStringLiteral("A transaction is already active"));
    if (d_->odbc()) {
        if (!d_->db.transaction())
            d_->fail(d_->db.lastError(), nullptr);
    } else {
        // IMMEDIATE takes the write lock at once, so two counters never deadlock.
        Run(QStringLiteral("BEGIN IMMEDIATE"), {}, false);
    }
    d_->inTransaction = true;
}

void TADOConnection::CommitTrans() {
    std::lock_guard lock(d_->mutex);
    if (!d_->connected || !d_->inTransaction)
        throw EDatabaseError(QStringLiteral("No transaction is active"));
    if (d_->odbc()) {
        if (!d_->db.commit())
            d_->fail(d_->db.lastError(), nullptr);
    } else {
        Run(QStringLiteral("COMMIT"), {}, false);
    }
    d_->inTransaction = false;
}

void TADOConnection::RollbackTrans() {
    std::lock_guard lock(d_->mutex);
    if (!d_->connected || !d_->inTransaction)
        throw EDatabaseError(QStringLiteral("No transaction is active"));
    d_->inTransaction = false;
    if (d_->odbc()) {
        if (!d_->db.rollback())
            d_->fail(d_->db.lastError(), nullptr);
    } else {
        Run(QStringLiteral("ROLLBACK"), {}, false);
    }
}

bool TADOConnection::InTransaction() const {
    std::lock_guard lock(d_->mutex);
    return d_->inTransaction;
}

int TADOConnection::Execute(const QString& sql) {
    return Run(sql, {}, false).rowsAffected;
}

SqlDialect TADOConnection::Dialect() const {
    std::lock_guard lock(d_->mutex);
    return dialectOf(d_->connected ? d_->settings : GetDbSettings());
}

void TADOConnection::ExecuteScript(const QString& script) {
    std::lock_guard lock(d_->mutex);
    if (!d_->connected)
        Open();
    if (!d_->odbc()) {
        auto* handle = static_cast<sqlite3*>(handleOf(d_->db.driver()->handle()));
        char* error = nullptr;
        const int rc = sqlite3_exec(handle, script.toUtf8().constData(), nullptr, nullptr, &error);
        if (rc != SQLITE_OK) {
            const QString message = d_->scrub(QString::fromUtf8(error ? error : "script failed"));
            sqlite3_free(error);
            throw EOleException(message, dbdetail::OleCodeOfSqlite(rc));
        }
        return;
    }
    // One statement at a time, split at semicolons outside quotes and comments.
    QString current;
    qsizetype i = 0;
    auto flush = [&] {
        if (!current.trimmed().isEmpty())
            Run(current, {}, false);
        current.clear();
    };
    while (i < script.size()) {
        const QChar c = script[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            qsizetype j = i + 1;
            while (j < script.size() && script[j] != close)
                ++j;
            current += script.mid(i, j + 1 - i);
            i = j + 1;
            continue;
        }
        if (script.mid(i, 2) == QLatin1String("--")) {
            qsizetype j = script.indexOf(QLatin1Char('\n'), i);
            i = j < 0 ? script.size() : j;
            continue;
        }
        if (c == QLatin1Char(';')) {
            flush();
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    flush();
}

dbdetail::ResultSet TADOConnection::Run(const QString& statement, const QList<QVariant>& parameters,
                                        bool wantRows) {
    std::lock_guard lock(d_->mutex);
    if (!d_->connected)
        Open();
    const SqlDialect dialect = dialectOf(d_->settings);
    const bool odbc = d_->odbc();
    // Without the N prefix the server reads a literal in its own code page. QODBC binds
    // text as VARCHAR on FreeTDS whatever the driver could take, so text outside ASCII
    // travels as a national literal in the statement instead of a parameter.
    QList<QVariant> values = parameters;
    QString sql = statement;
    if (odbc && dialect == SqlDialect::MsSql)
        sql = WithNationalLiterals(InlineNationalText(statement, values));
    dbdetail::ResultSet out;
    QSqlQuery q(d_->db);
    q.setForwardOnly(true);
    q.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
    bool ok;
    if (values.isEmpty() && !odbc) {
        ok = q.exec(sql);
    } else {
        // ODBC statements are prepared first, so that their time limit can be set on the
        // statement: a lock that is never released must not freeze the station.
        ok = q.prepare(sql);
        if (ok) {
            if (odbc) {
                if (void* stmt = handleOf(q.result()->handle()))
                    SQLSetStmtAttr(static_cast<SQLHSTMT>(stmt), SQL_ATTR_QUERY_TIMEOUT,
                                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(
                                       qMax(0, d_->settings.odbcQueryTimeoutSec))),
                                   0);
            }
            for (const QVariant& v : values)
                q.addBindValue(dbdetail::ToBindValue(v, dialect));
            ok = q.exec();
        }
    }
    if (!ok)
        d_->fail(q.lastError(), q.result());
    out.rowsAffected = q.numRowsAffected();
    // A batch may report row counts before its result set.
    while (wantRows && !q.isSelect() && d_->odbc() && q.nextResult()) {
    }
    out.isSelect = q.isSelect();
    if (!out.isSelect)
        return out;

    const QSqlRecord record = q.record();
    const int columns = record.count();
    // 1 = DATE, 2 = DATETIME column of SQLite: canonical text read as a date or a
    // date-time, as the server's typed columns read.
    QList<int> dateColumns(columns, 0);
    if (!d_->odbc()) {
        auto* stmt = static_cast<sqlite3_stmt*>(handleOf(q.result()->handle()));
        for (int i = 0; stmt && i < columns; ++i) {
            const QByteArray decl = QByteArray(sqlite3_column_decltype(stmt, i)).toUpper();
            if (decl.contains("DATETIME") || decl.contains("TIMESTAMP"))
                dateColumns[i] = 2;
            else if (decl.contains("DATE"))
                dateColumns[i] = 1;
        }
    }
    for (int i = 0; i < columns; ++i)
        out.names.append(record.fieldName(i));
    while (q.next()) {
        QList<QVariant> row;
        row.reserve(columns);
        for (int i = 0; i < columns; ++i) {
            QVariant v = q.value(i);
            if (dateColumns[i] != 0 && v.metaType().id() == QMetaType::QString && !v.isNull()) {
                QDateTime parsed;
                if (ParseDbDateTime(v.toString(), parsed))
                    v = dateColumns[i] == 1 ? QVariant(parsed.date()) : QVariant(parsed);
            }
            row.append(v);
        }
        out.rows.append(row);
    }
    if (q.lastError().isValid())
        d_->fail(q.lastError(), q.result());
    return out;
}

void TADOConnection::UpdateRow(const QString& table, const QStringList& names,
                               const QList<QVariant>& original, const QList<QVariant>& edited,
                               const QList<bool>& modified) {
    std::lock_guard lock(d_->mutex);
    if (!d_->connected)
        Open();
    const QString noTable =
        QStringLiteral("Insufficient base table information for updating or refreshing.");
    if (table.isEmpty())
        throw EDatabaseError(noTable);
    QSqlDriver* driver = d_->db.driver();
    const QSqlRecord columns = d_->db.record(table);
    if (columns.isEmpty()) {
        // Qt answers a failed catalogue call with no columns: a lost link is no missing table.
        if (d_->odbc() && connectionDead(handleOf(driver->handle())))
            failConnect(QStringLiteral("The connection to the database server is lost"));
        throw EDatabaseError(noTable);
    }
    auto tableColumn = [&](const QString& name) -> QString {
        for (int i = 0; i < columns.count(); ++i)
            if (columns.fieldName(i).compare(name, Qt::CaseInsensitive) == 0)
                return columns.fieldName(i);
        return QString();
    };
    auto resultIndex = [&](const QString& name) -> int {
        for (int i = 0; i < names.size(); ++i)
            if (names[i].compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    };
    auto quoted = [&](const QString& column) {
        return driver->escapeIdentifier(column, QSqlDriver::FieldName);
    };

    QStringList sets;
    QList<QVariant> values;
    for (int i = 0; i < names.size(); ++i) {
        if (!modified.value(i))
            continue;
        const QString column = tableColumn(names[i]);
        if (column.isEmpty())
            throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(names[i]));
        sets.append(quoted(column) + QStringLiteral("=?"));
        values.append(edited[i]);
    }
    if (sets.isEmpty())
        return;

    // The row is found by its primary key, or else by every value it was read with.
    QStringList where;
    QList<QVariant> keyValues;
    const QSqlIndex key = d_->db.primaryIndex(table);
    bool byKey = key.count() > 0;
    for (int k = 0; byKey && k < key.count(); ++k) {
        const int i = resultIndex(key.fieldName(k));
        if (i < 0 || dbdetail::IsNull(original[i])) {
            byKey = false;
            break;
        }
        where.append(quoted(tableColumn(key.fieldName(k))) + QStringLiteral("=?"));
        keyValues.append(original[i]);
    }
    if (!byKey) {
        where.clear();
        keyValues.clear();
        for (int i = 0; i < names.size(); ++i) {
            const QString column = tableColumn(names[i]);
            if (column.isEmpty() || original[i].metaType().id() == QMetaType::QByteArray ||
                original[i].metaType().id() == QMetaType::Double)
                continue;
            if (dbdetail::IsNull(original[i])) {
                where.append(quoted(column) + QStringLiteral(" IS NULL"));
            } else {
                where.append(quoted(column) + QStringLiteral("=?"));
                keyValues.append(original[i]);
            }
        }
        if (where.isEmpty())
            throw EDatabaseError(noTable);
    }
    const QString tableName = driver->escapeIdentifier(table, QSqlDriver::TableName);
    const QString condition = where.join(QStringLiteral(" AND "));
    if (!byKey) {
        const dbdetail::ResultSet count =
            Run(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(tableName, condition),
                keyValues, true);
        const qint64 n = count.rows.isEmpty() ? 0 : dbdetail::AsLargeInt(count.rows[0].value(0));
        if (n > 1)
            throw EDatabaseError(
                QStringLiteral("Insufficient key column information for updating or refreshing."));
    }
    const dbdetail::ResultSet done =
        Run(QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                .arg(tableName, sets.join(QLatin1Char(',')), condition),
            values + keyValues, false);
    if (done.rowsAffected == 0)
        throw EOleException(QStringLiteral("Row cannot be located for updating. Some values may "
                                           "have been changed since it was last read."),
                            DB_E_CANTLOCATEROW);
}

QString PickSql(const TADOConnection& connection, const QString& mssql, const QString& sqlite) {
    if (connection.Dialect() == SqlDialect::Sqlite && !sqlite.isEmpty())
        return sqlite;
    return mssql;
}

QString SqliteFileFor(const DbSettings& settings, const QString& catalog) {
    bool bad = catalog.isEmpty() || catalog.startsWith(QLatin1Char('.'));
    for (QChar c : catalog)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20)
            bad = true;
    if (bad)
        failConnect(QStringLiteral("Cannot open database \"%1\"").arg(catalog));
    QString folder = settings.sqliteFolder;
    if (folder.isEmpty())
        folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                              : QDir::currentPath();
    return QFileInfo(QDir(folder).filePath(catalog + QStringLiteral(".db"))).absoluteFilePath();
}

void CreateSqliteDatabase(const QString& file, const QString& script) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.toUtf8().constData(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        char* error = nullptr;
        rc = sqlite3_exec(db, script.toUtf8().constData(), nullptr, nullptr, &error);
        if (rc != SQLITE_OK) {
            const QString message = QString::fromUtf8(error ? error : "script failed");
            sqlite3_free(error);
            sqlite3_close(db);
            throw EOleException(message, dbdetail::OleCodeOfSqlite(rc));
        }
    }
    const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw EOleException(message, dbdetail::OleCodeOfSqlite(rc));
}

} // namespace platform
