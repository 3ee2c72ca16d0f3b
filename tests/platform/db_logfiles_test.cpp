// The files of the write-ahead log under stations that write: the log copied into the
// database file while they are idle, the log files deleted under them, an older copy of the
// database put in place of the file. Station-like writers are processes of their own on one
// file (db_writer); afterwards a process that did not take part reads what is stored.

#include "support/test_database.h"

#include "platform/db/db.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int kBoundMs = 30000; // reached only when something is wrong

long long nowUs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

template <class Pred> bool poll(Pred pred, int boundMs = kBoundMs) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < boundMs)
        QThread::msleep(5);
    return pred();
}

// One punch as a writer told it.
struct Told {
    int seq = 0;
    bool ok = false;
    long long started = 0;
    long long ended = 0;
    QString message;
};

// A writer process and what it said.
class Writer {
public:
    Writer(const QString& folder, const QString& name, int copyAfterMs) : name_(name) {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(QStringLiteral(DB_WRITER_PROBE),
                       {folder, name, QString::number(copyAfterMs)});
        process_.waitForStarted(kBoundMs);
    }
    ~Writer() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kBoundMs);
        }
    }
    bool ready() {
        return poll([this] { return read().contains(QStringLiteral("ready")); });
    }
    void send(const char* line) {
        process_.write(QByteArray(line) + '\n');
        process_.waitForBytesWritten(kBoundMs);
    }
    // Reads what arrived; returns every line so far.
    const QStringList& read() {
        process_.waitForReadyRead(1);
        buffer_ += QString::fromUtf8(process_.readAllStandardOutput());
        qsizetype end;
        while ((end = buffer_.indexOf(QLatin1Char('\n'))) >= 0) {
            const QString line = buffer_.left(end);
            buffer_.remove(0, end + 1);
            lines_.append(line);
            const QStringList f = line.split(QLatin1Char(' '));
            if (f.size() >= 4 && (f[0] == QLatin1String("ok") || f[0] == QLatin1String("fail")))
                told_.push_back({f[1].toInt(), f[0] == QLatin1String("ok"), f[2].toLongLong(),
                                 f[3].toLongLong(), f.mid(4).join(QLatin1Char(' '))});
        }
        return lines_;
    }
    int confirmed() {
        read();
        int n = 0;
        for (const Told& t : told_)
            n += t.ok ? 1 : 0;
        return n;
    }
    // Holds it between two punches.
    bool pause() {
        send("pause");
        return poll([this] { return read().contains(QStringLiteral("paused")); });
    }
    // Stops it and waits for its end.
    bool stop() {
        send("stop");
        const bool done = poll([this] { return read().contains(QStringLiteral("done")); });
        process_.waitForFinished(kBoundMs);
        read();
        return done;
    }
    const std::vector<Told>& told() const { return told_; }
    const QString& name() const { return name_; }

private:
    QString name_;
    QProcess process_;
    QString buffer_;
    QStringList lines_;
    std::vector<Told> told_;
};

// A punch by its writer and number.
using Key = QPair<QString, int>;

class LogFiles : public ::testing::Test {
protected:
    void SetUp() override {
        platform::CreateSqliteDatabase(
            file(), QStringLiteral("Create Table Punch (Writer Text Not Null, Seq Integer Not "
                                   "Null, Started Integer, Primary Key (Writer, Seq));"));
    }

    QString file() const { return dir.filePath(QStringLiteral("DAZuz.db")); }

    // Starts writers; each has connected when this returns.
    void start(int count, int copyAfterMs = 30000) {
        ++started;
        for (int i = 0; i < count; ++i) {
            writers.push_back(std::make_unique<Writer>(
                dir.path(), QStringLiteral("w%1.%2").arg(started).arg(i + 1), copyAfterMs));
        }
        for (auto& w : writers)
            ASSERT_TRUE(w->ready()) << w->read().join(QLatin1Char('\n')).toStdString();
    }
    // Until every writer has confirmed n more punches than now.
    bool confirmMore(int n) {
        std::vector<int> base;
        for (auto& w : writers)
            base.push_back(w->confirmed());
        return poll([&] {
            for (size_t i = 0; i < writers.size(); ++i)
                if (writers[i]->confirmed() < base[i] + n)
                    return false;
            return true;
        });
    }

    // What a fresh connection of its own reads from a database file: the punches, and the
    // verdict of integrity_check.
    static QSet<Key> stored(const QString& path, QString* integrity = nullptr) {
        QSet<Key> out;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE,
                            nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path.toStdString();
            sqlite3_close(db);
            return out;
        }
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* s = nullptr;
        if (integrity) {
            sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr);
            integrity->clear();
            while (sqlite3_step(s) == SQLITE_ROW)
                *integrity +=
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
            sqlite3_finalize(s);
        }
        if (sqlite3_prepare_v2(db, "Select Writer, Seq From Punch", -1, &s, nullptr) == SQLITE_OK) {
            while (sqlite3_step(s) == SQLITE_ROW)
                out.insert(
                    {QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))),
                     sqlite3_column_int(s, 1)});
        } else {
            ADD_FAILURE() << sqlite3_errmsg(db);
        }
        sqlite3_finalize(s);
        sqlite3_close(db);
        return out;
    }

    // A consistent copy of the database while the writers run (the backup API).
    bool backupTo(const QString& target) {
        sqlite3* from = nullptr;
        sqlite3* to = nullptr;
        sqlite3_open_v2(QFile::encodeName(file()).constData(), &from, SQLITE_OPEN_READWRITE,
                        nullptr);
        sqlite3_busy_timeout(from, 5000);
        sqlite3_open_v2(QFile::encodeName(target).constData(), &to,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
        int rc = SQLITE_OK;
        if (b) {
            do
                rc = sqlite3_backup_step(b, -1);
            while (rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
            sqlite3_backup_finish(b);
        }
        sqlite3_close(to);
        sqlite3_close(from);
        return b && rc == SQLITE_DONE;
    }

    QTemporaryDir dir;
    std::vector<std::unique_ptr<Writer>> writers;
    int started = 0; // runs of start(), so that each writer has a name of its own
};

// Every punch a writer confirmed is in the file as another process reads it.
void expectConfirmedStored(const std::vector<std::unique_ptr<Writer>>& writers,
                           const QSet<Key>& rows, long long after = 0) {
    int confirmed = 0, failed = 0;
    for (auto& w : writers)
        for (const Told& t : w->told()) {
            if (!t.ok) {
                ++failed;
                std::printf("  %s punch %d: %s\n", qPrintable(w->name()), t.seq,
                            qPrintable(t.message));
                continue;
            }
            if (t.started < after)
                continue;
            ++confirmed;
            EXPECT_TRUE(rows.contains({w->name(), t.seq}))
                << w->name().toStdString() << " punch " << t.seq << " confirmed, not stored";
        }
    std::printf("%d confirmed punches checked, %d told failed\n", confirmed, failed);
}

// On a quiet venue the log does not keep punches to itself: once the last copy is older than
// the interval, an idle station copies what it committed into the database file, so that a
// copy of DAZuz.db alone (what a careless backup takes) holds them too.
TEST_F(LogFiles, AQuietStationsPunchesReachTheDatabaseFileItself) {
    start(1, /*copyAfterMs=*/1000);
    writers[0]->send("go");
    ASSERT_TRUE(confirmMore(20));
    ASSERT_TRUE(writers[0]->pause());
    const QString alone = dir.filePath(QStringLiteral("alone.db"));
    QSet<Key> missing;
    const bool copied = poll(
        [&] {
            QFile::remove(alone);
            QFile::remove(alone + QStringLiteral("-wal"));
            QFile::remove(alone + QStringLiteral("-shm"));
            if (!QFile::copy(file(), alone))
                return false;
            const QSet<Key> rows = stored(alone);
            missing.clear();
            for (const Told& t : writers[0]->told())
                if (t.ok && !rows.contains({writers[0]->name(), t.seq}))
                    missing.insert({writers[0]->name(), t.seq});
            return missing.isEmpty();
        },
        15000);
    EXPECT_TRUE(copied) << missing.size() << " confirmed punches only in the log";
    ASSERT_TRUE(writers[0]->stop());
}

TEST_F(LogFiles, DeletedUnderWritersLoseNoConfirmedPunch) {
    for (int count : {1, 2}) {
        SCOPED_TRACE(count);
        writers.clear();
        start(count);
        for (auto& w : writers)
            w->send("go");
        ASSERT_TRUE(confirmMore(40));
        for (int round = 0; round < 2; ++round) {
            QFile::remove(file() + QStringLiteral("-wal"));
            QFile::remove(file() + QStringLiteral("-shm"));
            ASSERT_TRUE(confirmMore(40));
        }
        // While they still run, and again once they ended.
        for (auto& w : writers)
            ASSERT_TRUE(w->pause());
        QString integrity;
        QSet<Key> rows = stored(file(), &integrity);
        EXPECT_EQ(integrity, QStringLiteral("ok"));
        expectConfirmedStored(writers, rows);
        for (auto& w : writers)
            ASSERT_TRUE(w->stop());
        rows = stored(file(), &integrity);
        EXPECT_EQ(integrity, QStringLiteral("ok"));
        expectConfirmedStored(writers, rows);
    }
}

TEST_F(LogFiles, AnOlderCopyPutInPlaceStaysWhatWasPutThere) {
    start(2);
    for (auto& w : writers)
        w->send("go");
    ASSERT_TRUE(confirmMore(40));
    const QString copy = dir.filePath(QStringLiteral("copy.db"));
    ASSERT_TRUE(backupTo(copy));
    const QSet<Key> inCopy = stored(copy);
    ASSERT_FALSE(inCopy.isEmpty());
    ASSERT_TRUE(confirmMore(40));

    // The operator's restore: the copy renamed over the file while both still write.
    const long long before = nowUs();
    ASSERT_EQ(
        std::rename(QFile::encodeName(copy).constData(), QFile::encodeName(file()).constData()), 0);
    const long long after = nowUs();
    ASSERT_TRUE(confirmMore(40));
    for (auto& w : writers)
        ASSERT_TRUE(w->stop());

    QString integrity;
    const QSet<Key> rows = stored(file(), &integrity);
    EXPECT_EQ(integrity, QStringLiteral("ok"));
    // The copy's own rows, and every punch confirmed after the copy was put in place.
    for (const Key& k : inCopy)
        EXPECT_TRUE(rows.contains(k)) << "copy's row " << k.first.toStdString() << " " << k.second;
    expectConfirmedStored(writers, rows, after);
    // Nothing of the file it replaced: a punch made after the copy was taken and finished
    // before it was put in place belongs to the old file only.
    for (auto& w : writers)
        for (const Told& t : w->told())
            if (t.ok && t.ended < before && !inCopy.contains({w->name(), t.seq})) {
                EXPECT_FALSE(rows.contains({w->name(), t.seq}))
                    << w->name().toStdString() << " punch " << t.seq << " of the old file";
            }
}

// Several connections of one station on the file when its log files go: none of them stays
// on the old ones once another opens (SQLite would hand the new one their log index), what
// they committed is copied into the file, and one caught inside a transaction keeps failing
// until its owner rolls it back, never reopening halfway through.
TEST(LogFilesOfOneStation, EveryConnectionLetsGoOfTheOldFilesTogether) {
    using platform::EOleException;
    testsupport::TestDatabase db;
    auto insert = [](platform::TADOConnection& c, const char* no) {
        return c.Execute(
            QStringLiteral("Insert Into RS_BuMen (BM_No, BM_Name) Values ('%1', 'x')").arg(no));
    };
    platform::TADOConnection& a = db.connection();
    insert(a, "01"); // committed, in the log only
    auto b = db.newConnection();
    b->Open();
    b->BeginTrans();
    insert(*b, "02"); // not committed

    QFile::remove(db.file() + QStringLiteral("-wal"));
    QFile::remove(db.file() + QStringLiteral("-shm"));

    auto c = db.newConnection();
    c->Open();
    platform::TADOQuery q;
    q.SetConnection(c.get());
    q.SQL().SetText(QStringLiteral("Select Group_Concat(BM_No) From RS_BuMen"));
    q.Open();
    EXPECT_EQ(q.Fields(0).AsString(), QStringLiteral("01"));
    EXPECT_FALSE(a.Connected());

    // The transaction caught by it is gone, and says so until it is rolled back.
    EXPECT_TRUE(b->InTransaction());
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            insert(*b, "03");
            ADD_FAILURE() << "wrote without its transaction";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.ErrorCode(), EOleException::E_FAIL_CODE);
        }
    }
    EXPECT_THROW(b->CommitTrans(), EOleException);
    b->RollbackTrans();
    EXPECT_FALSE(b->InTransaction());
    insert(*b, "04");
    insert(a, "05");
    q.Close();
    q.Open();
    EXPECT_EQ(q.Fields(0).AsString(), QStringLiteral("01,04,05"));
}

} // namespace
