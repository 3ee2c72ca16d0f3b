#pragma once
// Counts the commits of a SQLite connection while it lives (a commit hook: every commit there
// is one sync in WAL mode).

#include "platform/db/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace testsupport {

class CommitCounter {
public:
    explicit CommitCounter(platform::TADOConnection& connection)
        : db_(static_cast<sqlite3*>(connection.SqliteHandle())) {
        EXPECT_NE(db_, nullptr);
        sqlite3_commit_hook(db_, &CommitCounter::onCommit, this);
    }
    ~CommitCounter() { sqlite3_commit_hook(db_, nullptr, nullptr); }
    CommitCounter(const CommitCounter&) = delete;
    CommitCounter& operator=(const CommitCounter&) = delete;

    int commits() const { return commits_; }

private:
    static int onCommit(void* self) {
        ++static_cast<CommitCounter*>(self)->commits_;
        return 0;
    }
    sqlite3* db_;
    int commits_ = 0;
};

} // namespace testsupport
