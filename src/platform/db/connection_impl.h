#pragma once
// Inside the connection: its state and the helpers its files share.

#include "platform/db/checkpoint.h"
#include "platform/db/connection.h"
#include "platform/db/detail.h"
#include "platform/db/logfiles.h"
#include "platform/db/sqltext.h"
#include "platform/db/statements.h"

#include <QHash>
#include <QMultiHash>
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
    // The open SQLite file, whether it runs in the write-ahead log, and the log files the
    // connection opened with it (see logfiles.h).
    QString file;
    bool wal = false;
    dbdetail::FileId logId;
    dbdetail::FileId indexId;
    QByteArray logPath; // encoded once: looked at before every commit
    QByteArray indexPath;
    // Closed by another connection of this process while inside a transaction: the
    // transaction stays, dead, until its owner rolls it back (InTransaction() true, every
    // statement and the commit fail as a lost connection), rather than the connection
    // reopening halfway through the owner's work.
    bool releasedInTransaction = false;
    [[noreturn]] static void failReleased();
    // The SQLite connections of this process open in the write-ahead log, by file. A
    // connection is in it from its open to its close and keeps its file and log identities
    // unchanged while in it; another one may try_lock its mutex while holding g_openMutex
    // (never lock it: that one may be waiting for g_openMutex itself).
    static std::mutex g_openMutex;
    static QMultiHash<QString, Impl*> g_open;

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

    // Empty while the files at the path are the ones the open SQLite connection holds,
    // else what is no longer so: the database file, and with logs its log files.
    QString splitFromPath(bool logs = true) const;
    // The files at the path are no longer the connection's (why): rolls back, lets the other
    // connections of this process on the same files go, copies what the log holds into the
    // database file the connection has open and empties the log, removes the log files it
    // opened with from the path, says so in the log, and closes. When the copy cannot be made
    // now (another station reads or writes that log), strict leaves the connection open and
    // returns false; otherwise it closes all the same.
    bool letGo(const QString& why, bool strict);
    // Closed, nothing copied, for another connection of this process that lets go of the
    // same files.
    void release();
    // Closes the other connections of this process that opened the same log files. False
    // when one stayed busy on another thread.
    bool releaseOthers();
    // Before opening file: connections of this process still on log files no longer at its
    // path let go; then waits while another process is on such files. Raises when that
    // does not end within the busy time-out.
    void waitUntilOpenable(const QString& file);
    // Before a statement: when the files at the path (the database file, and with logs its
    // log files) are no longer the connection's, lets go of them and raises E_FAIL (the
    // next statement opens the path anew).
    void checkFiles(bool logs);
    // Whether another connection of this process is open on the files at path as they are
    // now (then every other process on them holds them too, and no look at their locks is
    // needed). Called under a FolderLock, so that no station removes them meanwhile.
    static bool healthyInProcess(const QString& path);
    // Work while the opening thread's loop is idle: the files' check and the due copy of
    // the log. False when the connection was busy.
    bool idle();
};

} // namespace platform
