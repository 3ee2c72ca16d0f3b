#pragma once
// The prepared statements of one SQLite connection, kept by their text: a text run again
// is bound and stepped, not parsed and planned again. Every statement is finalized before
// its connection closes (sqlite3_close refuses a handle with statements left).

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <list>

struct sqlite3;
struct sqlite3_stmt;

namespace platform::dbdetail {

class StatementCache {
public:
    // What a statement's columns are, read once per compilation of the statement.
    struct Columns {
        QStringList names;
        // 1 = DATE, 2 = DATETIME by the declared type, else 0.
        QList<int> dateKinds;
    };

    // A statement taken for one run; given back (reset, bindings cleared) when it ends.
    class Lease {
    public:
        Lease(StatementCache& cache, sqlite3_stmt* statement, void* entry)
            : cache_(&cache), statement_(statement), entry_(entry) {}
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        sqlite3_stmt* get() const { return statement_; }
        // The statement's columns as compiled now.
        const Columns& columns();

    private:
        StatementCache* cache_;
        sqlite3_stmt* statement_;
        void* entry_; // null: a statement of its own, finalized at the end
        Columns own_;
    };

    explicit StatementCache(int capacity = 128) : capacity_(capacity) {}
    ~StatementCache() { clear(); }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // Prepares the one statement of text on db, or takes the one kept for it. On failure
    // returns SQLite's code and leaves statement null; more than one statement in the text
    // is SQLITE_MISUSE with trailing set. A text without a statement gives SQLITE_OK and a
    // null statement.
    int take(sqlite3* db, const QString& text, sqlite3_stmt*& statement, void*& entry,
             bool& trailing);

    // Finalizes every statement kept (before the connection closes or drops).
    void clear();
    int size() const { return static_cast<int>(lru_.size()); }

private:
    struct Entry {
        QString text;
        sqlite3_stmt* statement = nullptr;
        bool busy = false;
        int compiled = -1; // the recompilation count the columns were read at
        Columns columns;
    };
    void giveBack(sqlite3_stmt* statement, void* entry);
    static void readColumns(sqlite3_stmt* statement, Columns& out);

    int capacity_;
    sqlite3* db_ = nullptr;
    std::list<Entry> lru_; // most recently used first
    QHash<QString, std::list<Entry>::iterator> byText_;
};

} // namespace platform::dbdetail
