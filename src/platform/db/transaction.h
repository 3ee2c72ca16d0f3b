#pragma once
// A write transaction held by a scope: what the scope wrote commits when it says so, and
// rolls back when the scope is left any other way (an exception, an early return).
//
// Scopes nest: on a connection already inside a transaction the scope joins it, and the
// outermost scope alone commits or rolls back. A joined scope left without its Commit
// (an exception that the outer code caught, an early return) leaves its part undone, so the
// whole transaction can no longer commit: the outer Commit rolls back and raises. An inner
// Commit only marks its own part done.
//
// On SQLite the transaction begins IMMEDIATE, so the write lock is taken before the first
// check that decides what to write, and a second station's check waits for this commit.

#include "platform/db/connection.h"

#include <mutex>
#include <unordered_map>

namespace platform {

class TWriteTransaction {
public:
    explicit TWriteTransaction(TADOConnection& connection) : connection_(connection) {
        if (connection.InTransaction()) {
            owner_ = false;
            return;
        }
        connection_.BeginTrans();
        owner_ = true;
        std::lock_guard lock(Registry().mutex);
        Registry().owners[&connection_] = this;
    }
    ~TWriteTransaction() {
        if (owner_) {
            {
                std::lock_guard lock(Registry().mutex);
                auto it = Registry().owners.find(&connection_);
                if (it != Registry().owners.end() && it->second == this)
                    Registry().owners.erase(it);
            }
            if (!done_)
                RollBack();
            return;
        }
        if (done_)
            return;
        // Left without its Commit: the outer scope must not commit the rest alone.
        std::lock_guard lock(Registry().mutex);
        auto it = Registry().owners.find(&connection_);
        if (it != Registry().owners.end()) {
            it->second->rollbackOnly_ = true;
            return;
        }
        // The outer transaction was begun without a scope: nobody would hear of the mark,
        // so it is undone now, and its own commit then finds no transaction and raises.
        RollBack();
    }
    TWriteTransaction(const TWriteTransaction&) = delete;
    TWriteTransaction& operator=(const TWriteTransaction&) = delete;

    // Commits when this scope opened the transaction; a failed commit rolls back on leaving.
    // Raises, after rolling back, when a joined scope was left without its Commit.
    void Commit() {
        if (done_)
            return;
        if (owner_ && rollbackOnly_) {
            done_ = true;
            RollBack();
            throw EDatabaseError(
                QStringLiteral("A part of the transaction was left undone; it was rolled back"));
        }
        if (owner_)
            connection_.CommitTrans();
        done_ = true;
    }

    // Whether this scope opened the transaction (false: it joined an outer one).
    bool Owner() const { return owner_; }

private:
    struct OwnerRegistry {
        std::mutex mutex;
        std::unordered_map<const TADOConnection*, TWriteTransaction*> owners;
    };
    static OwnerRegistry& Registry() {
        static OwnerRegistry registry;
        return registry;
    }
    void RollBack() noexcept {
        try {
            if (connection_.InTransaction())
                connection_.RollbackTrans();
        } catch (...) {
            // A lost connection has dropped the transaction already.
        }
    }

    TADOConnection& connection_;
    bool owner_ = false;
    bool done_ = false;
    bool rollbackOnly_ = false;
};

} // namespace platform
