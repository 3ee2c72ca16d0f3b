#pragma once
// What an identification costs underneath: the statements it sends, the time they take
// inside SQLite, its commits and its syncs; and a floor to set it against, the same
// statements replayed through bare SQLite on the same file.
//
// Every SQLite connection the process opens (the station's, its counters', the server
// clock's) gets a profile trace and a commit hook on opening (sqlite3_auto_extension), and
// the process's fsync and fdatasync are counted on their way to the kernel. Header-only;
// include it in one translation unit.

#include "platform/db/detail.h"

#include <QElapsedTimer>
#include <QString>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace bench {

inline std::atomic<long> g_syncs{0};

} // namespace bench

// The process's own definitions come before the C library's, for SQLite's calls too.
extern "C" int fsync(int fd) {
    bench::g_syncs.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}
extern "C" int fdatasync(int fd) {
    bench::g_syncs.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

namespace bench {

// What the statements of the station did while recording.
struct Recording {
    std::vector<std::string> statements; // as run, parameters filled in
    long long sqliteNs = 0;              // inside SQLite, every connection
    int commits = 0;
};

class Probe {
public:
    // Before the first connection opens.
    static void Install() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&onOpen)); }

    static void Start() {
        current() = Recording();
        recording() = true;
    }
    static Recording Stop() {
        recording() = false;
        return current();
    }

private:
    static bool& recording() {
        static bool on = false;
        return on;
    }
    static Recording& current() {
        static Recording r;
        return r;
    }
    static int onProfile(unsigned, void*, void* statement, void* ns) {
        if (!recording())
            return 0;
        current().sqliteNs += *static_cast<sqlite3_int64*>(ns);
        if (char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement))) {
            current().statements.emplace_back(sql);
            sqlite3_free(sql);
        }
        return 0;
    }
    static int onCommit(void*) {
        if (recording())
            ++current().commits;
        return 0;
    }
    static int onOpen(sqlite3* db, const char**, const sqlite3_api_routines*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &Probe::onProfile, nullptr);
        sqlite3_commit_hook(db, &Probe::onCommit, nullptr);
        return SQLITE_OK;
    }
};

// A bare SQLite connection on the station's file, as the station's are set: the same
// journal (the file's), synchronous=FULL, the busy time-out, the SQL Server functions the
// statements call.
class Floor {
public:
    explicit Floor(const QString& file) {
        if (sqlite3_open_v2(file.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error("floor: cannot open the file");
        sqlite3_busy_timeout(db_, 5000);
        sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
        platform::dbdetail::RegisterSqliteFunctions(db_);
    }
    ~Floor() { sqlite3_close(db_); }
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    // Runs the statements one by one, each to its last row; returns nanoseconds. A statement
    // that fails on the replay (a row already there) costs what it costs and is passed.
    long long Replay(const std::vector<std::string>& statements) {
        QElapsedTimer timer;
        timer.start();
        for (const std::string& sql : statements)
            sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
        if (!sqlite3_get_autocommit(db_))
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return timer.nsecsElapsed();
    }

private:
    sqlite3* db_ = nullptr;
};

// The p-th percentile (0..100) of samples, nearest rank.
inline double Percentile(std::vector<double> samples, double p) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const auto rank =
        static_cast<size_t>(p / 100.0 * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(rank, samples.size() - 1)];
}

} // namespace bench
