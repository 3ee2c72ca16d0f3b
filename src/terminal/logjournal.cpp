/*
 * Keeps attendance records fetched from devices in an SQLite file with full syncing. The
 * constructor opens the file, creates the schema, adds the Cleared column to older files and
 * prunes. Records move from state 0 (pending) to 1 (done) or 2 (failed). A unique index on device,
 * enroll number and time, together with INSERT OR IGNORE, makes re-delivered records no-ops.
 * Cleared marks a device's rows so that old done rows can be pruned. Every failure raises
 * platform::Exception carrying the file name and SQLite's message, and multi-statement writes roll
 * back first.
 */
#include "terminal/logjournal.h"

#include "platform/errors.h"

#include <QFile>

#include <sqlite3.h>

namespace terminal {

namespace {

// ---- Statements of the journal ----
// clang-format off

// State: 0 waiting for its clock-in, 1 done, 2 failed. Cleared: 1 once the device was
// cleared after the record was fetched.
const char* const kSchema = R"(CREATE TABLE IF NOT EXISTS AttLog (
 LogID INTEGER PRIMARY KEY AUTOINCREMENT,
 DeviceIP TEXT NOT NULL,
 EnrollNo TEXT NOT NULL,
 LogTime TEXT NOT NULL,
 State INTEGER NOT NULL DEFAULT 0,
 Error TEXT,
 FetchedAt TEXT NOT NULL DEFAULT (datetime('now')),
 Cleared INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX IF NOT EXISTS AttLog_Record
 ON AttLog (DeviceIP, EnrollNo, LogTime);
CREATE INDEX IF NOT EXISTS AttLog_State ON AttLog (State, LogID);)";

// A journal of an earlier version lacks the column Cleared.
const char* const kHasClearedColumn = R"(SELECT 1 FROM pragma_table_info('AttLog')
WHERE name='Cleared')";
// SQLite needs a non-null default to add a NOT NULL column; existing rows receive 0.
const char* const kAddClearedColumn = R"(ALTER TABLE AttLog
ADD COLUMN Cleared INTEGER NOT NULL DEFAULT 0)";

// Done records of cleared devices older than kKeepDoneDays.
const char* const kPrune = R"(DELETE FROM AttLog
WHERE State=1 AND Cleared=1 AND FetchedAt<datetime('now','-30 days'))";

// A row colliding with the unique index is skipped whatever its state, and sqlite3_changes then
// reports 0 for it.
const char* const kInsertRecord = R"(INSERT OR IGNORE INTO AttLog (DeviceIP,EnrollNo,LogTime,State,Error)
VALUES (?,?,?,?,?))";

// In punch-time order, whichever device delivered first; the times are canonical text.
const char* const kPending = R"(SELECT LogID,DeviceIP,EnrollNo,LogTime FROM AttLog
WHERE State=0
ORDER BY LogTime,LogID)";

const char* const kMarkDone = R"(UPDATE AttLog SET State=1,Error=NULL
WHERE LogID=?)";

// Rows journaled after this update keep Cleared 0 and become prunable only after the device's next
// clear.
const char* const kMarkCleared = R"(UPDATE AttLog SET Cleared=1
WHERE DeviceIP=? AND Cleared=0)";

// State is set to 2 from any state, including done.
const char* const kMarkFailed = R"(UPDATE AttLog SET State=2,Error=?
WHERE LogID=?)";

// Another journal's records, taken over whole.
const char* const kAllRecords = R"(SELECT DeviceIP,EnrollNo,LogTime,State,Error,FetchedAt,Cleared
FROM AttLog
ORDER BY LogID)";
// FetchedAt and Cleared are copied too, so taken-over rows keep their age for pruning.
const char* const kInsertWholeRecord = R"(INSERT OR IGNORE INTO AttLog
 (DeviceIP,EnrollNo,LogTime,State,Error,FetchedAt,Cleared)
VALUES (?,?,?,?,?,?,?))";

const char* const kCountState = R"(SELECT Count(*) FROM AttLog
WHERE State=?)";

// clang-format on

// A prepared statement freed with its scope.
class Statement {
public:
    // On failure stmt_ is null, and sqlite3_finalize(nullptr) does nothing.
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 dies when bind
    // returns.
    void bind(int index, const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(stmt_, index, utf8.constData(), static_cast<int>(utf8.size()),
                          SQLITE_TRANSIENT);
    }
    void bind(int index, qint64 value) { sqlite3_bind_int64(stmt_, index, value); }
    QString text(int column) const {
        // The text is fetched before the byte count, so the count is of the UTF-8 form. A NULL
        // column yields an empty string.
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column)),
                                 sqlite3_column_bytes(stmt_, column));
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

} // namespace

TKQJournal::TKQJournal(const QString& file) : file_(file) {
    const QByteArray name =
        file == QLatin1String(":memory:") ? QByteArray(":memory:") : QFile::encodeName(file);
    // FULLMUTEX serialises use of the handle across threads. NOFOLLOW refuses a path that is a
    // symbolic link.
    const int rc = sqlite3_open_v2(name.constData(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                       SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                                   nullptr);
    if (rc != SQLITE_OK) {
        // A failed open may still return a handle carrying the message. Without a handle, the
        // code's generic text is used, and closing null does nothing.
        const QString message =
            db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(db_);
        db_ = nullptr;
        throw platform::Exception(QStringLiteral("%1: %2").arg(file, message));
    }
    // Another connection's lock is waited on for up to 5000 ms before a call fails with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
    // A throwing constructor never runs the destructor, so the handle is closed here.
    try {
        exec("PRAGMA synchronous=FULL");
        exec(kSchema);
        addClearedColumn();
        prune();
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

void TKQJournal::prune() {
    // Ties the constant to the literal '-30 days' in kPrune.
    static_assert(kKeepDoneDays == 30, "keep the statement in step");
    // A record still on its device (its clears failed) may be delivered again at any age.
    exec(kPrune);
}

void TKQJournal::addClearedColumn() {
    // A journal of an earlier version lacks the column; its records count as not cleared.
    Statement info(db_, kHasClearedColumn);
    if (!info)
        fail(QStringLiteral("table info"));
    // No row means the column is missing. A failed step also leads to the ALTER, whose own failure
    // raises.
    if (sqlite3_step(info.get()) != SQLITE_ROW)
        exec(kAddClearedColumn);
}

TKQJournal::~TKQJournal() {
    sqlite3_close(db_);
}

void TKQJournal::exec(const char* sql) {
    char* error = nullptr;
    // sqlite3_exec runs several statements, as kSchema needs, and its error text is allocated by
    // SQLite, so it is freed here.
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const QString message = QString::fromUtf8(error ? error : sqlite3_errmsg(db_));
        sqlite3_free(error);
        throw platform::Exception(QStringLiteral("%1: %2").arg(file_, message));
    }
}

void TKQJournal::fail(const QString& what) {
    throw platform::Exception(
        QStringLiteral("%1: %2: %3").arg(file_, what, QString::fromUtf8(sqlite3_errmsg(db_))));
}

int TKQJournal::Add(const QString& deviceIP, const QList<Record>& records,
                    const QList<Rejected>& rejected) {
    // IMMEDIATE takes the write lock up front, so a busy file fails before any insert. For
    // example, three records of which one is already journaled returns 2; rejected rows are never
    // counted. On any failure, the inserts and prune are all rolled back.
    exec("BEGIN IMMEDIATE");
    try {
        int added = 0;
        Statement insert(db_, kInsertRecord);
        if (!insert)
            fail(QStringLiteral("insert"));
        auto store = [&](const QString& enroll, const QString& time, int state,
                         const QString& error) {
            // The reset lets the statement run again; all five parameters are rebound each time.
            sqlite3_reset(insert.get());
            insert.bind(1, deviceIP);
            insert.bind(2, enroll);
            insert.bind(3, time);
            insert.bind(4, qint64(state));
            // Only a null QString stores SQL NULL, and valid records pass one.
            if (error.isNull())
                sqlite3_bind_null(insert.get(), 5);
            else
                insert.bind(5, error);
            if (sqlite3_step(insert.get()) != SQLITE_DONE)
                fail(QStringLiteral("insert"));
            // 1 for a new row, 0 for an ignored duplicate.
            return sqlite3_changes(db_);
        };
        for (const Record& r : records)
            added += store(r.EnrollNo, r.LogTime, 0, QString());
        for (const Rejected& r : rejected)
            store(r.EnrollNo, r.LogTime, 2, r.Error);
        prune();
        exec("COMMIT");
        return added;
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::vector<TKQJournal::Entry> TKQJournal::Pending() {
    Statement select(db_, kPending);
    if (!select)
        fail(QStringLiteral("select"));
    std::vector<Entry> out;
    int rc;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW)
        out.push_back({sqlite3_column_int64(select.get(), 0), select.text(1), select.text(2),
                       select.text(3)});
    // Any other end, such as SQLITE_BUSY after the timeout, raises, and the rows read so far are
    // discarded.
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("select"));
    return out;
}

void TKQJournal::Done(qint64 id) {
    Statement update(db_, kMarkDone);
    if (!update)
        fail(QStringLiteral("update"));
    update.bind(1, id);
    // An unknown id updates nothing and is not an error.
    if (sqlite3_step(update.get()) != SQLITE_DONE)
        fail(QStringLiteral("update"));
}

void TKQJournal::Done(const QList<qint64>& ids) {
    // An empty list opens no transaction.
    if (ids.isEmpty())
        return;
    exec("BEGIN IMMEDIATE");
    try {
        Statement update(db_, kMarkDone);
        if (!update)
            fail(QStringLiteral("update"));
        for (qint64 id : ids) {
            sqlite3_reset(update.get());
            update.bind(1, id);
            if (sqlite3_step(update.get()) != SQLITE_DONE)
                fail(QStringLiteral("update"));
        }
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void TKQJournal::Cleared(const QString& deviceIP) {
    Statement update(db_, kMarkCleared);
    if (!update)
        fail(QStringLiteral("update"));
    update.bind(1, deviceIP);
    if (sqlite3_step(update.get()) != SQLITE_DONE)
        fail(QStringLiteral("update"));
}

void TKQJournal::TakeOver(TKQJournal& other) {
    // The other journal is prepared before this transaction opens, so failing to read it raises
    // with the other file's name. The other journal is only read, and its rows stay in it.
    Statement select(other.db_, kAllRecords);
    if (!select)
        other.fail(QStringLiteral("select"));
    exec("BEGIN IMMEDIATE");
    try {
        Statement insert(db_, kInsertWholeRecord);
        if (!insert)
            fail(QStringLiteral("insert"));
        int rc;
        while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
            sqlite3_reset(insert.get());
            // The seven columns of kAllRecords in kInsertWholeRecord's order. sqlite3_bind_value
            // keeps each value's type, so a NULL Error stays NULL.
            for (int column = 0; column < 7; ++column)
                sqlite3_bind_value(insert.get(), column + 1,
                                   sqlite3_column_value(select.get(), column));
            if (sqlite3_step(insert.get()) != SQLITE_DONE)
                fail(QStringLiteral("insert"));
        }
        if (rc != SQLITE_DONE)
            other.fail(QStringLiteral("select"));
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void TKQJournal::Failed(qint64 id, const QString& error) {
    Statement update(db_, kMarkFailed);
    if (!update)
        fail(QStringLiteral("update"));
    update.bind(1, error);
    update.bind(2, id);
    if (sqlite3_step(update.get()) != SQLITE_DONE)
        fail(QStringLiteral("update"));
}

namespace {
// Unlike the other queries, failure gives -1 instead of raising.
int countState(sqlite3* db, int state) {
    Statement count(db, kCountState);
    if (!count)
        return -1;
    count.bind(1, qint64(state));
    return sqlite3_step(count.get()) == SQLITE_ROW ? sqlite3_column_int(count.get(), 0) : -1;
}
} // namespace

int TKQJournal::PendingCount() {
    return countState(db_, 0);
}

int TKQJournal::FailedCount() {
    return countState(db_, 2);
}

int TKQJournal::DoneCount() {
    return countState(db_, 1);
}

// Only pads, without range checks: month 3 gives "03" and year 99 gives "0099". A five-digit year
// makes the text longer than 19 characters, and JournalTimeValue then rejects it.
QString JournalTimeText(int year, int month, int day, int hour, int minute, int second) {
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(year, 4, 10, QLatin1Char('0'))
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(day, 2, 10, QLatin1Char('0'))
        .arg(hour, 2, 10, QLatin1Char('0'))
        .arg(minute, 2, 10, QLatin1Char('0'))
        .arg(second, 2, 10, QLatin1Char('0'));
}

// value is written only when true is returned. It then holds the sum of the encoded date and the
// encoded time.
bool JournalTimeValue(const QString& text, platform::TDateTime& value) {
    // Exactly "yyyy-MM-dd hh:mm:ss".
    if (text.size() != 19 || text[4] != QLatin1Char('-') || text[7] != QLatin1Char('-') ||
        text[10] != QLatin1Char(' ') || text[13] != QLatin1Char(':') ||
        text[16] != QLatin1Char(':'))
        return false;
    bool ok[6];
    const int y = text.mid(0, 4).toInt(&ok[0]);
    const int mo = text.mid(5, 2).toInt(&ok[1]);
    const int d = text.mid(8, 2).toInt(&ok[2]);
    const int h = text.mid(11, 2).toInt(&ok[3]);
    const int mi = text.mid(14, 2).toInt(&ok[4]);
    const int s = text.mid(17, 2).toInt(&ok[5]);
    for (bool b : ok)
        if (!b)
            return false;
    platform::TDateTime date = 0, time = 0;
    if (!platform::TryEncodeDate(y, mo, d, date) || !platform::TryEncodeTime(h, mi, s, 0, time))
        return false;
    value = date + time;
    return true;
}

} // namespace terminal
