// The writes of a clock-in (the day's schedule row, the window's state, the punch and
// everything after it) commit together: a failure between them leaves none, the
// identification is not processed, and it can simply be repeated.

#include "clockin_fixture.h"

#include <gtest/gtest.h>

using namespace clockintest;

namespace {

class RowWrites : public ::testing::Test, public ClockInFixture {};

TEST_F(RowWrites, AFailedPunchLeavesNoHalfBookedDay) {
    addEmployee(1);
    f.db.exec(QStringLiteral("CREATE TRIGGER fail_once BEFORE INSERT ON RS_KaoQinMingXi "
                             "BEGIN SELECT RAISE(ABORT, '断电'); END"));

    EXPECT_FALSE(clockIn(1, QStringLiteral("2024-03-05 07:50:00")));
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_KaoQinPaiBan")), 0);
    EXPECT_EQ(punches(1), 0);
    EXPECT_FALSE(f.sysset->acDaZuz->InTransaction());

    f.db.exec(QStringLiteral("DROP TRIGGER fail_once"));
    otherEmployeeBetween();
    EXPECT_TRUE(clockIn(1, QStringLiteral("2024-03-05 07:50:00")));
    EXPECT_EQ(rowValue(1, QStringLiteral("2024-03-05"), QStringLiteral("YGPB_KaoQingZhuangTai")),
              QStringLiteral("04"));
    EXPECT_EQ(punches(1), 1);
}

} // namespace
