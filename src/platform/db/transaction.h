#pragma once
// A write transaction held by a scope: what the scope wrote commits when it says so, and
// rolls back when the scope is left any other way (an exception, an early return).
//
// Scopes nest: on a connection already inside a transaction the scope joins it, and the
// outermost scope alone commits or rolls back. An exception leaving an inner scope reaches
// the outer one and undoes the whole; an inner Commit only marks its own part done.
//
// On SQLite the transaction begins IMMEDIATE, so the write lock is taken before the first
// check that decides what to write, and a second station's check waits for this commit.

#include "platform/db/connection.h"

namespace platform {

class TWriteTransaction {
public:
    explicit TWriteTransaction(TADOConnection& connection)
        : connection_(connection), owner_(!connection.InTransaction()) {
        if (owner_)
            connection_.BeginTrans();
    }
    ~TWriteTransaction() {
        if (!owner_ || done_)
            return;
        try {
            if (connection_.InTransaction())
                connection_.RollbackTrans();
        } catch (...) {
            // A lost connection has dropped the transaction already.
        }
    }
    TWriteTransaction(const TWriteTransaction&) = delete;
    TWriteTransaction& operator=(const TWriteTransaction&) = delete;

    // Commits when this scope opened the transaction; a failed commit rolls back on leaving.
    void Commit() {
        if (done_)
            return;
        if (owner_)
            connection_.CommitTrans();
        done_ = true;
    }

    // Whether this scope opened the transaction (false: it joined an outer one).
    bool Owner() const { return owner_; }

private:
    TADOConnection& connection_;
    bool owner_;
    bool done_ = false;
};

} // namespace platform
