// The database file deleted and put back while the station runs: the swipe that meets the
// dead file is not recorded, the tick opens the file at its path again, and the next swipe
// is clocked in, without a restart.

#include "clockin_fixture.h"

#include "support/wait_until.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace clockintest;

namespace {

class Recovery : public ::testing::Test, public ClockInFixture {};

TEST_F(Recovery, AFilePutBackIsTakenUpAgainAtTheNextTick) {
    addEmployee(1, {{QStringLiteral("DA_CardID"), QStringLiteral("1234567")}});
    serverNow = QDateTime(QDate(2024, 3, 5), QTime(7, 50));

    const QString file = f.db.file();
    const QString copy = file + QStringLiteral(".copy");
    // A copy that holds the employee: the log copied into the file first (the file alone
    // without it is not the database, and is never merged with that log when put back).
    f.db.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    ASSERT_TRUE(QFile::copy(file, copy));
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QFile::rename(copy, file));
    f.db.connection().Close(); // the test's own look at the file, not the station's

    EXPECT_NO_THROW(w->Comm1ReceiveData(QByteArray("1234567\r")));
    EXPECT_EQ(punches(1), 0);
    EXPECT_FALSE(f.sysset->acDaZuz->Connected());

    w->Timer1Timer();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return f.sysset->acDaZuz->Connected(); }, 10000));
    otherEmployeeBetween();
    EXPECT_NO_THROW(w->Comm1ReceiveData(QByteArray("1234567\r")));
    EXPECT_EQ(punches(1), 1);
    EXPECT_EQ(rowValue(1, QStringLiteral("2024-03-05"), QStringLiteral("YGPB_KaoQingZhuangTai")),
              QStringLiteral("04"));
    EXPECT_TRUE(f.boxes.shown.isEmpty());
}

} // namespace
