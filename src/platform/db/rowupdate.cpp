// Writing an edited row of a result back to its table.
#include "platform/db/connection_impl.h"
#include "platform/db/detail.h"

#include <QSqlDriver>
#include <QSqlIndex>
#include <QSqlRecord>

namespace platform {

// Writes the modified columns of one result row back to its table with a single UPDATE. The names,
// original, edited and modified lists are read by the same result column index. The row is found
// by the original values of its primary key, or else by the original values of its other
// comparable columns. It throws DB_E_CANTLOCATEROW when no row was changed.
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
    // Column lists and keys are cached by table name only when the catalogue returned columns, so
    // a failed lookup is tried again on the next call.
    auto cached = d_->tables.constFind(table);
    if (cached == d_->tables.constEnd()) {
        Impl::TableInfo info{d_->db.record(table), QSqlIndex()};
        if (!info.columns.isEmpty()) {
            info.key = d_->db.primaryIndex(table);
            cached = d_->tables.insert(table, info);
        }
    }
    const QSqlRecord columns = cached == d_->tables.constEnd() ? QSqlRecord() : cached->columns;
    if (columns.isEmpty()) {
        // Qt answers a failed catalogue call with no columns: a lost link is no missing table.
        if (d_->odbc() && dbdetail::ConnectionDead(dbdetail::HandleOf(driver->handle())))
            dbdetail::FailConnect(QStringLiteral("The connection to the database server is lost"));
        throw EDatabaseError(noTable);
    }
    // Maps a result column name to the table's own spelling, ignoring case; returns empty for a
    // result column the table does not have, such as an alias or expression.
    auto tableColumn = [&](const QString& name) -> QString {
        for (int i = 0; i < columns.count(); ++i)
            if (columns.fieldName(i).compare(name, Qt::CaseInsensitive) == 0)
                return columns.fieldName(i);
        return QString();
    };
    // Returns -1 when the key column is not among the result's columns, which turns off the search
    // by key below.
    auto resultIndex = [&](const QString& name) -> int {
        for (int i = 0; i < names.size(); ++i)
            if (names[i].compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    };
    // Quoting goes through the driver, so each backend gets its own identifier quotes.
    auto quoted = [&](const QString& column) {
        return driver->escapeIdentifier(column, QSqlDriver::FieldName);
    };

    QStringList sets;
    QList<QVariant> values;
    for (int i = 0; i < names.size(); ++i) {
        if (!modified.value(i))
            continue;
        const QString column = tableColumn(names[i]);
        // A modified column with no counterpart in the table cannot be written, so the whole
        // update is refused before anything runs.
        if (column.isEmpty())
            throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(names[i]));
        dbdetail::RefuseNul(edited[i], QStringLiteral("column ") + column);
        sets.append(quoted(column) + QStringLiteral("=?"));
        values.append(edited[i]);
    }
    // With nothing modified, no statement runs and no row is looked for.
    if (sets.isEmpty())
        return;

    // The row is found by its primary key, or else by every value it was read with.
    QStringList where;
    QList<QVariant> keyValues;
    const QSqlIndex key = cached->key;
    // Every key column must be in the result with a non-NULL original value; one missing or NULL
    // key part sends the search to the fallback below.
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
        // Byte arrays and doubles are left out of the fallback condition. NULL originals use IS
        // NULL, because "=?" with NULL matches no row.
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
        // A row with no usable column at all cannot be located.
        if (where.isEmpty())
            throw EDatabaseError(noTable);
    }
    const QString tableName = driver->escapeIdentifier(table, QSqlDriver::TableName);
    const QString condition = where.join(QStringLiteral(" AND "));
    // Without a key, the condition may match several identical rows. For example, two rows read as
    // (1,'a') give n = 2, and the update is refused rather than changing both.
    if (!byKey) {
        const dbdetail::ResultSet count =
            Run(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(tableName, condition),
                keyValues, true);
        const qint64 n = count.rows.isEmpty() ? 0 : dbdetail::AsLargeInt(count.rows[0].value(0));
        if (n > 1)
            throw EDatabaseError(
                QStringLiteral("Insufficient key column information for updating or refreshing."));
    }
    // The bound values follow the order of the "?" marks in the text: the SET values first, then
    // the WHERE values.
    const dbdetail::ResultSet done =
        Run(QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                .arg(tableName, sets.join(QLatin1Char(',')), condition),
            values + keyValues, false);
    // Zero rows means no row still holds the values it was read with, because it was changed or
    // deleted since.
    if (done.rowsAffected == 0)
        throw EOleException(QStringLiteral("Row cannot be located for updating. Some values may "
                                           "have been changed since it was last read."),
                            DB_E_CANTLOCATEROW);
}

} // namespace platform
