// Statements of a connection and their materialised result sets.
#include "platform/db/connection_impl.h"
#include "platform/db/detail.h"

#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

namespace platform {

namespace {

// Whether a statement changes rows (INSERT, UPDATE, DELETE, REPLACE), from its first word.
bool writes(const QString& sql) {
    qsizetype i = 0;
    while (i < sql.size() && sql[i].isSpace())
        ++i;
    qsizetype end = i;
    while (end < sql.size() && sql[end].isLetter())
        ++end;
    const QStringView word = QStringView(sql).mid(i, end - i);
    for (const char* w : {"insert", "update", "delete", "replace"})
        if (word.compare(QLatin1String(w), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

int TADOConnection::Execute(const QString& sql) {
    return Run(sql, {}, false).rowsAffected;
}

dbdetail::ResultSet TADOConnection::Run(const QString& statement, const QList<QVariant>& parameters,
                                        bool wantRows) {
    if (statement.contains(QChar(0)))
        throw EOleException(QStringLiteral("The SQL text holds a NUL character (U+0000)"),
                            DB_E_CANTCONVERTVALUE);
    for (qsizetype i = 0; i < parameters.size(); ++i)
        dbdetail::RefuseNul(parameters[i], QStringLiteral("parameter %1").arg(i + 1));
    std::lock_guard lock(d_->mutex);
    // The caller's transaction is gone: none of its statements runs without it.
    if (d_->releasedInTransaction)
        Impl::failReleased();
    if (!d_->connected)
        Open();
    try {
        return d_->run(statement, parameters, wantRows);
    } catch (const Exception&) {
        // A file gone from under the connection: the next statement opens it again at its
        // path rather than writing into the dead one for ever.
        if (d_->lost)
            d_->drop();
        throw;
    }
}

void TADOConnection::Impl::checkFiles(bool logs) {
    // A station whose files were deleted or replaced under it would go on writing into them
    // (SQLite does, in the write-ahead log), and what it wrote would be lost, or merged into
    // another file. The log files are looked at before every commit, while its write lock is
    // held, and a station that lets go of a log copies it under that same lock: every commit
    // made before it let go is in the copy, and none is made after it. Reads before a commit
    // go to the files the connection holds, which stay whole; the database file itself is
    // looked at before every statement, so that none reads a file gone for long.
    const QString why = splitFromPath(logs);
    if (why.isEmpty())
        return;
    if (!letGo(why, true))
        throw EOleException(
            QStringLiteral("The database's files were deleted or replaced (%1); what this "
                           "connection holds cannot be copied into the database file now")
                .arg(why),
            EOleException::E_FAIL_CODE);
    throw EOleException(QStringLiteral("The database's files were deleted or replaced (%1); "
                                       "the connection opens them again at their path")
                            .arg(why),
                        EOleException::E_FAIL_CODE);
}

dbdetail::ResultSet TADOConnection::Impl::run(const QString& statement,
                                              const QList<QVariant>& parameters, bool wantRows) {
    if (sqlite) {
        // A write outside a transaction takes the write lock first, so that the files are
        // looked at while no other station can copy or start the log over (see below).
        if (wal && sqlite3_get_autocommit(sqlite) && writes(statement)) {
            runSqlite(sqlite, QStringLiteral("BEGIN IMMEDIATE"), {});
            inTransaction = true;
            try {
                checkFiles(true);
                dbdetail::ResultSet out = runSqlite(sqlite, statement, parameters);
                runSqlite(sqlite, QStringLiteral("COMMIT"), {});
                inTransaction = false;
                return out;
            } catch (...) {
                if (inTransaction && sqlite)
                    sqlite3_exec(sqlite, "ROLLBACK", nullptr, nullptr, nullptr);
                inTransaction = false;
                throw;
            }
        }
        checkFiles(statement.compare(QLatin1String("COMMIT"), Qt::CaseInsensitive) == 0);
        return runSqlite(sqlite, statement, parameters);
    }
    const SqlDialect dialect = dbdetail::DialectOf(settings);
    const bool isOdbc = odbc();
    // Without the N prefix the server reads a literal in its own code page. QODBC binds
    // text as VARCHAR on FreeTDS whatever the driver could take, so text outside ASCII
    // travels as a national literal in the statement instead of a parameter.
    QList<QVariant> values = parameters;
    QString sql = statement;
    if (isOdbc && dialect == SqlDialect::MsSql)
        sql = WithNationalLiterals(InlineNationalText(statement, values));
    dbdetail::ResultSet out;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
    bool ok;
    if (values.isEmpty() && !isOdbc) {
        ok = q.exec(sql);
    } else {
        // ODBC statements are prepared first, so that their time limit can be set on the
        // statement: a lock that is never released must not freeze the station.
        ok = q.prepare(sql);
        if (ok) {
            if (isOdbc) {
                if (void* stmt = dbdetail::HandleOf(q.result()->handle()))
                    SQLSetStmtAttr(static_cast<SQLHSTMT>(stmt), SQL_ATTR_QUERY_TIMEOUT,
                                   reinterpret_cast<SQLPOINTER>(
                                       static_cast<SQLULEN>(qMax(0, settings.odbcQueryTimeoutSec))),
                                   0);
            }
            for (const QVariant& v : values)
                q.addBindValue(dbdetail::ToBindValue(v, dialect));
            ok = q.exec();
        }
    }
    if (!ok)
        fail(q.lastError(), q.result());
    out.rowsAffected = q.numRowsAffected();
    // A batch may report row counts before its result set.
    while (wantRows && !q.isSelect() && odbc() && q.nextResult()) {
    }
    out.isSelect = q.isSelect();
    if (!out.isSelect)
        return out;

    const QSqlRecord record = q.record();
    const int columns = record.count();
    for (int i = 0; i < columns; ++i)
        out.names.append(record.fieldName(i));
    while (q.next()) {
        QList<QVariant> row;
        row.reserve(columns);
        for (int i = 0; i < columns; ++i) {
            row.append(q.value(i));
        }
        out.rows.append(row);
    }
    if (q.lastError().isValid())
        fail(q.lastError(), q.result());
    return out;
}

namespace {

// As Qt's SQLite driver takes a bound value for NULL.
bool boundNull(const QVariant& v) {
    if (v.isNull())
        return true;
    switch (v.metaType().id()) {
    case QMetaType::QString:
        return static_cast<const QString*>(v.constData())->isNull();
    case QMetaType::QByteArray:
        return static_cast<const QByteArray*>(v.constData())->isNull();
    case QMetaType::QDateTime:
        return !static_cast<const QDateTime*>(v.constData())->isValid();
    case QMetaType::QDate:
        return static_cast<const QDate*>(v.constData())->isNull();
    case QMetaType::QTime:
        return !static_cast<const QTime*>(v.constData())->isValid();
    default:
        return false;
    }
}

int bindText(sqlite3_stmt* statement, int index, const QString& text, bool transient) {
    // Empty text binds '' (a null pointer would bind NULL).
    static const char16_t empty[] = u"";
    const void* data = text.isEmpty() ? static_cast<const void*>(empty) : text.constData();
    return sqlite3_bind_text16(statement, index, data,
                               static_cast<int>(text.size() * sizeof(QChar)),
                               transient ? SQLITE_TRANSIENT : SQLITE_STATIC);
}

// Binds a value as Qt's SQLite driver would, so that what is stored stays the same. The
// value outlives the run (bound without copy).
int bindValue(sqlite3_stmt* statement, int index, const QVariant& v) {
    if (boundNull(v))
        return sqlite3_bind_null(statement, index);
    switch (v.metaType().id()) {
    case QMetaType::QByteArray: {
        const auto* bytes = static_cast<const QByteArray*>(v.constData());
        return sqlite3_bind_blob(statement, index, bytes->constData(),
                                 static_cast<int>(bytes->size()), SQLITE_STATIC);
    }
    case QMetaType::Int:
    case QMetaType::Bool:
        return sqlite3_bind_int(statement, index, v.toInt());
    case QMetaType::Double:
        return sqlite3_bind_double(statement, index, v.toDouble());
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return sqlite3_bind_int64(statement, index, v.toLongLong());
    case QMetaType::QDateTime:
        return bindText(statement, index, v.toDateTime().toString(Qt::ISODateWithMs), true);
    case QMetaType::QTime:
        return bindText(statement, index, v.toTime().toString(QStringLiteral("hh:mm:ss.zzz")),
                        true);
    case QMetaType::QString:
        return bindText(statement, index, *static_cast<const QString*>(v.constData()), false);
    default:
        return bindText(statement, index, v.toString(), true);
    }
}

// A column of the current row, typed as Qt's SQLite driver reads it.
QVariant columnValue(sqlite3_stmt* statement, int i) {
    switch (sqlite3_column_type(statement, i)) {
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, i)),
                          sqlite3_column_bytes(statement, i));
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(sqlite3_column_int64(statement, i)));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, i);
    case SQLITE_NULL:
        return QVariant(QMetaType::fromType<QString>());
    default:
        return QString(static_cast<const QChar*>(sqlite3_column_text16(statement, i)),
                       sqlite3_column_bytes16(statement, i) / static_cast<int>(sizeof(QChar)));
    }
}

} // namespace

void TADOConnection::Impl::failSqlite(sqlite3* handle, int code, const QString& driverText) const {
    QString message = code ? QString::fromUtf8(sqlite3_errmsg(handle)).trimmed() : QString();
    if (message.isEmpty())
        message = driverText;
    message = scrub(message);
    // The extended code tells a moved file from a read-only one.
    if (dbdetail::IsLostSqliteFile(sqlite3_extended_errcode(handle))) {
        lost = true;
        throw EOleException(message, EOleException::E_FAIL_CODE);
    }
    if (code)
        throw EOleException(message, dbdetail::OleCodeOfSqlite(code));
    throw Exception(message);
}

dbdetail::ResultSet TADOConnection::Impl::runSqlite(sqlite3* handle, const QString& sql,
                                                    const QList<QVariant>& parameters) {
    sqlite3_stmt* statement = nullptr;
    void* entry = nullptr;
    bool trailing = false;
    const int prepared = statements.take(handle, sql, statement, entry, trailing);
    dbdetail::StatementCache::Lease lease(statements, statement, entry);
    if (prepared != SQLITE_OK)
        failSqlite(handle, prepared,
                   trailing ? QStringLiteral("Unable to execute multiple statements at a time")
                            : QStringLiteral("Unable to execute statement"));

    // Bound without copies: the values live until the statement is given back.
    QList<QVariant> values;
    values.reserve(parameters.size());
    for (const QVariant& v : parameters)
        values.append(dbdetail::ToBindValue(v, SqlDialect::Sqlite));
    if (sqlite3_bind_parameter_count(statement) != values.size())
        failSqlite(handle, 0, QStringLiteral("Parameter count mismatch"));
    if (!statement)
        failSqlite(handle, 0, QStringLiteral("No query"));
    for (int i = 0; i < values.size(); ++i)
        if (const int rc = bindValue(statement, i + 1, values[i]); rc != SQLITE_OK)
            failSqlite(handle, rc, QStringLiteral("Unable to bind parameters"));

    dbdetail::ResultSet out;
    int rc = sqlite3_step(statement);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        failSqlite(handle, rc, QStringLiteral("Unable to fetch row"));
    out.rowsAffected = sqlite3_changes(handle);
    const dbdetail::StatementCache::Columns& columns = lease.columns();
    const int count = static_cast<int>(columns.names.size());
    out.isSelect = count > 0;
    if (!out.isSelect)
        return out;
    out.names = columns.names;
    while (rc == SQLITE_ROW) {
        QList<QVariant> row;
        row.reserve(count);
        for (int i = 0; i < count; ++i) {
            QVariant v = columnValue(statement, i);
            if (columns.dateKinds[i] != 0 && v.metaType().id() == QMetaType::QString &&
                !v.isNull()) {
                QDateTime parsed;
                if (ParseDbDateTime(*static_cast<const QString*>(v.constData()), parsed))
                    v = columns.dateKinds[i] == 1 ? QVariant(parsed.date()) : QVariant(parsed);
            }
            row.append(std::move(v));
        }
        out.rows.append(std::move(row));
        rc = sqlite3_step(statement);
    }
    if (rc != SQLITE_DONE)
        failSqlite(handle, rc, QStringLiteral("Unable to fetch row"));
    return out;
}

} // namespace platform
