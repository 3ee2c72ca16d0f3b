// Clock-in, last stages: the repeat warning, the arrival and departure windows with their
// state codes and minutes, the punch record and clock-in mark, the pay state, the
// ticket-plan calls and the closing refresh.

#include "clockin_fixture.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <utility>

using namespace clockintest;

namespace {

// Business date of every schedule row these tests read; all clock times fall on it except the
// night-shift departures and the 2024-03-04 row of the round-the-clock test.
const QString kDay = QStringLiteral("2024-03-05");

// Plain fixture for the single TEST_F cases; each parameterised suite below mixes ClockInFixture
// into its own TestWithParam class.
class ClockInWindows : public ::testing::Test, public ClockInFixture {};

// Reads one column of employee 1's RS_DangAn row as text; the column name is spliced into the SQL,
// so pass only a literal column name.
QString Mark(ClockInFixture& t, const char* column) {
    return Text(t.f.db.scalar(
        QStringLiteral("Select %1 From RS_DangAn Where DA_ID=1").arg(QLatin1String(column))));
}

// --- 30-minute warning --------------------------------------------------------------------

struct WarningCase {
    const char* name;
    // With std::nullopt no earlier punch row is inserted; the value 2 places the punch on the
    // other employee.
    std::optional<int> punchOf; // employee of the earlier punch
    // KQMX_Time text of the earlier punch, unused when punchOf is empty.
    const char* punchAt;
    // Whether the repeat warning appears anywhere in the log.
    bool warned;
};
// Lets gtest print a failing parameter as its case name rather than raw bytes.
void PrintTo(const WarningCase& c, std::ostream* os) {
    *os << c.name;
}

class ClockInRepeatWarning : public ::testing::TestWithParam<WarningCase>, public ClockInFixture {};

// The clock time is 07:50:00, so the warning covers earlier punches after 07:20:00 up to and
// including 07:50:00: 07:20:00 is exactly thirty minutes and passes silently, 07:20:01 warns, and
// a punch at 08:10, later than the clock time, does not.
TEST_P(ClockInRepeatWarning, WarnsWithinThirtyMinutesOfTheLastPunchAndGoesOn) {
    const WarningCase& c = GetParam();
    addEmployee(1);
    addEmployee(2);
    if (c.punchOf)
        f.db.insert(QStringLiteral("RS_KaoQinMingXi"),
                    {{QStringLiteral("DA_ID"), *c.punchOf},
                     {QStringLiteral("KQMX_Time"), QString::fromLatin1(c.punchAt)}});

    clockIn(1, QStringLiteral("2024-03-05 07:50:00"));

    // The warning is one line among others, so only its presence is checked.
    EXPECT_EQ(log().contains(QStringLiteral("提示:30分钟内重复打卡....")), c.warned);
    // Warned or not, the arrival is still booked as on time, state "04".
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("04"));
}

// The lambda names each instantiated test after the case's name field, which must stay a valid
// gtest name of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClockInRepeatWarning,
    ::testing::Values(WarningCase{"NoPunchYet", std::nullopt, "", false},
                      WarningCase{"ExactlyThirtyMinutes", 1, "2024-03-05 07:20:00", false},
                      WarningCase{"OneSecondLess", 1, "2024-03-05 07:20:01", true},
                      WarningCase{"TenMinutes", 1, "2024-03-05 07:40:00", true},
                      WarningCase{"AnotherEmployeesPunch", 2, "2024-03-05 07:45:00", false},
                      WarningCase{"PunchAtTheClockTime", 1, "2024-03-05 07:50:00", true},
                      WarningCase{"PunchAfterTheClockTime", 1, "2024-03-05 08:10:00", false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Arrival ------------------------------------------------------------------------------

struct ArrivalCase {
    const char* name;
    // Full "yyyy-MM-dd HH:mm:ss" clock time, expected back verbatim in the row, the punch and the
    // employee mark.
    const char* clock;
    const char* state; // nullptr: outside the arrival window
    // Late minutes expected in YGPB_ChiDaoZaoTuiFenZhong; not checked for cases outside the
    // window.
    int minutes;
    // Expected first log line, in UTF-8; the second is always the missing ticket-plan line.
    const char* logLine;
};
void PrintTo(const ArrivalCase& c, std::ostream* os) {
    *os << c.name;
}

class ClockInArrival : public ::testing::TestWithParam<ArrivalCase>, public ClockInFixture {};

// Per the cases, the arrival window runs 07:00 to 09:00 and lateness starts at 08:00 itself:
// 07:59:59 is on time ("04") and 08:00:00 is late ("08") with 0 minutes. Late seconds round to the
// nearest minute, 20 s giving 0 and 30 s giving 1; 09:00:40 is 60 min 40 s, so 61, yet still
// inside because the closing is compared to the minute, while 09:01:00 falls outside.
TEST_P(ClockInArrival, RecordsOnTimeOrLateWithTheMinutes) {
    const ArrivalCase& c = GetParam();
    addEmployee(1);
    const QString clock = QString::fromLatin1(c.clock);

    // clockIn reports success even when the time is outside the window.
    EXPECT_TRUE(clockIn(1, clock));

    // Outside the window the day's row is still written, with "06", the state the departure cases
    // treat as not arrived, but no punch is stored and the clock-in mark stays "0".
    if (!c.state) {
        EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("06"));
        EXPECT_EQ(punches(1), 0);
        EXPECT_EQ(Mark(*this, "DA_KaoQinBiaoZhi"), QStringLiteral("0"));
        EXPECT_EQ(hint(), QStringLiteral("考勤无效............."));
        EXPECT_EQ(log(), QStringList{QStringLiteral("提示:E1......考勤无效......")});
        return;
    }
    const QString state = QString::fromLatin1(c.state);
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingZhuangTai")), state);
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_ChiDaoZaoTuiFenZhong")),
              QString::number(c.minutes));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingShangBanShiJian")), clock);
    // Only an on-time arrival sets the pay state to "出勤"; a late one leaves it NULL, which
    // rowValue renders as "<null>".
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_JiXinZhuangTai")),
              state == QLatin1String("04") ? QStringLiteral("出勤") : QStringLiteral("<null>"));
    // An arrival writes no departure time.
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingXiaBanShiJian")),
              QStringLiteral("<null>"));
    EXPECT_EQ(punches(1), 1);
    // The table holds only this one punch, so the unfiltered scalar reads it.
    EXPECT_EQ(Text(f.db.scalar(QStringLiteral("Select KQMX_Time From RS_KaoQinMingXi"))), clock);
    EXPECT_EQ(Mark(*this, "DA_KaoQinBiaoZhi"), QStringLiteral("1"));
    EXPECT_EQ(Mark(*this, "DA_KaoQinShiJian"), clock);
    EXPECT_EQ(hint(), QStringLiteral("打卡时间:") + clock);
    // addEmployee(1) is passed no GGTMP_ID, so after the arrival line the log reports that E1 has
    // no ticket plan.
    EXPECT_EQ(log(),
              (QStringList{QString::fromUtf8(c.logLine), QStringLiteral("E1 未设置台票方案!")}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockInArrival,
    ::testing::Values(
        ArrivalCase{"OneSecondBeforeTheStart", "2024-03-05 07:59:59", "04", 0, "E1 上班考勤正常!"},
        ArrivalCase{"AtTheWindowOpening", "2024-03-05 07:00:00", "04", 0, "E1 上班考勤正常!"},
        ArrivalCase{"ExactlyAtTheStart", "2024-03-05 08:00:00", "08", 0, "E1 上班考勤迟到!"},
        ArrivalCase{"TwentySecondsLate", "2024-03-05 08:00:20", "08", 0, "E1 上班考勤迟到!"},
        ArrivalCase{"HalfAMinuteLate", "2024-03-05 08:00:30", "08", 1, "E1 上班考勤迟到!"},
        ArrivalCase{"FortySecondsLate", "2024-03-05 08:00:40", "08", 1, "E1 上班考勤迟到!"},
        ArrivalCase{"TwentyFiveMinutesLate", "2024-03-05 08:25:10", "08", 25, "E1 上班考勤迟到!"},
        ArrivalCase{"WindowClosingComparedToTheMinute", "2024-03-05 09:00:40", "08", 61,
                    "E1 上班考勤迟到!"},
        ArrivalCase{"BeforeTheWindow", "2024-03-05 06:59:59", nullptr, 0, ""},
        ArrivalCase{"AfterTheWindow", "2024-03-05 09:01:00", nullptr, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A second arrival inside the window, with a special day whose times equal the shift's.
struct RepeatArrivalCase {
    const char* name;
    const char* first;
    const char* second;
    const char* state;
    // Minutes from the first arrival; the second clock-in never changes them.
    int minutes;
    const char* logLine;
    // Fine value of each recorded fine call, in order, one per clock-in; the late case passes the
    // special schedule's PBTSFA_ChiDaoFaKuanE of 30 on both, the repeat included.
    std::vector<int> finesPassed;
};
void PrintTo(const RepeatArrivalCase& c, std::ostream* os) {
    *os << c.name;
}

class ClockInRepeatArrival : public ::testing::TestWithParam<RepeatArrivalCase>,
                             public ClockInFixture {};

// The repeat keeps the first arrival's state, minutes and YGPB_KaoQingShangBanShiJian, yet stores
// a second punch and moves DA_KaoQinShiJian to the second time. Example: first 08:10, second 08:20
// leaves "08" with 10 minutes, not 20.
TEST_P(ClockInRepeatArrival, KeepsTheFirstArrivalAndPunchesAgain) {
    const RepeatArrivalCase& c = GetParam();
    // Gives the employee ticket plan 3, with GGTMP_FaKuanFangShi 1, unlike the arrival cases,
    // which have none.
    addEmployee(1, {{QStringLiteral("GGTMP_ID"), 3}});
    addTicketPlan(3, {{QStringLiteral("GGTMP_FaKuanFangShi"), 1}});
    // Special schedule 5, in use and flagged PBTSFA_Day2; its start and arrival window equal the
    // shift's, so states and minutes match the plain shift and only its late fine of 30 shows.
    f.db.insert(QStringLiteral("RS_PaiBanTeShuFangAn"),
                {{QStringLiteral("PBTSFA_ID"), 5},
                 {QStringLiteral("PBTSFA_IfUsed"), 1},
                 {QStringLiteral("PBTSFA_Day2"), 1},
                 {QStringLiteral("PBTSFA_Descript"), QStringLiteral("周二")},
                 {QStringLiteral("PBTSFA_ShangBanShiJian"), QStringLiteral("08:00")},
                 {QStringLiteral("PBTSFA_ShangBanKaiShi"), QStringLiteral("07:00")},
                 {QStringLiteral("PBTSFA_ShangBanJieShu"), QStringLiteral("09:00")},
                 {QStringLiteral("PBTSFA_ChiDaoFaKuanE"), 30}});
    // Links special schedule 5 to plan 1's shift by its short name 白班.
    f.db.insert(QStringLiteral("RS_PanBanTeShuFangAnBanCi"),
                {{QStringLiteral("PBTSFA_ID"), 5},
                 {QStringLiteral("PBFA_ID"), 1},
                 {QStringLiteral("PBTSFABC_BanCiJianCheng"), QStringLiteral("白班")}});

    clockIn(1, QString::fromLatin1(c.first));
    otherEmployeeBetween();
    clockIn(1, QString::fromLatin1(c.second));

    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingZhuangTai")),
              QString::fromLatin1(c.state));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_ChiDaoZaoTuiFenZhong")),
              QString::number(c.minutes));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingShangBanShiJian")),
              QString::fromLatin1(c.first));
    EXPECT_EQ(punches(1), 2);
    EXPECT_EQ(Mark(*this, "DA_KaoQinShiJian"), QString::fromLatin1(c.second));
    EXPECT_TRUE(log().contains(QString::fromUtf8(c.logLine)));
    // ASSERT stops the test before the loop could index past the end of finesPassed.
    ASSERT_EQ(fines.size(), c.finesPassed.size());
    for (size_t i = 0; i < fines.size(); ++i)
        EXPECT_EQ(fines[i].fine, c.finesPassed[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockInRepeatArrival,
                         ::testing::Values(RepeatArrivalCase{"AfterOnTime",
                                                             "2024-03-05 07:50:00",
                                                             "2024-03-05 08:10:00",
                                                             "04",
                                                             0,
                                                             "E1 上班已考勤,正常上班!",
                                                             {0, 0}},
                                           RepeatArrivalCase{"AfterLate",
                                                             "2024-03-05 08:10:00",
                                                             "2024-03-05 08:20:00",
                                                             "08",
                                                             10,
                                                             "E1 上班已考勤,迟到!",
                                                             {30, 30}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A row whose state is empty text, not NULL, still takes the arrival and becomes "04".
TEST_F(ClockInWindows, AnEmptyStateCountsAsNotArrived) {
    addEmployee(1);
    addDayRow(1, kDay, QStringLiteral(""));
    clockIn(1, QStringLiteral("2024-03-05 07:50:00"));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("04"));
}

// --- Departure ----------------------------------------------------------------------------

struct DepartureCase {
    const char* name;
    // Preset state: a null QVariant stores SQL NULL, S("") stores empty text, and the two behave
    // differently.
    QVariant stateBefore;
    const char* clock;
    // An empty string here means the empty text state is left as it was.
    const char* stateAfter; // nullptr: NULL
    // Expected total: the preset 5 plus the minutes early, e.g. 16:45 against a 17:00 end gives 5
    // + 15 = 20.
    int minutes;            // 5 before
    const char* hint;
    const char* logLine; // nullptr: none
    // Whether exactly one refund call is expected, carrying the employee id, number, row date and
    // departure time.
    bool refund;
};
void PrintTo(const DepartureCase& c, std::ostream* os) {
    *os << c.name;
}

class ClockInDeparture : public ::testing::TestWithParam<DepartureCase>, public ClockInFixture {};

// Each row is preset with 5 minutes and arrival 07:50. An early departure moves 04 to 03, 06 or
// NULL to 09, and 08 to 05; one at or after 17:00 moves 04 to 01, 08 to 02, and 06 or NULL to 07.
// Early seconds round like late ones: 16:59:31 is 29 s early and adds 0, 16:59:30 adds 1. Empty
// text and the departed states 01, 03 and 05 keep state and minutes and show only the prompt,
// though a normal departure still refunds.
TEST_P(ClockInDeparture, MovesTheStateAndAddsTheMinutesEarly) {
    const DepartureCase& c = GetParam();
    addEmployee(1);
    addDayRow(1, kDay, c.stateBefore, 5, QStringLiteral("2024-03-05 07:50:00"));
    const QString clock = QString::fromLatin1(c.clock);

    clockIn(1, clock);

    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingZhuangTai")),
              c.stateAfter ? QString::fromLatin1(c.stateAfter) : QStringLiteral("<null>"));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_ChiDaoZaoTuiFenZhong")),
              QString::number(c.minutes));
    // Every departure, even one that changes no state, overwrites the departure time.
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingXiaBanShiJian")), clock);
    EXPECT_EQ(hint(), QString::fromUtf8(c.hint));
    EXPECT_EQ(log(), c.logLine ? QStringList{QString::fromUtf8(c.logLine)} : QStringList());
    // A departure stores no punch row; the preset row came with none.
    EXPECT_EQ(punches(1), 0);
    if (c.refund) {
        ASSERT_EQ(refunds.size(), 1u);
        // The refund id is the employee's DA_ID as text.
        EXPECT_EQ(refunds[0].id, QStringLiteral("1"));
        EXPECT_EQ(refunds[0].empNo, QStringLiteral("E1"));
        EXPECT_EQ(refunds[0].day, kDay);
        EXPECT_EQ(refunds[0].clock, clock);
    } else {
        EXPECT_TRUE(refunds.empty());
    }
    // No departure case calls the fine or buy steps.
    EXPECT_TRUE(fines.empty());
    EXPECT_TRUE(buys.empty());
}

// Null QVariant, so addDayRow stores SQL NULL for the state.
const QVariant kNull;
// Wraps a Latin-1 state code as a text QVariant; S("") gives empty text, distinct from kNull.
QVariant S(const char* code) {
    return QString::fromLatin1(code);
}
// Hint shown when a departure changes no state.
const char* const kPrompt = "请刷卡......";

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockInDeparture,
    ::testing::Values(
        // Early: the end of the shift is 17:00.
        DepartureCase{"EarlyAfterOnTime", S("04"), "2024-03-05 16:45:00", "03", 20,
                      "早退--上班正常..........", "提示:E1 下班早退", false},
        DepartureCase{"EarlyWithoutArrival", S("06"), "2024-03-05 16:45:00", "09", 20,
                      "早退--上班未考勤..........", "提示:E1 上班未考勤,下班早退", false},
        DepartureCase{"EarlyWithNullState", kNull, "2024-03-05 16:45:00", "09", 20,
                      "早退--上班未考勤..........", "提示:E1 上班未考勤,下班早退", false},
        DepartureCase{"EarlyAfterLate", S("08"), "2024-03-05 16:45:00", "05", 20,
                      "迟到早退..........", "提示:E1 上班迟到,下班早退", false},
        DepartureCase{"EarlyTwentyNineSeconds", S("04"), "2024-03-05 16:59:31", "03", 5,
                      "早退--上班正常..........", "提示:E1 下班早退", false},
        DepartureCase{"EarlyHalfAMinute", S("04"), "2024-03-05 16:59:30", "03", 6,
                      "早退--上班正常..........", "提示:E1 下班早退", false},
        DepartureCase{"EarlyWithEmptyTextState", S(""), "2024-03-05 16:45:00", "", 5, kPrompt,
                      nullptr, false},
        DepartureCase{"EarlyAgain", S("03"), "2024-03-05 16:50:00", "03", 5, kPrompt, nullptr,
                      false},
        // Normal: at or after the end.
        DepartureCase{"ExactlyAtTheEndAfterOnTime", S("04"), "2024-03-05 17:00:00", "01", 5,
                      "正常下班--全天出勤..........", "提示:E1 下班考勤正常,全天出勤", true},
        DepartureCase{"NormalAfterLate", S("08"), "2024-03-05 17:20:00", "02", 5,
                      "上班迟到--下班正常..........", "提示:E1 上班迟到--下班正常", true},
        DepartureCase{"NormalWithoutArrival", S("06"), "2024-03-05 17:20:00", "07", 5,
                      "正常下班--半天出勤..........", "提示:E1 上班未考勤,下班正常----半天出勤",
                      true},
        DepartureCase{"NormalWithNullState", kNull, "2024-03-05 17:20:00", "07", 5,
                      "正常下班--半天出勤..........", "提示:E1 上班未考勤,下班正常----半天出勤",
                      true},
        DepartureCase{"NormalWithEmptyTextState", S(""), "2024-03-05 17:20:00", "", 5, kPrompt,
                      nullptr, true},
        DepartureCase{"SecondNormalDeparture", S("01"), "2024-03-05 17:30:00", "01", 5, kPrompt,
                      nullptr, true},
        DepartureCase{"NormalAfterEarly", S("03"), "2024-03-05 17:30:00", "03", 5, kPrompt, nullptr,
                      true},
        DepartureCase{"NormalAfterLateAndEarly", S("05"), "2024-03-05 17:30:00", "05", 5, kPrompt,
                      nullptr, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Pay state ----------------------------------------------------------------------------

struct PayWindow {
    // "HH:mm" start of a GongGuanChuQinFangAn window, compared with the arrival's time of day.
    const char* begin;
    const char* end;
    // GGCQF_JiXin; a value of 2 counts as no pay window, while 1 gives full pay.
    int full;
    // GGCQF_JiBanXin; 1 gives half pay and wins when full pay is also set.
    int half;
};

struct PayCase {
    const char* name;
    std::vector<PayWindow> windows;
    // Expected YGPB_JiXinZhuangTai after a full day.
    const char* word;
};
void PrintTo(const PayCase& c, std::ostream* os) {
    *os << c.name;
}

class ClockInPayState : public ::testing::TestWithParam<PayCase>, public ClockInFixture {};

// The arrival at 07:50 comes from the preset row, and the 17:05 departure makes the day "01". The
// window holding 07:50, both ends included, decides the word: 07:00–07:50 and 07:50–08:30 hold it,
// 07:51–08:30 does not. With no holding window the word stays "出勤"; a window whose begin is after
// its end, such as 20:00–09:00, holds nothing.
TEST_P(ClockInPayState, AFullDayTakesThePayWordOfTheWindowHoldingTheArrival) {
    const PayCase& c = GetParam();
    addEmployee(1, {{QStringLiteral("GGTMP_ID"), 3}});
    addTicketPlan(3, {});
    // Plan 4 exists only to own the catch-all window inserted below.
    addTicketPlan(4, {});
    for (const PayWindow& pw : c.windows)
        f.db.insert(QStringLiteral("GongGuanChuQinFangAn"),
                    {{QStringLiteral("GGTMP_ID"), 3},
                     {QStringLiteral("GGCQF_BeginTime"), QString::fromLatin1(pw.begin)},
                     {QStringLiteral("GGCQF_EndTime"), QString::fromLatin1(pw.end)},
                     {QStringLiteral("GGCQF_JiXin"), pw.full},
                     {QStringLiteral("GGCQF_JiBanXin"), pw.half}});
    // Another plan's window never counts.
    f.db.insert(QStringLiteral("GongGuanChuQinFangAn"),
                {{QStringLiteral("GGTMP_ID"), 4},
                 {QStringLiteral("GGCQF_BeginTime"), QStringLiteral("00:00")},
                 {QStringLiteral("GGCQF_EndTime"), QStringLiteral("23:59")},
                 {QStringLiteral("GGCQF_JiBanXin"), 1}});
    // Preset on-time row, so the 17:05 clock-in is a normal departure.
    addDayRow(1, kDay, S("04"), 0, QStringLiteral("2024-03-05 07:50:00"));

    clockIn(1, QStringLiteral("2024-03-05 17:05:00"));

    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("01"));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_JiXinZhuangTai")), QString::fromUtf8(c.word));
    // The pay word does not stop the refund.
    ASSERT_EQ(refunds.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockInPayState,
    ::testing::Values(
        PayCase{"NoWindow", {}, "出勤"},
        PayCase{"FullPayWindow", {{"07:00", "08:00", 1, 0}}, "全薪"},
        PayCase{"HalfPayWindow", {{"07:00", "08:00", 0, 1}}, "半薪"},
        PayCase{"BothFlagsHalfWins", {{"07:00", "08:00", 1, 1}}, "半薪"},
        PayCase{"EndEqualsArrival", {{"07:00", "07:50", 1, 0}}, "全薪"},
        PayCase{"BeginEqualsArrival", {{"07:50", "08:30", 1, 0}}, "全薪"},
        PayCase{"BeginAfterArrival", {{"07:51", "08:30", 1, 0}}, "出勤"},
        PayCase{"OnlyTheHoldingWindowCounts",
                {{"07:00", "08:00", 1, 0}, {"08:00", "09:00", 0, 1}},
                "全薪"},
        PayCase{"WindowAcrossMidnightHoldsNothing", {{"20:00", "09:00", 1, 0}}, "出勤"},
        PayCase{"FlagsOtherThanOneAreNoPayWindow", {{"07:00", "08:00", 2, 0}}, "出勤"}),
    [](const auto& info) { return std::string(info.param.name); });

// A begin time that is not a time makes clockIn throw platform::EConvertError, and nothing of the
// departure remains: state "04", no departure time, no refund.
TEST_F(ClockInWindows, APayWindowThatIsNoTimeLeavesTheRowUnposted) {
    addEmployee(1, {{QStringLiteral("GGTMP_ID"), 3}});
    addTicketPlan(3, {});
    f.db.insert(QStringLiteral("GongGuanChuQinFangAn"),
                {{QStringLiteral("GGTMP_ID"), 3},
                 {QStringLiteral("GGCQF_BeginTime"), QStringLiteral("七点")},
                 {QStringLiteral("GGCQF_EndTime"), QStringLiteral("08:00")},
                 {QStringLiteral("GGCQF_JiXin"), 1}});
    addDayRow(1, kDay, S("04"), 0, QStringLiteral("2024-03-05 07:50:00"));

    EXPECT_THROW(clockIn(1, QStringLiteral("2024-03-05 17:05:00")), platform::EConvertError);

    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("04"));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingXiaBanShiJian")),
              QStringLiteral("<null>"));
    EXPECT_TRUE(refunds.empty());
}

// --- Across midnight and across rows ------------------------------------------------------

struct NightCase {
    const char* name;
    const char* arrival;
    // Business date set between arrival and departure, either still 2024-03-05 or already
    // 2024-03-06.
    const char* sysDateAtDeparture;
    const char* departure;
    const char* state;
    int minutes;
    // Date expected on the refund, which is the arrival row's date in every case that refunds.
    const char* refundDay; // nullptr: no refund
};
void PrintTo(const NightCase& c, std::ostream* os) {
    *os << c.name;
}

class ClockInNightShift : public ::testing::TestWithParam<NightCase>, public ClockInFixture {};

// Night shift: start 22:00, arrival 21:00–23:30, end 06:00, departure 05:30–09:00. A departure on
// 2024-03-06 closes the 2024-03-05 row whether or not the business date has moved: 21:50 then
// 06:05 gives "01", 22:10 gives "02" with 10 minutes, and 05:40 is 20 minutes early, "03", with no
// refund.
TEST_P(ClockInNightShift, ADepartureAfterMidnightMatchesThePreviousBusinessDatesRow) {
    const NightCase& c = GetParam();
    // Times in the order start, arrival opening and closing, end, departure opening and closing.
    addShift(1, QStringLiteral("夜班"), {"22:00", "21:00", "23:30", "06:00", "05:30", "09:00"});
    addEmployee(1, {{QStringLiteral("DA_MoRenBanCi"), QStringLiteral("夜班")}});

    clockIn(1, QString::fromLatin1(c.arrival));
    setSysDate(QString::fromLatin1(c.sysDateAtDeparture));
    otherEmployeeBetween();
    clockIn(1, QString::fromLatin1(c.departure));

    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingZhuangTai")),
              QString::fromLatin1(c.state));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_ChiDaoZaoTuiFenZhong")),
              QString::number(c.minutes));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingXiaBanShiJian")),
              QString::fromLatin1(c.departure));
    if (c.refundDay) {
        ASSERT_EQ(refunds.size(), 1u);
        EXPECT_EQ(refunds[0].day, QString::fromLatin1(c.refundDay));
    } else {
        EXPECT_TRUE(refunds.empty());
    }
    const QString next = QStringLiteral("2024-03-06");
    // Once the business date is 2024-03-06, the departure also creates that day's row as not
    // arrived, "06"; otherwise the single row is the only one.
    if (QLatin1String(c.sysDateAtDeparture) == next)
        EXPECT_EQ(rowValue(1, next, QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("06"));
    else
        EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_KaoQinPaiBan")), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockInNightShift,
    ::testing::Values(NightCase{"FullDayRefundsOnTheRowsDate", "2024-03-05 21:50:00", "2024-03-06",
                                "2024-03-06 06:05:00", "01", 0, "2024-03-05"},
                      NightCase{"LateRefundsOnTheRowsDate", "2024-03-05 22:10:00", "2024-03-06",
                                "2024-03-06 06:05:00", "02", 10, "2024-03-05"},
                      NightCase{"BusinessDateNotYetMoved", "2024-03-05 21:50:00", "2024-03-05",
                                "2024-03-06 06:05:00", "01", 0, "2024-03-05"},
                      NightCase{"EarlyAfterMidnight", "2024-03-05 21:50:00", "2024-03-06",
                                "2024-03-06 05:40:00", "03", 20, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Round-the-clock shift: start 08:00, arrival 07:00–09:00, end 07:30, departure 07:00–07:59. At
// 07:40 on 2024-03-05 one clock-in is at or after the 07:30 end of yesterday's row, giving "01"
// and its refund, and before today's 08:00 start, giving "04".
TEST_F(ClockInWindows, OneIdentificationEndsYesterdaysRowAndStartsTodays) {
    // A round-the-clock shift: its departure window lies in the next day's arrival window.
    addShift(1, QStringLiteral("全天班"), {"08:00", "07:00", "09:00", "07:30", "07:00", "07:59"});
    addEmployee(1, {{QStringLiteral("DA_MoRenBanCi"), QStringLiteral("全天班")}});
    // The first arrival books 2024-03-04 only while that is the business date.
    setSysDate(QStringLiteral("2024-03-04"));
    clockIn(1, QStringLiteral("2024-03-04 07:50:00"));
    setSysDate(kDay);
    otherEmployeeBetween();

    clockIn(1, QStringLiteral("2024-03-05 07:40:00"));

    EXPECT_EQ(rowValue(1, QStringLiteral("2024-03-04"), QStringLiteral("YGPB_KaoQingZhuangTai")),
              QStringLiteral("01"));
    EXPECT_EQ(
        rowValue(1, QStringLiteral("2024-03-04"), QStringLiteral("YGPB_KaoQingXiaBanShiJian")),
        QStringLiteral("2024-03-05 07:40:00"));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("04"));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingShangBanShiJian")),
              QStringLiteral("2024-03-05 07:40:00"));
    ASSERT_EQ(refunds.size(), 1u);
    EXPECT_EQ(refunds[0].day, QStringLiteral("2024-03-04"));
}

// Short shift: start 08:00, arrival 07:00–09:00, end 08:30, departure 08:00–10:00, so times from
// 08:00 to 09:00 fall in both windows of the same row.
TEST_F(ClockInWindows, OverlappingWindowsOfOneRowRecordArrivalThenDeparture) {
    addShift(1, QStringLiteral("短班"), {"08:00", "07:00", "09:00", "08:30", "08:00", "10:00"});
    addEmployee(1, {{QStringLiteral("DA_MoRenBanCi"), QStringLiteral("短班")}});
    addEmployee(2, {{QStringLiteral("DA_MoRenBanCi"), QStringLiteral("短班")}});

    clockIn(1, QStringLiteral("2024-03-05 08:10:00")); // 10 late, 20 early
    clockIn(2, QStringLiteral("2024-03-05 08:40:00")); // 40 late, left normally

    // 10 minutes late, then 20 minutes early: "05" with 10 + 20 = 30.
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("05"));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_ChiDaoZaoTuiFenZhong")), QStringLiteral("30"));
    // 40 minutes late, then at or after the 08:30 end: "02" with 40 minutes and the only refund.
    EXPECT_EQ(rowValue(2, kDay, QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("02"));
    EXPECT_EQ(rowValue(2, kDay, QStringLiteral("YGPB_ChiDaoZaoTuiFenZhong")), QStringLiteral("40"));
    // Booking both arrival and departure in one identification still stores a single punch.
    EXPECT_EQ(punches(1), 1);
    EXPECT_EQ(punches(2), 1);
    ASSERT_EQ(refunds.size(), 1u);
    EXPECT_EQ(refunds[0].id, QStringLiteral("2"));
}

// The 16:45 departure makes "03" with 15 minutes; the 17:30 one keeps both, overwrites the
// departure time and still refunds for the row's date.
TEST_F(ClockInWindows, AnEarlyDepartureFollowedByANormalOneKeepsTheEarlyState) {
    addEmployee(1);
    addDayRow(1, kDay, S("04"), 0, QStringLiteral("2024-03-05 07:50:00"));
    clockIn(1, QStringLiteral("2024-03-05 16:45:00"));
    otherEmployeeBetween();
    clockIn(1, QStringLiteral("2024-03-05 17:30:00"));

    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("03"));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_ChiDaoZaoTuiFenZhong")), QStringLiteral("15"));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingXiaBanShiJian")),
              QStringLiteral("2024-03-05 17:30:00"));
    ASSERT_EQ(refunds.size(), 1u);
    EXPECT_EQ(refunds[0].day, kDay);
}

} // namespace
