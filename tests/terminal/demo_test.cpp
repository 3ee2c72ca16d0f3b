// The demo venue (db/demo.sql) does what the README says of it: 王芳 is fined when late, and
// the special-day plan of the night shift applies on Saturdays.
#include "support/test_database.h"
#include "terminal/window_fixture.h"

#include "platform/datetime.h"

#include <gtest/gtest.h>

namespace {

struct DemoCase {
    const char* name;
    int employee;
    const char* date; // 2026-01-06 is a Tuesday, 01-10 a Saturday, 01-11 a Sunday
    int hour, minute;
    int fine; // 0: none
};

void PrintTo(const DemoCase& c, std::ostream* os) {
    *os << c.name;
}

class DemoVenue : public testsupport::WindowTest, public testing::WithParamInterface<DemoCase> {
protected:
    DemoVenue() {
        f.db.connection().ExecuteScript(
            testsupport::TestDatabase::readSource(QStringLiteral("db/demo.sql")));
        f.sysset->AttendInterface = -1; // no reader and no device thread
    }
};

} // namespace

TEST_P(DemoVenue, LateArrivalsAreFinedAsTheReadmeSays) {
    const DemoCase& c = GetParam();
    f.db.insert(QStringLiteral("ZR_SYSPARA"),
                {{QStringLiteral("SP_Name"), QStringLiteral("系统日期")},
                 {QStringLiteral("SP_Value"), QString::fromLatin1(c.date)}});
    const platform::TDateTime at = platform::StrToDate(QString::fromLatin1(c.date)) +
                                   platform::EncodeTime(c.hour, c.minute, 0, 0);
    platform::SetServerClock([at] { return platform::ToQDateTime(at); });
    auto w = createWindow();
    EXPECT_EQ(w->ClockIn(QString::number(c.employee), at), terminal::TClockInResult::Processed);

    const QVariant fined = f.db.scalar(
        QStringLiteral("Select Sum(GGD_TicketMoney) From GongGuanDetail Where GGD_DangAnID=%1 "
                       "And GGD_Descript='迟到罚款'")
            .arg(c.employee));
    EXPECT_EQ(fined.isNull() ? 0 : fined.toInt(), c.fine);
}

INSTANTIATE_TEST_SUITE_P(
    Demo, DemoVenue,
    testing::Values(DemoCase{"WangFangLate", 1003, "2026-01-06", 10, 15, 10},
                    DemoCase{"WangFangOnTime", 1003, "2026-01-06", 9, 50, 0},
                    DemoCase{"LiNaSaturdayPlanStartsEarlier", 1002, "2026-01-10", 19, 45, 50},
                    DemoCase{"LiNaSundayOrdinaryPlan", 1002, "2026-01-11", 19, 45, 0}),
    [](const testing::TestParamInfo<DemoCase>& info) { return std::string(info.param.name); });
