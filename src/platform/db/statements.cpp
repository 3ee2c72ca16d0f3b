#include "platform/db/statements.h"

#include <sqlite3.h>

namespace platform::dbdetail {

namespace {

bool containsNoCase(const char* text, const char* word) {
    for (; *text; ++text) {
        int i = 0;
        while (word[i] && text[i] && (text[i] & ~0x20) == word[i])
            ++i;
        if (!word[i])
            return true;
    }
    return false;
}

bool blank(const QChar* from, const QChar* to) {
    for (; from < to; ++from)
        if (!from->isSpace())
            return false;
    return true;
}

} // namespace

StatementCache::Lease::~Lease() {
    if (statement_)
        cache_->giveBack(statement_, entry_);
}

const StatementCache::Columns& StatementCache::Lease::columns() {
    if (!entry_) {
        readColumns(statement_, own_);
        return own_;
    }
    auto& e = *static_cast<Entry*>(entry_);
    // A schema change recompiles the statement, and its columns may have changed with it.
    const int compiled = sqlite3_stmt_status(statement_, SQLITE_STMTSTATUS_REPREPARE, 0);
    if (e.compiled != compiled) {
        readColumns(statement_, e.columns);
        e.compiled = compiled;
    }
    return e.columns;
}

void StatementCache::readColumns(sqlite3_stmt* statement, Columns& out) {
    const int n = sqlite3_column_count(statement);
    out.names.clear();
    out.dateKinds.clear();
    out.names.reserve(n);
    out.dateKinds.reserve(n);
    for (int i = 0; i < n; ++i) {
        out.names.append(
            QString::fromUtf8(sqlite3_column_name(statement, i)).remove(QLatin1Char('"')));
        // The canonical text of a DATE or DATETIME column reads as a date or a date-time,
        // as the server's typed columns read.
        const char* decl = sqlite3_column_decltype(statement, i);
        int kind = 0;
        if (decl && (containsNoCase(decl, "DATETIME") || containsNoCase(decl, "TIMESTAMP")))
            kind = 2;
        else if (decl && containsNoCase(decl, "DATE"))
            kind = 1;
        out.dateKinds.append(kind);
    }
}

int StatementCache::take(sqlite3* db, const QString& text, sqlite3_stmt*& statement, void*& entry,
                         bool& trailing) {
    statement = nullptr;
    entry = nullptr;
    trailing = false;
    if (db != db_) {
        clear();
        db_ = db;
    }
    const auto found = byText_.constFind(text);
    if (found != byText_.constEnd() && !(*found)->busy) {
        const auto it = *found;
        lru_.splice(lru_.begin(), lru_, it);
        it->busy = true;
        statement = it->statement;
        entry = &*it;
        return SQLITE_OK;
    }
    const void* tail = nullptr;
    // The length counts the closing NUL that QString keeps: SQLite copies nothing then.
    const int rc = sqlite3_prepare16_v3(db, text.constData(),
                                        static_cast<int>((text.size() + 1) * sizeof(QChar)),
                                        SQLITE_PREPARE_PERSISTENT, &statement, &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        statement = nullptr;
        return rc;
    }
    if (tail && !blank(static_cast<const QChar*>(tail), text.constData() + text.size())) {
        sqlite3_finalize(statement);
        statement = nullptr;
        trailing = true;
        return SQLITE_MISUSE;
    }
    // The same text already running (a statement run from inside another) gets one of its own.
    if (!statement || found != byText_.constEnd())
        return SQLITE_OK;
    lru_.push_front(Entry{text, statement, true, -1, {}});
    byText_.insert(text, lru_.begin());
    entry = &lru_.front();
    // The least recently used go, unless running.
    auto it = lru_.end();
    while (static_cast<int>(lru_.size()) > capacity_ && it != lru_.begin()) {
        --it;
        if (it->busy)
            continue;
        sqlite3_finalize(it->statement);
        byText_.remove(it->text);
        it = lru_.erase(it);
    }
    return SQLITE_OK;
}

void StatementCache::giveBack(sqlite3_stmt* statement, void* entry) {
    // Reset ends the statement's read, so that no lock or snapshot stays with it.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (!entry) {
        sqlite3_finalize(statement);
        return;
    }
    static_cast<Entry*>(entry)->busy = false;
}

void StatementCache::clear() {
    for (Entry& e : lru_)
        sqlite3_finalize(e.statement);
    lru_.clear();
    byText_.clear();
    db_ = nullptr;
}

} // namespace platform::dbdetail
