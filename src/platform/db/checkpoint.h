#pragma once
// When the write-ahead log of a SQLite connection is copied back into the database file.
// SQLite's own automatic checkpoint runs inside the commit that fills the log to 1000
// pages, and that commit's caller (a clock-in) waits for the copy and its sync; on a quiet
// venue it would leave a day of punches in the log alone. Here a commit only notes what it
// left in the log, and the copy runs when the event loop of the thread that opened the
// connection is about to wait for its next event (between two swipes): once the log holds
// kIdleFrames, or holds commits and the last copy is older than the connection's copyAfter.
// A log that reaches kInlineFrames all the same (a thread whose loop never waits) is copied
// at once, as SQLite would. The copy is passive: it never waits for another station, and
// what it cannot copy now a later one does.
//
// The same idle moments, and a tick that wakes the loop now and then, also let the
// connection look at its files (idle work of the connection's own, given in).

#include <QElapsedTimer>

#include <functional>
#include <memory>

struct sqlite3;

namespace platform::dbdetail {

class IdleCheckpoint {
public:
    static constexpr int kIdleFrames = 1000;
    static constexpr int kInlineFrames = 4000;
    // How often a waiting loop is woken for the idle work.
    static constexpr int kTickMs = 2000;

    // Takes over the connection's log hook (SQLite's automatic checkpoint with it). idle runs
    // on the opening thread when its loop is about to wait after a commit or a tick; it
    // returns false when it could not do its work now (the connection busy on another
    // thread), and is asked again at the next tick.
    IdleCheckpoint(sqlite3* db, int copyAfterMs, std::function<bool()> idle);
    // Before the connection closes: gives the hook back, drops what is still asked for.
    ~IdleCheckpoint();
    IdleCheckpoint(const IdleCheckpoint&) = delete;
    IdleCheckpoint& operator=(const IdleCheckpoint&) = delete;

    // Whether the log holds commits of this connection that are due to be copied.
    bool Due() const;
    // Copies the log passively into the database file; notes what is left.
    void Copy();

private:
    struct State;
    static int onCommit(void* state, sqlite3* db, const char* name, int frames);
    std::shared_ptr<State> state_;
};

} // namespace platform::dbdetail
