#pragma once
// Inside the connection: its state and the helpers its files share.

#include "platform/db/checkpoint.h"
#include "platform/db/connection.h"
#include "platform/db/detail.h"
#include "platform/db/sqltext.h"
#include "platform/db/statements.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlIndex>
#include <QSqlRecord>
#include <QSqlResult>
#include <QString>

#include <memory>
#include <mutex>

namespace platform::dbdetail {

inline const QString kSqliteDriver = QStringLiteral("QSQLITE");
inline const QString kOdbcDriver = QStringLiteral("QODBC");

bool IsOdbc(const DbSettings& s);
SqlDialect DialectOf(const DbSettings& s);

// A pointer-sized handle held by a QVariant (the drivers' handle() values).
void* HandleOf(const QVariant& v);

[[noreturn]] void FailConnect(const QString& message);

// True when the ODBC driver reports the link to the server lost. Asked after a failure
// only: it clears the connection's diagnostics.
bool ConnectionDead(void* dbc);

} // namespace platform::dbdetail

namespace platform {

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
    // The columns and the primary key of each table a row was written back to, as read
    // from the catalogue once per connection (a station never alters its tables).
    struct TableInfo {
        QSqlRecord columns;
        QSqlIndex key;
    };
    QHash<QString, TableInfo> tables;
    // Set by fail() when SQLite reports the file itself gone or unusable.
    mutable bool lost = false;
    // The handle of an open SQLite connection (null on ODBC and while closed), and the
    // statements run on it, kept prepared by their text.
    sqlite3* sqlite = nullptr;
    dbdetail::StatementCache statements;
    std::unique_ptr<dbdetail::IdleCheckpoint> checkpoint;

    QString scrub(QString text) const {
        if (!password.isEmpty())
            text.replace(password, QStringLiteral("********"));
        return text;
    }

    bool odbc() const { return db.isValid() && db.driverName() == dbdetail::kOdbcDriver; }

    QString messageOf(const QSqlError& e) const;
    // Raises the error of a failed statement with its class. result may be null.
    [[noreturn]] void fail(const QSqlError& e, const QSqlResult* result) const;
    // The same for a statement run on the SQLite handle itself: code is SQLite's (0: none),
    // driverText the text that stands when SQLite gives none.
    [[noreturn]] void failSqlite(sqlite3* handle, int code, const QString& driverText) const;
    void ensureDriver(const QString& type);
    void openSqlite(const ConnectionParts& parts);
    void openOdbc(const ConnectionParts& parts);
    // Runs sql (with "?" markers) on the open connection; see TADOConnection::Run.
    dbdetail::ResultSet run(const QString& sql, const QList<QVariant>& values, bool wantRows);
    dbdetail::ResultSet runSqlite(sqlite3* handle, const QString& sql,
                                  const QList<QVariant>& values);
    // Closes the driver's connection, the kept statements first.
    void closeDb();
    // Forgets the connection after a loss: closed, no transaction, nothing cached.
    void drop();
};

} // namespace platform
