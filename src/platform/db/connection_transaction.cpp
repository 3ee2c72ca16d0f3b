// Transactions of a connection: BEGIN IMMEDIATE on SQLite, the driver's on ODBC.
#include "platform/db/connection_impl.h"
#include "platform/db/detail.h"

#include <utility>

namespace platform {

// Raised by every transaction call except RollbackTrans while the transaction is dead; only the
// owner's rollback clears it.
void TADOConnection::Impl::failReleased() {
    throw EOleException(QStringLiteral("The database's files were deleted or replaced under the "
                                       "station; the transaction was rolled back"),
                        EOleException::E_FAIL_CODE);
}

void TADOConnection::BeginTrans() {
    std::lock_guard lock(d_->mutex);
    // Checked before Open, so a connection released inside a transaction does not reopen halfway
    // through its owner's work.
    if (d_->releasedInTransaction)
        Impl::failReleased();
    if (!d_->connected)
        Open();
    if (d_->inTransaction)
        throw EDatabaseError(QStringLiteral("A transaction is already active"));
    if (d_->odbc()) {
        if (!d_->db.transaction())
            d_->fail(d_->db.lastError(), nullptr);
    } else {
        // IMMEDIATE takes the write lock at once, so two counters never deadlock.
        Run(QStringLiteral("BEGIN IMMEDIATE"), {}, false);
    }
    // Set only after the begin succeeded, so a failed begin leaves nothing to commit.
    d_->inTransaction = true;
}

void TADOConnection::CommitTrans() {
    std::lock_guard lock(d_->mutex);
    if (d_->releasedInTransaction)
        Impl::failReleased();
    if (!d_->connected || !d_->inTransaction)
        throw EDatabaseError(QStringLiteral("No transaction is active"));
    if (d_->odbc()) {
        if (!d_->db.commit())
            d_->fail(d_->db.lastError(), nullptr);
    } else {
        Run(QStringLiteral("COMMIT"), {}, false);
    }
    // Cleared only after a successful commit, so a commit that raises leaves the transaction for
    // the owner's RollbackTrans.
    d_->inTransaction = false;
}

void TADOConnection::RollbackTrans() {
    std::lock_guard lock(d_->mutex);
    // The exchange clears the mark, so InTransaction() turns false without a statement being run.
    if (std::exchange(d_->releasedInTransaction, false))
        return; // rolled back when its connection was closed
    if (!d_->connected || !d_->inTransaction)
        throw EDatabaseError(QStringLiteral("No transaction is active"));
    // Cleared before the rollback runs, so a rollback that raises still leaves no transaction
    // recorded.
    d_->inTransaction = false;
    if (d_->odbc()) {
        if (!d_->db.rollback())
            d_->fail(d_->db.lastError(), nullptr);
    } else {
        Run(QStringLiteral("ROLLBACK"), {}, false);
    }
}

bool TADOConnection::InTransaction() const {
    std::lock_guard lock(d_->mutex);
    return d_->inTransaction || d_->releasedInTransaction;
}

} // namespace platform
