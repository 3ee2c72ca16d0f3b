// Clock-in, second stage: the day's schedule row made from the default shift, its times
// placed across midnight, and the special-day plan.

#include "clockin_fixture.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

using namespace clockintest;

namespace {

// The fixture's business date. Rows are read under it unless a case sets its own date.
const QString kDay = QStringLiteral("2024-03-05");

class ClockInSchedule : public ::testing::Test, public ClockInFixture {};

// --- Row from the default shift -----------------------------------------------------------

struct PlacementCase {
    const char* name;
    // Shift times in the order AddShift takes them. row holds the expected stored values of the
    // six columns in the same order.
    std::vector<const char*> shift; // start, arrival window, end, departure window
    std::vector<const char*> row;   // the same six as stored
};
// Lets GoogleTest print a case by its name instead of its bytes.
void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << c.name;
}

class ClockInPlacement : public ::testing::TestWithParam<PlacementCase>, public ClockInFixture {};

TEST_P(ClockInPlacement, TheRowTakesTheShiftWithItsTimesPlacedAroundTheStart) {
    const PlacementCase& c = GetParam();
    addShift(1, QStringLiteral("测试班"), c.shift);
    addEmployee(1, {{QStringLiteral("DA_MoRenBanCi"), QStringLiteral("测试班")}});

    // At a time outside every window of the row.
    clockIn(1, QStringLiteral("2024-03-05 14:00:00"));

    // The column order matches c.row, so the loop compares each stored time with its expected text
    // and names the column on a mismatch.
    const char* columns[] = {"YGPB_ShangBanShiJian", "YGPB_ShangBanKaiShi", "YGPB_ShangBanJieShu",
                             "YGPB_XiaBanShiJian",   "YGPB_XiaBanKaiShi",   "YGPB_XiaBanJieShu"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(rowValue(1, kDay, QString::fromLatin1(columns[i])), QString::fromLatin1(c.row[i]))
            << columns[i];
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_YuanGongBianHao")), QStringLiteral("E1"));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_PaiBanZhuangTai")), QStringLiteral("01"));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_PaiBanBanCi")), QStringLiteral("测试班"));
    // At 14:00 the punch lies outside every window in every case. The test expects state "06", no
    // arrival time, and the hint and log line below.
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("06"));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingShangBanShiJian")),
              QStringLiteral("<null>"));
    EXPECT_EQ(hint(), QStringLiteral("考勤无效............."));
    // value() of an empty log is empty text: the case fails instead of ending the binary.
    EXPECT_EQ(log().value(log().size() - 1), QStringLiteral("提示:E1......考勤无效......"));
}

// The cases trace the placement rule. In NightShift, 06:00, 05:30 and 09:00 lie before the 22:00
// start and move to 2024-03-06. In EarlyShift, the 23:30 opening lies after the 00:30 start and
// moves to 2024-03-04. In the last case, times equal to the 08:00 start stay on the day, while the
// departure window's 07:00 moves to the next day.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClockInPlacement,
    ::testing::Values(
        PlacementCase{"DayShift",
                      {"08:00", "07:00", "09:00", "17:00", "16:30", "20:00"},
                      {"2024-03-05 08:00:00", "2024-03-05 07:00:00", "2024-03-05 09:00:00",
                       "2024-03-05 17:00:00", "2024-03-05 16:30:00", "2024-03-05 20:00:00"}},
        PlacementCase{"NightShift",
                      {"22:00", "21:00", "23:30", "06:00", "05:30", "09:00"},
                      {"2024-03-05 22:00:00", "2024-03-05 21:00:00", "2024-03-05 23:30:00",
                       "2024-03-06 06:00:00", "2024-03-06 05:30:00", "2024-03-06 09:00:00"}},
        PlacementCase{"EarlyShiftOpensTheDayBefore",
                      {"00:30", "23:30", "01:30", "09:00", "08:30", "12:00"},
                      {"2024-03-05 00:30:00", "2024-03-04 23:30:00", "2024-03-05 01:30:00",
                       "2024-03-05 09:00:00", "2024-03-05 08:30:00", "2024-03-05 12:00:00"}},
        PlacementCase{"BoundsAtTheStartStayOnTheDay",
                      {"08:00", "08:00", "09:00", "08:00", "07:00", "10:00"},
                      {"2024-03-05 08:00:00", "2024-03-05 08:00:00", "2024-03-05 09:00:00",
                       "2024-03-05 08:00:00", "2024-03-06 07:00:00", "2024-03-05 10:00:00"}}),
    [](const auto& info) { return std::string(info.param.name); });

// otherEmployeeBetween clears the same-employee hold, so the 17:05 identification reaches the row
// made at 07:40 instead of being ignored.
TEST_F(ClockInSchedule, TwoIdentificationsOfOneDayMakeOneRow) {
    addEmployee(1);
    clockIn(1, QStringLiteral("2024-03-05 07:40:00"));
    otherEmployeeBetween();
    clockIn(1, QStringLiteral("2024-03-05 17:05:00"));
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_KaoQinPaiBan Where DA_ID=1")), 1);
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("01"));
}

// The business date is 2024-03-04 while the clock reads 01:00 on 03-05. The single row must carry
// 03-04.
TEST_F(ClockInSchedule, RowsAreKeyedByTheBusinessDateNotTheClockDate) {
    addEmployee(1);
    setSysDate(QStringLiteral("2024-03-04"));
    clockIn(1, QStringLiteral("2024-03-05 01:00:00"));
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_KaoQinPaiBan Where DA_ID=1 And "
                                   "YGPB_RiQi='2024-03-04'")),
              1);
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_KaoQinPaiBan")), 1);
}

// The default shift "夜班" does not exist yet, so the first clockIn is expected to throw
// EConvertError and write no row.
TEST_F(ClockInSchedule, AMissingDefaultShiftCreatesNoRowUntilItExists) {
    addEmployee(1, {{QStringLiteral("DA_MoRenBanCi"), QStringLiteral("夜班")}});

    EXPECT_THROW(clockIn(1, QStringLiteral("2024-03-05 21:50:00")), platform::EConvertError);
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_KaoQinPaiBan")), 0);
    // The failed call holds no later swipe of the card back.
    EXPECT_TRUE(w->FLastDangAnID.isEmpty());

    // Once the shift exists, the same employee at 21:50:30, inside the 21:00 to 23:30 arrival
    // window, gets a row with state "04".
    addShift(1, QStringLiteral("夜班"), {"22:00", "21:00", "23:30", "06:00", "05:30", "09:00"});
    clockIn(1, QStringLiteral("2024-03-05 21:50:30"));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("04"));
}

TEST_F(ClockInSchedule, AShiftTimeThatIsNoTimeCreatesNoRow) {
    // The third time, "9点", is not a time, so building the row is expected to throw before
    // anything is inserted.
    addShift(1, QStringLiteral("坏班"), {"08:00", "07:00", "9点", "17:00", "16:30", "20:00"});
    addEmployee(1, {{QStringLiteral("DA_MoRenBanCi"), QStringLiteral("坏班")}});
    EXPECT_THROW(clockIn(1, QStringLiteral("2024-03-05 07:50:00")), platform::EConvertError);
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_KaoQinPaiBan")), 0);
}

TEST_F(ClockInSchedule, APlanIdThatIsNoNumberIsRefusedBeforeAnyStatement) {
    // A plan id carrying SQL text must be rejected as a failed number conversion, with no row
    // written.
    addEmployee(1, {{QStringLiteral("DA_PaiBanFangAnID"), QStringLiteral("1) Or (1=1")}});
    EXPECT_THROW(clockIn(1, QStringLiteral("2024-03-05 07:50:00")), platform::EConvertError);
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_KaoQinPaiBan")), 0);
}

TEST_F(ClockInSchedule, AShiftNameWithAQuoteIsLookedUpAsText) {
    // The single quote must reach the shift lookup as part of the text, and the stored shift name
    // keeps it.
    addShift(1, QStringLiteral("O'班"), {"08:00", "07:00", "09:00", "17:00", "16:30", "20:00"});
    addEmployee(1, {{QStringLiteral("DA_MoRenBanCi"), QStringLiteral("O'班")}});
    clockIn(1, QStringLiteral("2024-03-05 07:50:00"));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_PaiBanBanCi")), QStringLiteral("O'班"));
}

// --- Special-day plan ---------------------------------------------------------------------

struct SpecialCase {
    const char* name;
    const char* sysDate;
    Row plan; // flags of RS_PaiBanTeShuFangAn besides the times
    // The schedule plan the special plan is linked to; the employee is on plan 1.
    int planOfShift;
    // Whether the special start and arrival window are expected on the row.
    bool applies;
};
void PrintTo(const SpecialCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds to the fixture a special plan with id 5 and its link to one schedule plan.
class SpecialPlans : public ClockInFixture {
protected:
    // The defaults give a 10:00 start, an arrival window of 09:00 to 11:00 and a fine of 50. The
    // flags are appended after these columns, so each case's row decides whether the plan is in
    // use and on which day.
    void addSpecialPlan(const Row& flags, int schedulePlan, const char* start = "10:00",
                        const char* opening = "09:00", const char* closing = "11:00") {
        Row row{{QStringLiteral("PBTSFA_ID"), 5},
                {QStringLiteral("PBTSFA_Descript"), QStringLiteral("店庆")},
                {QStringLiteral("PBTSFA_ShangBanShiJian"), QString::fromLatin1(start)},
                {QStringLiteral("PBTSFA_ShangBanKaiShi"), QString::fromLatin1(opening)},
                {QStringLiteral("PBTSFA_ShangBanJieShu"), QString::fromLatin1(closing)},
                {QStringLiteral("PBTSFA_ChiDaoFaKuanE"), 50}};
        row.append(flags);
        f.db.insert(QStringLiteral("RS_PaiBanTeShuFangAn"), row);
        // The link row names the shift "庆典班", which the schedule row takes when the plan applies.
        f.db.insert(QStringLiteral("RS_PanBanTeShuFangAnBanCi"),
                    {{QStringLiteral("PBTSFA_ID"), 5},
                     {QStringLiteral("PBFA_ID"), schedulePlan},
                     {QStringLiteral("PBTSFABC_BanCiJianCheng"), QStringLiteral("庆典班")}});
    }
};

class ClockInSpecialDay : public ::testing::TestWithParam<SpecialCase>, public SpecialPlans {};

// GGTMP_ID 3 ties the employee to a ticket plan with GGTMP_FaKuanFangShi 1. Every case sets this
// up alike, so only the special plan differs between them.
TEST_P(ClockInSpecialDay, RewritesShiftStartAndArrivalWindowOnlyWhenItApplies) {
    const SpecialCase& c = GetParam();
    const QString day = QString::fromLatin1(c.sysDate);
    setSysDate(day);
    addEmployee(1, {{QStringLiteral("GGTMP_ID"), 3}});
    addTicketPlan(3, {{QStringLiteral("GGTMP_FaKuanFangShi"), 1}});
    addSpecialPlan(c.plan, c.planOfShift);

    // Twenty minutes after the special start, outside the default arrival window.
    clockIn(1, day + QStringLiteral(" 10:20:00"));

    // When the plan applies, 10:20 against the 10:00 start gives 20 in the minutes column and
    // state "08". It also gives one fine call marked special, carrying the plan's 50 and its
    // description.
    if (c.applies) {
        EXPECT_EQ(rowValue(1, day, QStringLiteral("YGPB_PaiBanBanCi")), QStringLiteral("庆典班"));
        EXPECT_EQ(rowValue(1, day, QStringLiteral("YGPB_ShangBanShiJian")),
                  day + QStringLiteral(" 10:00:00"));
        EXPECT_EQ(rowValue(1, day, QStringLiteral("YGPB_ShangBanKaiShi")),
                  day + QStringLiteral(" 09:00:00"));
        EXPECT_EQ(rowValue(1, day, QStringLiteral("YGPB_ShangBanJieShu")),
                  day + QStringLiteral(" 11:00:00"));
        EXPECT_EQ(rowValue(1, day, QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("08"));
        EXPECT_EQ(rowValue(1, day, QStringLiteral("YGPB_ChiDaoZaoTuiFenZhong")),
                  QStringLiteral("20"));
        ASSERT_EQ(fines.size(), 1u);
        EXPECT_TRUE(fines[0].special);
        EXPECT_EQ(fines[0].fine, 50);
        EXPECT_EQ(fines[0].descr, QStringLiteral("店庆"));
    } else {
        // When the plan does not apply, the row keeps the day shift's 08:00 start. Since 10:20
        // lies outside its 07:00 to 09:00 window, the expected result is state "06" and no fine
        // call.
        EXPECT_EQ(rowValue(1, day, QStringLiteral("YGPB_PaiBanBanCi")), QStringLiteral("白班"));
        EXPECT_EQ(rowValue(1, day, QStringLiteral("YGPB_ShangBanShiJian")),
                  day + QStringLiteral(" 08:00:00"));
        EXPECT_EQ(rowValue(1, day, QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("06"));
        EXPECT_TRUE(fines.empty());
    }
    // The departure side always stays the default shift's.
    EXPECT_EQ(rowValue(1, day, QStringLiteral("YGPB_XiaBanShiJian")),
              day + QStringLiteral(" 17:00:00"));
    EXPECT_EQ(rowValue(1, day, QStringLiteral("YGPB_XiaBanKaiShi")),
              day + QStringLiteral(" 16:30:00"));
    EXPECT_EQ(rowValue(1, day, QStringLiteral("YGPB_XiaBanJieShu")),
              day + QStringLiteral(" 20:00:00"));
}

// Sets only PBTSFA_IfUsed to 1; each case adds its day flags through With.
const Row kInUse{{QStringLiteral("PBTSFA_IfUsed"), 1}};
// Takes the row by value, so each call returns a new row and kInUse is never changed.
Row With(Row row, const QString& column, const QVariant& value) {
    row.append({column, value});
    return row;
}

// 2024-03-10 is a Sunday and 2024-03-04 a Monday, so Day7 and Day1 match those dates, and Day2
// matches the Tuesday 2024-03-05. A special date applies only when PBTSFA_SpecialDay is set and
// the date is equal. A plan linked to plan 2 does not reach an employee on plan 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClockInSpecialDay,
    ::testing::Values(
        SpecialCase{"SundayPlanOnSunday", "2024-03-10",
                    With(kInUse, QStringLiteral("PBTSFA_Day7"), 1), 1, true},
        SpecialCase{"SundayPlanOnTuesday", "2024-03-05",
                    With(kInUse, QStringLiteral("PBTSFA_Day7"), 1), 1, false},
        SpecialCase{"TuesdayPlanOnTuesday", "2024-03-05",
                    With(kInUse, QStringLiteral("PBTSFA_Day2"), 1), 1, true},
        SpecialCase{"MondayPlanOnMonday", "2024-03-04",
                    With(kInUse, QStringLiteral("PBTSFA_Day1"), 1), 1, true},
        SpecialCase{"SpecialDateOnItsDate", "2024-03-05",
                    With(With(kInUse, QStringLiteral("PBTSFA_SpecialDay"), 1),
                         QStringLiteral("PBTSFA_SpecialDate"), QStringLiteral("2024-03-05")),
                    1, true},
        SpecialCase{"SpecialDateOnAnotherDate", "2024-03-05",
                    With(With(kInUse, QStringLiteral("PBTSFA_SpecialDay"), 1),
                         QStringLiteral("PBTSFA_SpecialDate"), QStringLiteral("2024-03-06")),
                    1, false},
        SpecialCase{
            "SpecialDateNotFlagged", "2024-03-05",
            With(kInUse, QStringLiteral("PBTSFA_SpecialDate"), QStringLiteral("2024-03-05")), 1,
            false},
        SpecialCase{"NotInUse",
                    "2024-03-05",
                    {{QStringLiteral("PBTSFA_IfUsed"), 0}, {QStringLiteral("PBTSFA_Day2"), 1}},
                    1,
                    false},
        SpecialCase{"ForAnotherSchedulePlan", "2024-03-05",
                    With(kInUse, QStringLiteral("PBTSFA_Day2"), 1), 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

class ClockInSpecialDayRow : public ::testing::Test, public SpecialPlans {};

// At 09:40 the arrival lies inside the special 09:00 to 11:00 window and before the 10:00 start,
// so state "04" is expected. The fine callback still runs once, marked special, with 0.
TEST_F(ClockInSpecialDayRow, AnOnTimeArrivalPassesNoSpecialFine) {
    addEmployee(1, {{QStringLiteral("GGTMP_ID"), 3}});
    addTicketPlan(3, {{QStringLiteral("GGTMP_FaKuanFangShi"), 1}});
    addSpecialPlan(With(kInUse, QStringLiteral("PBTSFA_Day2"), 1), 1);

    clockIn(1, QStringLiteral("2024-03-05 09:40:00"));

    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("04"));
    ASSERT_EQ(fines.size(), 1u);
    EXPECT_TRUE(fines[0].special);
    EXPECT_EQ(fines[0].fine, 0);
    EXPECT_EQ(fines[0].descr, QStringLiteral("店庆"));
}

// The plan is added without PBTSFA_IfUsed, so the 06:00 clock-in builds the row from the day
// shift's 08:00 start.
TEST_F(ClockInSpecialDayRow, APlanTakenIntoUseDuringTheDayRewritesTheExistingRow) {
    addEmployee(1);
    addSpecialPlan({{QStringLiteral("PBTSFA_Day2"), 1}}, 1);
    clockIn(1, QStringLiteral("2024-03-05 06:00:00"));
    ASSERT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_ShangBanShiJian")),
              QStringLiteral("2024-03-05 08:00:00"));

    // With the plan now in use and the hold cleared, the second clock-in must rewrite the same
    // row's start to 10:00 rather than add a second row.
    f.db.exec(QStringLiteral("Update RS_PaiBanTeShuFangAn Set PBTSFA_IfUsed=1"));
    otherEmployeeBetween();
    clockIn(1, QStringLiteral("2024-03-05 06:10:00"));

    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_ShangBanShiJian")),
              QStringLiteral("2024-03-05 10:00:00"));
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_KaoQinPaiBan")), 1);
}

// The 23:30 opening lies after the 00:30 start and is placed on 2024-03-04, as in the
// default-shift placement. The 01:30 closing stays on the day.
TEST_F(ClockInSpecialDayRow, ASpecialStartAfterMidnightOpensItsWindowTheDayBefore) {
    addEmployee(1);
    addSpecialPlan(With(kInUse, QStringLiteral("PBTSFA_Day2"), 1), 1, "00:30", "23:30", "01:30");
    clockIn(1, QStringLiteral("2024-03-05 12:00:00"));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_ShangBanShiJian")),
              QStringLiteral("2024-03-05 00:30:00"));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_ShangBanKaiShi")),
              QStringLiteral("2024-03-04 23:30:00"));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_ShangBanJieShu")),
              QStringLiteral("2024-03-05 01:30:00"));
}

} // namespace
