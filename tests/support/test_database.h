#pragma once
// A fresh database per test, made from the schema in db/, with a connected connection
// and a short way to fill rows. The layer's settings point at it while it lives.

#include "platform/db/db.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>
#include <ostream>

namespace testsupport {

enum class DbBackend {
    Sqlite,     // the SQLite backend
    OdbcSqlite, // the ODBC backend, on the SQLite ODBC driver
};

// A parameterised test's name and failure say which backend, not its bytes.
inline void PrintTo(DbBackend backend, std::ostream* os) {
    *os << (backend == DbBackend::Sqlite ? "Sqlite" : "OdbcSqlite");
}

using Row = QList<QPair<QString, QVariant>>;

class TestDatabase {
public:
    explicit TestDatabase(DbBackend backend = DbBackend::Sqlite,
                          const QString& catalog = QStringLiteral("DAZuz"),
                          const QString& schema = QStringLiteral("db/schema.sql"));
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // The connection string the station would build for this database.
    QString connectionString() const;
    // Connected to the database.
    platform::TADOConnection& connection() { return *connection_; }
    // Another connection to the same database, not yet connected.
    std::unique_ptr<platform::TADOConnection> newConnection() const;

    QString file() const { return file_; }
    QString folder() const { return dir_.path(); }
    const platform::DbSettings& settings() const { return settings_; }

    // Turns the file to the rollback journal, for a test whose provocation needs its locks
    // (a reader that blocks a commit, a header overwritten under the connection). Every
    // other connection to the file must be closed; the setting stays for later opens.
    void useRollbackJournal();

    // db.insert("RS_DangAn", {{"DA_ID", 1}, {"DA_XingMing", "张三"}})
    void insert(const QString& table, const Row& values);
    void exec(const QString& sql);
    // First column of the first row (invalid when there is none).
    QVariant scalar(const QString& sql);

    static QString sourcePath(const QString& relative);
    static QString readSource(const QString& relative);

private:
    QTemporaryDir dir_;
    platform::DbSettings previous_;
    platform::DbSettings settings_;
    QString catalog_;
    QString file_;
    std::unique_ptr<platform::TADOConnection> connection_;
};

} // namespace testsupport
