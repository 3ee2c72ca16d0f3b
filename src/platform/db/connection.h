#pragma once
// The database connection in place of the platform's ADO connection. A connection
// string of the SQL Server provider selects, through the layer's settings, either a
// SQLite file named after its catalog or SQL Server through ODBC.

#include "platform/db/settings.h"
#include "platform/errors.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace platform {

// A dataset error of the platform's data-access classes (missing field, wrong state).
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// OLE DB codes the layer raises besides E_FAIL (connection-level failures).
constexpr uint32_t DB_E_ERRORSINCOMMAND = 0x80040E14u;    // syntax, missing object
constexpr uint32_t DB_E_INTEGRITYVIOLATION = 0x80040E2Fu; // constraint
constexpr uint32_t DB_E_ABORTLIMITREACHED = 0x80040E31u;  // timeout, lock wait
constexpr uint32_t DB_E_CANCELED = 0x80040E4Eu;           // interrupted
constexpr uint32_t DB_E_PARAMNOTOPTIONAL = 0x80040E10u;   // a placeholder without parameter
constexpr uint32_t DB_E_CANTLOCATEROW = 0x80040E38u;      // Post found no row
constexpr uint32_t DB_E_CANTCONVERTVALUE = 0x80040E07u;   // a value the statement cannot carry

enum class SqlDialect { MsSql, Sqlite };

namespace dbdetail {
struct ResultSet;
}

class TADOConnection : public QObject {
public:
    explicit TADOConnection(QObject* owner = nullptr);
    ~TADOConnection() override;

    QString ConnectionString() const;
    // Raises EDatabaseError while connected, as the platform does.
    void SetConnectionString(const QString& text);
    bool LoginPrompt() const;
    void SetLoginPrompt(bool value); // kept; no prompt is ever shown

    bool Connected() const;
    // True connects (EOleException E_FAIL on failure); false drops the connection.
    void SetConnected(bool value);
    void Open();
    void Close(); // rolls back an open transaction

    void BeginTrans();
    void CommitTrans();
    void RollbackTrans();
    bool InTransaction() const;

    // Runs a statement without result; returns the rows it changed. Connects first when
    // closed. The text is sent as it stands (no parameters).
    int Execute(const QString& sql);

    // The SQL dialect of the data source: SQLite for the SQLite backend, the setting
    // odbcDialect for ODBC. Taken from the current settings while not connected.
    SqlDialect Dialect() const;

    // Runs a script of several statements (schema, demo data). Not for the station's
    // own statements.
    void ExecuteScript(const QString& script);

    // The sqlite3 handle of a connected SQLite backend, else null: for tools and tests that
    // watch what the connection does (hooks, statement counters).
    void* SqliteHandle() const;

private:
    friend class TADOQuery;
    friend class TADOCommand;
    struct Impl;

    // Runs sql (with "?" markers) with the values bound in order; the rows of its
    // result (wantRows: of the first result set of a batch) are materialised.
    dbdetail::ResultSet Run(const QString& sql, const QList<QVariant>& values, bool wantRows);
    // Writes the modified columns of one row of table back, found by its key.
    void UpdateRow(const QString& table, const QStringList& names, const QList<QVariant>& original,
                   const QList<QVariant>& edited, const QList<bool>& modified);

    std::unique_ptr<Impl> d_;
};

// The SQL text for the connection's dialect: the SQL Server text, or the SQLite text
// when the connection speaks SQLite and one is given.
QString PickSql(const TADOConnection& connection, const QString& mssql,
                const QString& sqlite = QString());

// A statement in both dialects, kept side by side where a unit lists its texts.
struct DialectSql {
    QString mssql;
    QString sqlite = {}; // empty: the SQL Server text runs on SQLite as it stands
    QString For(const TADOConnection& connection) const {
        return PickSql(connection, mssql, sqlite);
    }
};

// Creates a SQLite database file (or opens an existing one) and runs the script on it.
// For tools and tests; the station itself never creates a table.
void CreateSqliteDatabase(const QString& file, const QString& script);

// The SQLite file that a catalog name opens under the given settings.
QString SqliteFileFor(const DbSettings& settings, const QString& catalog);

} // namespace platform
