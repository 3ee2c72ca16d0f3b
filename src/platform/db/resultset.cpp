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

int TADOConnection::Execute(const QString& sql) {
    return Run(sql, {}, false).rowsAffected;
}

dbdetail::ResultSet TADOConnection::Run(const QString& statement, const QList<QVariant>& parameters,
                                        bool wantRows) {
    std::lock_guard lock(d_->mutex);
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

dbdetail::ResultSet TADOConnection::Impl::run(const QString& statement,
                                              const QList<QVariant>& parameters, bool wantRows) {
    if (!odbc()) {
        // In the write-ahead log SQLite goes on writing into a file deleted or replaced
        // under the connection, and nothing would fail until its pages were lost.
        int moved = 0;
        auto* handle = static_cast<sqlite3*>(dbdetail::HandleOf(db.driver()->handle()));
        if (handle &&
            sqlite3_file_control(handle, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
            moved) {
            lost = true;
            throw EOleException(QStringLiteral("The database file has been moved or deleted"),
                                EOleException::E_FAIL_CODE);
        }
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
    // 1 = DATE, 2 = DATETIME column of SQLite: canonical text read as a date or a
    // date-time, as the server's typed columns read.
    QList<int> dateColumns(columns, 0);
    if (!odbc()) {
        auto* stmt = static_cast<sqlite3_stmt*>(dbdetail::HandleOf(q.result()->handle()));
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
        fail(q.lastError(), q.result());
    return out;
}

} // namespace platform
