#pragma once
// What an identification costs underneath, and a floor to set it against.
//
// The probe: every SQLite connection the process opens gets a profile trace and a commit
// hook on opening (sqlite3_auto_extension). The values bound to statements, the copies of
// the write-ahead log into the file (checkpoints) and the process's fsync and fdatasync are
// seen on their way into SQLite or the kernel: this executable's definitions of those
// functions come before the libraries' and hand each call on (dlsym RTLD_NEXT). While it
// records, the probe keeps every statement run on the watched file, with its connection,
// its text as prepared and its values, every checkpoint and every connection closed.
//
// The floor: those statements replayed through bare SQLite on a copy of the file, each
// text prepared once per connection and bound, each station connection played by a
// connection of its own, in the order the station ran them (so its transactions are the
// station's: BEGIN IMMEDIATE ... COMMIT as the station sent them), with the station's
// journal mode, synchronous setting, cache size and checkpoint policy, and the station's
// checkpoints run where the station ran them.
//
// Header-only; include it in one translation unit.

#include "bench_app.h"

#include "platform/db/detail.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace bench {

inline std::atomic<long> g_syncs{0};
inline std::atomic<long> g_checkpointSyncs{0};
// Set by the benchmark while the station's loop runs between identifications; checkpoints
// run then outside an event (the loop about to wait) are added to g_loopCheckpointNs.
inline std::atomic<bool> g_settling{false};
inline std::atomic<long long> g_loopCheckpointNs{0};
inline thread_local bool t_inCheckpoint = false;

inline long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

template <typename F> F Real(const char* name) {
    void* f = ::dlsym(RTLD_NEXT, name);
    if (!f)
        throw std::runtime_error(std::string("no ") + name + " behind the probe");
    return reinterpret_cast<F>(f);
}

// A value bound to a statement, kept as it was bound.
struct Bound {
    enum Kind { Null, Int, Int64, Double, Text, Text16, Blob } kind = Null;
    sqlite3_int64 i = 0;
    double d = 0;
    std::string bytes;
};

struct Event {
    enum Kind { Statement, Checkpoint, Close } kind = Statement;
    sqlite3* db = nullptr;
    std::string sql; // the statement's text as prepared; the schema of a checkpoint
    std::vector<Bound> values;
    int mode = 0; // of a checkpoint
};

// What the station did while recording.
struct Recording {
    std::vector<Event> events;
    long long sqliteNs = 0;     // inside SQLite's statements on the watched file
    long long probeNs = 0;      // the probe's own bookkeeping inside the station's time
    long long checkpointNs = 0; // the station's checkpoints of the watched file
    int statements = 0;
    int commits = 0;
    int checkpoints = 0;
    int unbound = 0; // statements with placeholders the probe saw no value for
};

class Probe {
public:
    // Before the first connection opens.
    static void Install() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&onOpen)); }
    // The database file whose statements are recorded.
    static void Watch(const QString& file) {
        std::lock_guard lock(s().mutex);
        s().watched = QFileInfo(file).canonicalFilePath().toStdString();
        s().files.clear();
    }

    static void Start() {
        std::lock_guard lock(s().mutex);
        s().rec = Recording();
        s().bound.clear();
        s().on.store(true, std::memory_order_relaxed);
    }
    static Recording Stop() {
        std::lock_guard lock(s().mutex);
        s().on.store(false, std::memory_order_relaxed);
        return std::move(s().rec);
    }
    static bool On() { return s().on.load(std::memory_order_relaxed); }

    // From the interposed functions below.
    static void Bind(sqlite3_stmt* stmt, int index, Bound value) {
        const long long t0 = NowNs();
        std::lock_guard lock(s().mutex);
        if (!s().on.load(std::memory_order_relaxed) || index < 1)
            return;
        std::vector<Bound>& values = s().bound[stmt];
        if (values.size() < static_cast<size_t>(index))
            values.resize(static_cast<size_t>(index));
        values[static_cast<size_t>(index) - 1] = std::move(value);
        s().rec.probeNs += NowNs() - t0;
    }
    static void ClearBindings(sqlite3_stmt* stmt) {
        std::lock_guard lock(s().mutex);
        if (!s().bound.empty())
            s().bound.erase(stmt);
    }
    static void Checkpointed(sqlite3* db, const char* schema, int mode, long long ns) {
        std::lock_guard lock(s().mutex);
        if (!s().on.load(std::memory_order_relaxed) || !watchedLocked(db))
            return;
        Event e;
        e.kind = Event::Checkpoint;
        e.db = db;
        e.sql = schema ? schema : "";
        e.mode = mode;
        s().rec.events.push_back(std::move(e));
        ++s().rec.checkpoints;
        s().rec.checkpointNs += ns;
    }

private:
    struct State {
        std::mutex mutex;
        std::atomic<bool> on{false};
        std::string watched;
        std::unordered_map<std::string, bool> files; // a connection's file -> watched
        std::unordered_map<sqlite3_stmt*, std::vector<Bound>> bound;
        Recording rec;
    };
    static State& s() {
        static State state;
        return state;
    }
    static bool watchedLocked(sqlite3* db) {
        const char* name = sqlite3_db_filename(db, "main");
        if (!name || !*name)
            return false;
        auto [it, fresh] = s().files.try_emplace(name, false);
        if (fresh)
            it->second =
                !s().watched.empty() &&
                QFileInfo(QString::fromUtf8(name)).canonicalFilePath().toStdString() == s().watched;
        return it->second;
    }
    static int onTrace(unsigned type, void*, void* p, void* x) {
        if (!s().on.load(std::memory_order_relaxed))
            return 0;
        const long long t0 = NowNs();
        std::lock_guard lock(s().mutex);
        Recording& r = s().rec;
        if (type == SQLITE_TRACE_CLOSE) {
            auto* db = static_cast<sqlite3*>(p);
            if (watchedLocked(db)) {
                Event e;
                e.kind = Event::Close;
                e.db = db;
                r.events.push_back(std::move(e));
            }
        } else if (type == SQLITE_TRACE_PROFILE) {
            auto* stmt = static_cast<sqlite3_stmt*>(p);
            sqlite3* db = sqlite3_db_handle(stmt);
            if (watchedLocked(db)) {
                r.sqliteNs += *static_cast<sqlite3_int64*>(x);
                ++r.statements;
                Event e;
                e.db = db;
                e.sql = sqlite3_sql(stmt);
                if (const auto found = s().bound.find(stmt); found != s().bound.end())
                    e.values = found->second;
                if (static_cast<size_t>(sqlite3_bind_parameter_count(stmt)) > e.values.size())
                    ++r.unbound;
                r.events.push_back(std::move(e));
            }
        }
        r.probeNs += NowNs() - t0;
        return 0;
    }
    static int onCommit(void* db) {
        if (!s().on.load(std::memory_order_relaxed))
            return 0;
        std::lock_guard lock(s().mutex);
        if (watchedLocked(static_cast<sqlite3*>(db)))
            ++s().rec.commits;
        return 0;
    }
    static int onOpen(sqlite3* db, const char**, const sqlite3_api_routines*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE | SQLITE_TRACE_CLOSE, &Probe::onTrace, nullptr);
        sqlite3_commit_hook(db, &Probe::onCommit, db);
        return SQLITE_OK;
    }
};

} // namespace bench

// ---- The process's own definitions, ahead of the C library's and SQLite's ----

extern "C" int fsync(int fd) {
    bench::g_syncs.fetch_add(1, std::memory_order_relaxed);
    if (bench::t_inCheckpoint)
        bench::g_checkpointSyncs.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}
extern "C" int fdatasync(int fd) {
    bench::g_syncs.fetch_add(1, std::memory_order_relaxed);
    if (bench::t_inCheckpoint)
        bench::g_checkpointSyncs.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

#define BENCH_REAL(name) static const auto real = bench::Real<decltype(&name)>(#name)

extern "C" int sqlite3_bind_null(sqlite3_stmt* stmt, int i) {
    BENCH_REAL(sqlite3_bind_null);
    const int rc = real(stmt, i);
    if (rc == SQLITE_OK && bench::Probe::On())
        bench::Probe::Bind(stmt, i, {});
    return rc;
}
extern "C" int sqlite3_bind_int(sqlite3_stmt* stmt, int i, int v) {
    BENCH_REAL(sqlite3_bind_int);
    const int rc = real(stmt, i, v);
    if (rc == SQLITE_OK && bench::Probe::On())
        bench::Probe::Bind(stmt, i, {bench::Bound::Int, v, 0, {}});
    return rc;
}
extern "C" int sqlite3_bind_int64(sqlite3_stmt* stmt, int i, sqlite3_int64 v) {
    BENCH_REAL(sqlite3_bind_int64);
    const int rc = real(stmt, i, v);
    if (rc == SQLITE_OK && bench::Probe::On())
        bench::Probe::Bind(stmt, i, {bench::Bound::Int64, v, 0, {}});
    return rc;
}
extern "C" int sqlite3_bind_double(sqlite3_stmt* stmt, int i, double v) {
    BENCH_REAL(sqlite3_bind_double);
    const int rc = real(stmt, i, v);
    if (rc == SQLITE_OK && bench::Probe::On())
        bench::Probe::Bind(stmt, i, {bench::Bound::Double, 0, v, {}});
    return rc;
}
extern "C" int sqlite3_bind_text(sqlite3_stmt* stmt, int i, const char* v, int n,
                                 void (*destructor)(void*)) {
    BENCH_REAL(sqlite3_bind_text);
    const bool on = bench::Probe::On() && v;
    // Copied first: a destructor may free the text once SQLite has taken it.
    std::string copy =
        on ? (n < 0 ? std::string(v) : std::string(v, static_cast<size_t>(n))) : std::string();
    const int rc = real(stmt, i, v, n, destructor);
    if (rc == SQLITE_OK && bench::Probe::On())
        bench::Probe::Bind(
            stmt, i, v ? bench::Bound{bench::Bound::Text, 0, 0, std::move(copy)} : bench::Bound{});
    return rc;
}
extern "C" int sqlite3_bind_text16(sqlite3_stmt* stmt, int i, const void* v, int n,
                                   void (*destructor)(void*)) {
    BENCH_REAL(sqlite3_bind_text16);
    std::string copy;
    if (bench::Probe::On() && v) {
        size_t bytes = n >= 0 ? static_cast<size_t>(n) : 0;
        if (n < 0)
            while (static_cast<const char16_t*>(v)[bytes / 2])
                bytes += 2;
        copy.assign(static_cast<const char*>(v), bytes);
    }
    const int rc = real(stmt, i, v, n, destructor);
    if (rc == SQLITE_OK && bench::Probe::On())
        bench::Probe::Bind(stmt, i,
                           v ? bench::Bound{bench::Bound::Text16, 0, 0, std::move(copy)}
                             : bench::Bound{});
    return rc;
}
extern "C" int sqlite3_bind_blob(sqlite3_stmt* stmt, int i, const void* v, int n,
                                 void (*destructor)(void*)) {
    BENCH_REAL(sqlite3_bind_blob);
    std::string copy;
    if (bench::Probe::On() && v && n > 0)
        copy.assign(static_cast<const char*>(v), static_cast<size_t>(n));
    const int rc = real(stmt, i, v, n, destructor);
    if (rc == SQLITE_OK && bench::Probe::On())
        bench::Probe::Bind(
            stmt, i, v ? bench::Bound{bench::Bound::Blob, 0, 0, std::move(copy)} : bench::Bound{});
    return rc;
}
extern "C" int sqlite3_clear_bindings(sqlite3_stmt* stmt) {
    BENCH_REAL(sqlite3_clear_bindings);
    bench::Probe::ClearBindings(stmt);
    return real(stmt);
}
extern "C" int sqlite3_finalize(sqlite3_stmt* stmt) {
    BENCH_REAL(sqlite3_finalize);
    bench::Probe::ClearBindings(stmt);
    return real(stmt);
}
extern "C" int sqlite3_wal_checkpoint_v2(sqlite3* db, const char* schema, int mode, int* log,
                                         int* copied) {
    BENCH_REAL(sqlite3_wal_checkpoint_v2);
    if (bench::t_inCheckpoint)
        return real(db, schema, mode, log, copied);
    bench::t_inCheckpoint = true;
    const long long t0 = bench::NowNs();
    const int rc = real(db, schema, mode, log, copied);
    const long long ns = bench::NowNs() - t0;
    bench::t_inCheckpoint = false;
    if (bench::g_settling.load(std::memory_order_relaxed) && bench::t_eventDepth == 0)
        bench::g_loopCheckpointNs.fetch_add(ns, std::memory_order_relaxed);
    bench::Probe::Checkpointed(db, schema, mode, ns);
    return rc;
}
extern "C" int sqlite3_wal_checkpoint(sqlite3* db, const char* schema) {
    return sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

#undef BENCH_REAL

namespace bench {

// The floor: see the top of this file.
class Floor {
public:
    // Copies stationFile into copyFile (SQLite's backup, a consistent picture of the file
    // and its log) and opens it as the station's connection `station` is set.
    Floor(const QString& stationFile, sqlite3* station, const QString& copyFile) : file_(copyFile) {
        QFile::remove(copyFile);
        QFile::remove(copyFile + QStringLiteral("-wal"));
        QFile::remove(copyFile + QStringLiteral("-shm"));
        sqlite3* from = nullptr;
        if (sqlite3_open_v2(stationFile.toUtf8().constData(), &from, SQLITE_OPEN_READONLY,
                            nullptr) != SQLITE_OK) {
            sqlite3_close(from);
            throw std::runtime_error("floor: cannot open the station's file");
        }
        sqlite3* to = nullptr;
        if (sqlite3_open_v2(copyFile.toUtf8().constData(), &to,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            throw std::runtime_error("floor: cannot make the copy");
        sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
        const int rc = backup ? sqlite3_backup_step(backup, -1) : SQLITE_ERROR;
        sqlite3_backup_finish(backup);
        sqlite3_close(from);
        sqlite3_close(to);
        if (rc != SQLITE_DONE)
            throw std::runtime_error("floor: the copy failed");

        journal_ = pragma(station, "PRAGMA journal_mode");
        for (const char* name : {"synchronous", "wal_autocheckpoint", "cache_size", "mmap_size",
                                 "temp_store", "busy_timeout"})
            settings_.push_back({name, pragma(station, (std::string("PRAGMA ") + name).c_str())});
    }
    ~Floor() {
        for (auto& c : pool_) {
            for (auto& [text, stmt] : c->prepared)
                sqlite3_finalize(stmt);
            sqlite3_close(c->db);
        }
    }
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    QString File() const { return file_; }
    // The settings taken from the station, as "journal_mode=wal synchronous=2 ...".
    std::string Settings() const {
        std::string out = "journal_mode=" + journal_;
        for (const auto& [name, value] : settings_)
            out += " " + name + "=" + value;
        return out;
    }
    std::string Setting(const std::string& name) const {
        if (name == "journal_mode")
            return journal_;
        for (const auto& [n, value] : settings_)
            if (n == name)
                return value;
        return {};
    }

    struct Run {
        double ms = 0;
        int commits = 0;
        long syncs = 0;
        int errors = 0; // statements that failed on the floor
    };

    // Replays what the station did; the time is that of the replay alone (the floor's
    // connections for the station's new ones are opened before it starts).
    Run Replay(const Recording& r) {
        std::vector<Conn*> conns;
        conns.reserve(r.events.size());
        for (const Event& e : r.events)
            conns.push_back(connFor(e.db));
        Run run;
        commits_ = 0;
        const long syncs = g_syncs.load();
        const long long t0 = NowNs();
        for (size_t i = 0; i < r.events.size(); ++i) {
            const Event& e = r.events[i];
            Conn* c = conns[i];
            if (e.kind == Event::Statement) {
                if (!execute(*c, e))
                    ++run.errors;
            } else if (e.kind == Event::Checkpoint) {
                sqlite3_wal_checkpoint_v2(c->db, e.sql.empty() ? nullptr : e.sql.c_str(), e.mode,
                                          nullptr, nullptr);
            }
        }
        run.ms = static_cast<double>(NowNs() - t0) / 1e6;
        run.syncs = g_syncs.load() - syncs;
        run.commits = commits_;
        // Connections the station closed are free for its next ones; a transaction left
        // open would be a replay gone wrong.
        for (size_t i = 0; i < r.events.size(); ++i)
            if (r.events[i].kind == Event::Close && byStation_.erase(r.events[i].db))
                free_.push_back(conns[i]);
        for (auto& c : pool_)
            if (!sqlite3_get_autocommit(c->db)) {
                ++run.errors;
                sqlite3_exec(c->db, "ROLLBACK", nullptr, nullptr, nullptr);
            }
        return run;
    }

    // A count on the copy (to see that it went along with the station's file).
    long long Count(const std::string& sql) {
        Conn* c = pool_.empty() ? open() : pool_.front().get();
        return std::stoll(pragma(c->db, sql.c_str()));
    }

private:
    struct Conn {
        sqlite3* db = nullptr;
        std::unordered_map<std::string, sqlite3_stmt*> prepared;
    };

    static std::string pragma(sqlite3* db, const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            if (const unsigned char* text = sqlite3_column_text(stmt, 0))
                out = reinterpret_cast<const char*>(text);
        sqlite3_finalize(stmt);
        return out;
    }
    static int onCommit(void* self) {
        ++static_cast<Floor*>(self)->commits_;
        return 0;
    }

    Conn* open() {
        auto c = std::make_unique<Conn>();
        if (sqlite3_open_v2(file_.toUtf8().constData(), &c->db, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error("floor: cannot open the copy");
        platform::dbdetail::RegisterSqliteFunctions(c->db);
        sqlite3_commit_hook(c->db, &Floor::onCommit, this);
        pragma(c->db, ("PRAGMA journal_mode=" + journal_).c_str());
        for (const auto& [name, value] : settings_)
            if (!value.empty())
                sqlite3_exec(c->db, ("PRAGMA " + name + "=" + value).c_str(), nullptr, nullptr,
                             nullptr);
        pool_.push_back(std::move(c));
        return pool_.back().get();
    }
    Conn* connFor(sqlite3* station) {
        if (const auto found = byStation_.find(station); found != byStation_.end())
            return found->second;
        Conn* c = nullptr;
        if (!free_.empty()) {
            c = free_.back();
            free_.pop_back();
        } else {
            c = open();
        }
        byStation_.emplace(station, c);
        return c;
    }
    static bool execute(Conn& c, const Event& e) {
        sqlite3_stmt*& stmt = c.prepared[e.sql];
        if (!stmt && sqlite3_prepare_v3(c.db, e.sql.c_str(), static_cast<int>(e.sql.size()),
                                        SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
            c.prepared.erase(e.sql);
            return false;
        }
        if (!stmt)
            return true;
        for (size_t i = 0; i < e.values.size(); ++i) {
            const Bound& v = e.values[i];
            const int at = static_cast<int>(i) + 1;
            switch (v.kind) {
            case Bound::Null:
                sqlite3_bind_null(stmt, at);
                break;
            case Bound::Int:
                sqlite3_bind_int(stmt, at, static_cast<int>(v.i));
                break;
            case Bound::Int64:
                sqlite3_bind_int64(stmt, at, v.i);
                break;
            case Bound::Double:
                sqlite3_bind_double(stmt, at, v.d);
                break;
            case Bound::Text:
                sqlite3_bind_text(stmt, at, v.bytes.data(), static_cast<int>(v.bytes.size()),
                                  SQLITE_STATIC);
                break;
            case Bound::Text16:
                sqlite3_bind_text16(stmt, at, v.bytes.data(), static_cast<int>(v.bytes.size()),
                                    SQLITE_STATIC);
                break;
            case Bound::Blob:
                sqlite3_bind_blob(stmt, at, v.bytes.data(), static_cast<int>(v.bytes.size()),
                                  SQLITE_STATIC);
                break;
            }
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        sqlite3_reset(stmt);
        return rc == SQLITE_DONE;
    }

    QString file_;
    std::string journal_;
    std::vector<std::pair<std::string, std::string>> settings_;
    std::vector<std::unique_ptr<Conn>> pool_;
    std::vector<Conn*> free_;
    std::unordered_map<sqlite3*, Conn*> byStation_;
    int commits_ = 0;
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
