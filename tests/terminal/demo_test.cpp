// The demo venue (db/demo.sql) does what the README says of it at any hour it is made: 王芳
// late and fined in the one-card ledger (more on Saturdays, the special-day plan), 张伟 and
// 李娜 on time, 李娜's ticket bought; also when the shifts cross midnight.
#include "support/test_database.h"
#include "terminal/window_fixture.h"

#include "core/sysconf.h"
#include "platform/datetime.h"

#include <gtest/gtest.h>

namespace {

struct DemoCase {
    const char* name;
    const char* made; // the venue's moment M; 2026-01-10 is a Saturday
    int employee;
    int minutesAfter;  // the swipe, from M
    const char* state; // of the business date's schedule row
    int fine;          // one-card ledger, kind 12
    int tickets;       // purchases (state 3) in the ticket ledger
};

void PrintTo(const DemoCase& c, std::ostream* os) {
    *os << c.name;
}

class DemoVenue : public testsupport::WindowTest, public testing::WithParamInterface<DemoCase> {
protected:
    void makeVenue(const QString& made) {
        f.db.connection().ExecuteScript(
            QStringLiteral("CREATE TEMP TABLE DemoMade (At TEXT NOT NULL);"
                           "INSERT INTO DemoMade VALUES ('%1');")
                .arg(made) +
            testsupport::TestDatabase::readSource(QStringLiteral("db/demo.sql")));
        core::LoadSysParams();
        f.sysset->AttendInterface = -1; // no reader and no device thread
    }

    int number(const QString& sql) {
        const QVariant v = f.db.scalar(sql);
        return v.isNull() ? 0 : v.toInt();
    }
};

} // namespace

TEST_P(DemoVenue, SwipesShowWhatTheReadmeSaysAtAnyHour) {
    const DemoCase& c = GetParam();
    makeVenue(QString::fromLatin1(c.made));
    const platform::TDateTime at =
        platform::StrToDateTime(QString::fromLatin1(c.made)) + c.minutesAfter / (24.0 * 60.0);
    platform::SetServerClock([at] { return platform::ToQDateTime(at); });
    auto w = createWindow();
    EXPECT_EQ(w->ClockIn(QString::number(c.employee), at), terminal::TClockInResult::Processed);

    const QString businessDate =
        f.db.scalar(QStringLiteral("Select SP_Value From ZR_SYSPARA Where SP_Name='系统日期'"))
            .toString();
    EXPECT_EQ(f.db.scalar(QStringLiteral("Select YGPB_KaoQingZhuangTai From RS_KaoQinPaiBan "
                                         "Where DA_ID=%1 And YGPB_RiQi='%2'")
                              .arg(c.employee)
                              .arg(businessDate))
                  .toString(),
              QString::fromLatin1(c.state));
    EXPECT_EQ(number(QStringLiteral("Select Sum(YKTD_DRMoney) From RS_YKT_Detail "
                                    "Where YKTD_DangAnID=%1 And YKTD_XiaoFeiFenLei='12'")
                         .arg(c.employee)),
              c.fine);
    EXPECT_EQ(number(QStringLiteral("Select Count(*) From GongGuanDetail "
                                    "Where GGD_DangAnID=%1 And GGD_State=3 And GGD_TheDate='%2'")
                         .arg(c.employee)
                         .arg(businessDate)),
              c.tickets);
}

INSTANTIATE_TEST_SUITE_P(
    Demo, DemoVenue,
    testing::Values(
        DemoCase{"WangFangLate", "2026-01-06 10:00", 1003, 5, "08", 30, 0},
        DemoCase{"WangFangLateAfterMidnight", "2026-01-07 00:20", 1003, 10, "08", 30, 0},
        DemoCase{"WangFangSaturdayPlanFinesItsOwn", "2026-01-10 12:00", 1003, 5, "08", 50, 0},
        DemoCase{"WangFangOnTimeBeforeTheVenueWasMade", "2026-01-06 10:00", 1003, -120, "04", 0, 0},
        DemoCase{"ZhangWeiOnTime", "2026-01-06 03:10", 1001, 5, "04", 0, 0},
        DemoCase{"LiNaOnTimeBuysHerTicket", "2026-01-06 11:40", 1002, 5, "04", 0, 1},
        DemoCase{"LiNaOnTimeAcrossMidnight", "2026-01-06 23:50", 1002, 30, "04", 0, 1},
        DemoCase{"LiNaLateIsFinedAndStillBuys", "2026-01-06 11:40", 1002, 190, "08", 20, 1},
        DemoCase{"LiNaLateAcrossMidnight", "2026-01-06 22:00", 1002, 220, "08", 50, 1}),
    [](const testing::TestParamInfo<DemoCase>& info) { return std::string(info.param.name); });
