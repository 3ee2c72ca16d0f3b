#pragma once
// When the write-ahead log of a SQLite connection is copied back into the database file.
// SQLite's own automatic checkpoint runs inside the commit that fills the log to 1000
// pages, and that commit's caller (a clock-in) waits for the copy and its sync. Here the
// commit only asks, and the copy runs when the event loop of the committing thread next
// waits for an event: between two swipes. A log that reaches kInlineFrames all the same
// (a thread whose loop never waits) is copied at once, as SQLite would.

#include <memory>

struct sqlite3;

namespace platform::dbdetail {

class IdleCheckpoint {
public:
    static constexpr int kIdleFrames = 1000;
    static constexpr int kInlineFrames = 4000;

    // Takes over the connection's log hook (SQLite's automatic checkpoint with it).
    explicit IdleCheckpoint(sqlite3* db);
    // Before the connection closes: gives the hook back, drops a checkpoint still asked for.
    ~IdleCheckpoint();
    IdleCheckpoint(const IdleCheckpoint&) = delete;
    IdleCheckpoint& operator=(const IdleCheckpoint&) = delete;

private:
    struct State;
    static int onCommit(void* state, sqlite3* db, const char* name, int frames);
    std::shared_ptr<State> state_;
};

} // namespace platform::dbdetail
