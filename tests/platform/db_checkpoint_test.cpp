// The write-ahead log is copied into the database file when the loop waits for its next
// event, not inside the commit that fills it; a log that no waiting loop empties is copied
// at its bound.

#include "support/test_database.h"

#include "platform/db/checkpoint.h"
#include "platform/db/db.h"
#include "platform/db/journal.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

using namespace platform;
using platform::dbdetail::IdleCheckpoint;
using testsupport::TestDatabase;

namespace {

class IdleCheckpoints : public ::testing::Test {
protected:
    void SetUp() override {
        db.exec(QStringLiteral("Create Table Filler (N Integer, B Blob)"));
        ASSERT_EQ(db.scalar(QStringLiteral("PRAGMA journal_mode")).toString().toLower(),
                  QStringLiteral("wal"));
        // Start from an empty log: whatever the schema left is in the file.
        db.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        fileSize = QFileInfo(db.file()).size();
    }

    // Pages in the log, from its length (a 32-byte header, then frames of a page and 24 bytes).
    qint64 logFrames() const {
        return (QFileInfo(db.file() + QStringLiteral("-wal")).size() - 32) / (4096 + 24);
    }
    // One commit of its own that writes about 100 pages.
    void commitPages() {
        db.exec(QStringLiteral("Insert Into Filler Values (1, zeroblob(400000))"));
    }
    // Commits until the log holds more than frames pages (false if it never does).
    bool fillLogPast(qint64 frames) {
        for (int commits = 0; commits < 2 * frames / 100 && logFrames() <= frames; ++commits)
            commitPages();
        return logFrames() > frames;
    }
    qint64 dbFileSize() const { return QFileInfo(db.file()).size(); }

    // What the station's loop does between two swipes: nothing to do, so it waits.
    static void waitForNextEvent() {
        QTimer::singleShot(0, [] {});
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    TestDatabase db;
    qint64 fileSize = 0;
};

TEST_F(IdleCheckpoints, TheCommitThatFillsTheLogLeavesTheCopyToTheWaitingLoop) {
    // Past its bound too, so that it has something to shrink back from.
    ASSERT_TRUE(fillLogPast(
        qMax<qint64>(IdleCheckpoint::kIdleFrames, dbdetail::kLogSizeLimit / (4096 + 24)) + 100));
    // Still only in the log: no commit copied anything into the file.
    EXPECT_EQ(dbFileSize(), fileSize);
    // Events handled without waiting (the station inside a clock-in) do not copy either.
    QCoreApplication::processEvents();
    EXPECT_EQ(dbFileSize(), fileSize);

    waitForNextEvent();
    EXPECT_GT(dbFileSize(), fileSize + 100 * 4096);

    // Copied once: the next commits go to a log started over, which shrinks back to its
    // bound; the file keeps its size.
    const qint64 copied = dbFileSize();
    commitPages();
    waitForNextEvent();
    EXPECT_EQ(dbFileSize(), copied);
    EXPECT_EQ(QFileInfo(db.file() + QStringLiteral("-wal")).size(), dbdetail::kLogSizeLimit);
}

TEST_F(IdleCheckpoints, ALogNoWaitingLoopEmptiesIsCopiedAtItsBound) {
    int commits = 0;
    while (dbFileSize() == fileSize && commits < 100) {
        commitPages();
        ++commits;
    }
    ASSERT_GT(dbFileSize(), fileSize) << "never copied";
    EXPECT_GE(logFrames(), IdleCheckpoint::kInlineFrames);
    EXPECT_LT(logFrames(), IdleCheckpoint::kInlineFrames + 200);
}

TEST_F(IdleCheckpoints, ACopyAskedForByAConnectionClosedSinceIsDropped) {
    ASSERT_TRUE(fillLogPast(IdleCheckpoint::kIdleFrames + 100));
    auto other = db.newConnection();
    other->Open(); // keeps the log from being removed when the first closes
    db.connection().Close();
    waitForNextEvent(); // nothing left to run it on: nothing happens, nothing crashes
    EXPECT_EQ(dbFileSize(), fileSize);
}

} // namespace
