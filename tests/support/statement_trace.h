#pragma once
// Every statement a SQLite connection of the layer finishes while this lives, handed to a
// function (SQLite's profile trace): what the tests count or collect of what the station sends.

#include "platform/db/connection.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace testsupport {

class StatementTrace {
public:
    StatementTrace(platform::TADOConnection& connection,
                   std::function<void(sqlite3_stmt*)> onStatement)
        : db_(static_cast<sqlite3*>(connection.SqliteHandle())),
          onStatement_(std::move(onStatement)) {
        EXPECT_NE(db_, nullptr);
        sqlite3_trace_v2(db_, SQLITE_TRACE_PROFILE, &StatementTrace::onProfile, this);
    }
    ~StatementTrace() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    StatementTrace(const StatementTrace&) = delete;
    StatementTrace& operator=(const StatementTrace&) = delete;

private:
    static int onProfile(unsigned, void* self, void* statement, void*) {
        static_cast<StatementTrace*>(self)->onStatement_(static_cast<sqlite3_stmt*>(statement));
        return 0;
    }
    sqlite3* db_;
    std::function<void(sqlite3_stmt*)> onStatement_;
};

} // namespace testsupport
