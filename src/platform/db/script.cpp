// Scripts of several statements, for the schema and demo data of tools and tests.
#include "platform/db/connection_impl.h"
#include "platform/db/detail.h"

#include <QSqlDriver>

#include <sqlite3.h>

namespace platform {

// Runs a script of several statements. On SQLite, the whole text goes to sqlite3_exec. On ODBC,
// the script is cut into statements that are passed one at a time to Run.
void TADOConnection::ExecuteScript(const QString& script) {
    std::lock_guard lock(d_->mutex);
    if (!d_->connected)
        Open();
    // A script may change the tables: what was read or prepared of them goes.
    d_->tables.clear();
    // Prepared statements are dropped along with the table information, since they may refer to
    // tables the script alters.
    d_->statements.clear();
    if (!d_->odbc()) {
        auto* handle = static_cast<sqlite3*>(dbdetail::HandleOf(d_->db.driver()->handle()));
        char* error = nullptr;
        // sqlite3_exec stops at the first failing statement; the statements before it stay
        // applied.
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
        // A quoted run is copied whole up to its closing character. A doubled quote works: 'it''s'
        // is copied as 'it' and then 's'. An unclosed quote takes the rest of the script.
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            qsizetype j = i + 1;
            while (j < script.size() && script[j] != close)
                ++j;
            current += script.mid(i, j + 1 - i);
            i = j + 1;
            continue;
        }
        // A line comment is dropped up to its newline, and the newline itself is kept.
        if (script.mid(i, 2) == QLatin1String("--")) {
            qsizetype j = script.indexOf(QLatin1Char('\n'), i);
            i = j < 0 ? script.size() : j;
            continue;
        }
        // Empty statements such as ";;" run nothing, because flush skips blank text.
        if (c == QLatin1Char(';')) {
            flush();
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    // Text after the last semicolon still runs.
    flush();
}

// Creates or opens a SQLite file and runs a script in it. Errors are thrown with SQLite's message.
// The handle is closed on every path.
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
    // This is reached on success and on a failed open. The handle is null only when SQLite could
    // not allocate one; sqlite3_close accepts null.
    const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw EOleException(message, dbdetail::OleCodeOfSqlite(rc));
}

} // namespace platform
