// Clock-in, the rest of the last stages: the ticket-plan calls at arrival, the closing
// refresh, identifications one at a time and wall-clock times across daylight saving.

#include "clockin_fixture.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <utility>

using namespace clockintest;

namespace {

// The date of every clock-in before the daylight-saving tests; rows are looked up by it, and each
// purchase call must carry it as its system date.
const QString kDay = QStringLiteral("2024-03-05");

// Gives plain tests direct access to the fixture's helpers and recorded calls.
class ClockInCalls : public ::testing::Test, public ClockInFixture {};

// An invalid QVariant, given as the employee's GGTMP_ID in the NoPlan case.
const QVariant kNull;

// Reads one column of employee 1's RS_DangAn row as text; the column name is pasted into the SQL,
// so only literal names are passed.
QString Mark(ClockInFixture& t, const char* column) {
    return Text(t.f.db.scalar(
        QStringLiteral("Select %1 From RS_DangAn Where DA_ID=1").arg(QLatin1String(column))));
}

// --- Ticket-plan calls at arrival ---------------------------------------------------------

struct TicketCase {
    // Both the instantiated test's name and what PrintTo shows.
    const char* name;
    QVariant planOfEmployee;
    std::optional<Row> plan; // the plan row of id 3
    // The expected value of order: the ticket routines, named in the order they ran.
    QStringList calls;
    // Whether the log must hold the no-plan line for E1.
    bool noPlanLog;
};
void PrintTo(const TicketCase& c, std::ostream* os) {
    *os << c.name;
}

class ClockInTicketCalls : public ::testing::TestWithParam<TicketCase>, public ClockInFixture {};

// Each case gives employee 1 its plan id and a deposit of 100, adds plan row 3 when the case has
// one, clocks in at 07:50 and compares the routines called.
TEST_P(ClockInTicketCalls, FineAndPurchaseFollowThePlan) {
    const TicketCase& c = GetParam();
    addEmployee(
        1, {{QStringLiteral("GGTMP_ID"), c.planOfEmployee}, {QStringLiteral("DA_YaJin"), 100}});
    if (c.plan)
        addTicketPlan(3, *c.plan);

    clockIn(1, QStringLiteral("2024-03-05 07:50:00"));

    EXPECT_EQ(order, c.calls);
    EXPECT_EQ(log().contains(QStringLiteral("E1 未设置台票方案!")), c.noPlanLog);
    // The clock-in mark is written with or without a plan.
    EXPECT_EQ(Mark(*this, "DA_KaoQinBiaoZhi"), QStringLiteral("1"));
    // These loops check each recorded call; when a case expects none they check nothing, so the
    // count rests on the comparison of order above.
    for (const FineCall& fine : fines) {
        EXPECT_EQ(fine.id, QStringLiteral("1"));
        EXPECT_EQ(fine.empNo, QStringLiteral("E1"));
        EXPECT_EQ(fine.clock, QStringLiteral("2024-03-05 07:50:00"));
        EXPECT_FALSE(fine.special);
        EXPECT_EQ(fine.fine, 0);
        EXPECT_EQ(fine.descr, QString());
    }
    for (const BuyCall& buy : buys) {
        EXPECT_EQ(buy.id, QStringLiteral("1"));
        EXPECT_EQ(buy.empNo, QStringLiteral("E1"));
        EXPECT_EQ(buy.deposit, 100);
        // Reached only when a purchase was recorded, and every case expecting one has a plan, so
        // *c.plan is set here; the purchase money must equal GGTMP_FirstTicketMoney, e.g. 0 in
        // PurchaseWithZeroMoney.
        for (const auto& [column, value] : *c.plan) {
            if (column == QLatin1String("GGTMP_FirstTicketMoney")) {
                EXPECT_EQ(buy.money, value.toInt());
            }
        }
        EXPECT_EQ(buy.sysDate, kDay);
        EXPECT_EQ(buy.clock, QStringLiteral("2024-03-05 07:50:00"));
    }
}

// Fine mode, charging mode, ticket money, purchase flag.
Row Plan(int fineMode, int charging, int money, int buyFlag) {
    // Plan(1, 2, 30, 1) gives fine mode 1, charging mode 2, purchase flag 1 and ticket money 30,
    // in the column order below.
    return {{QStringLiteral("GGTMP_FaKuanFangShi"), fineMode},
            {QStringLiteral("GGTMP_JiFeiFangShi"), charging},
            {QStringLiteral("GGTMP_ShangBanKaoQinMaiTaiPiao"), buyFlag},
            {QStringLiteral("GGTMP_FirstTicketMoney"), money}};
}
// Expected order values: no routine, the fine alone, the purchase alone, or the fine before the
// purchase.
const QStringList kNone;
const QStringList kFine{QStringLiteral("fine")};
const QStringList kBuy{QStringLiteral("buy")};
const QStringList kFineThenBuy{QStringLiteral("fine"), QStringLiteral("buy")};

// Read together, the cases expect a fine only under fine mode 1, and a purchase only under
// charging mode 2 with money not below 0 and a purchase flag whose low byte is not 0; money 0
// still buys, and when the employee's plan id finds no plan row, neither routine is called.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClockInTicketCalls,
    ::testing::Values(TicketCase{"NoPlan", kNull, std::nullopt, kNone, true},
                      TicketCase{"PlanThatDoesNotExist", 99, Plan(1, 2, 30, 1), kNone, true},
                      TicketCase{"FineMode", 3, Plan(1, 0, 30, 0), kFine, false},
                      TicketCase{"OtherFineMode", 3, Plan(2, 0, 30, 0), kNone, false},
                      TicketCase{"PurchaseWithZeroMoney", 3, Plan(0, 2, 0, 1), kBuy, false},
                      TicketCase{"FineThenPurchase", 3, Plan(1, 2, 30, 1), kFineThenBuy, false},
                      TicketCase{"NegativeMoney", 3, Plan(1, 2, -1, 1), kFine, false},
                      TicketCase{"NoPurchaseFlag", 3, Plan(0, 2, 30, 0), kNone, false},
                      TicketCase{"PurchaseFlagWithAZeroLowByte", 3, Plan(0, 2, 30, 256), kNone,
                                 false},
                      TicketCase{"OtherChargingMode", 3, Plan(0, 1, 30, 1), kNone, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClockInCalls, ALateArrivalWithoutSpecialDayPassesNoFine) {
    addEmployee(1, {{QStringLiteral("GGTMP_ID"), 3}});
    addTicketPlan(3, Plan(1, 0, 0, 0));
    clockIn(1, QStringLiteral("2024-03-05 08:20:00"));
    // At 08:20 the fine routine is still called once, with special false and fine 0.
    ASSERT_EQ(fines.size(), 1u);
    EXPECT_FALSE(fines[0].special);
    EXPECT_EQ(fines[0].fine, 0);
}

TEST_F(ClockInCalls, AFailingFineLeavesNothingOfTheIdentification) {
    f.sysset->ModelTicketMode = 0;
    addEmployee(1, {{QStringLiteral("GGTMP_ID"), 3}, {QStringLiteral("DA_YuanGongFenLei"), 2}});
    addTicketPlan(3, Plan(1, 2, 30, 1));
    // A window from 08:00 to 08:30 with amount 50 for plan 3, so the 08:10 swipe below falls
    // inside it.
    f.db.insert(QStringLiteral("GongGuanChuQinFangAn"),
                {{QStringLiteral("GGTMP_ID"), 3},
                 {QStringLiteral("GGCQF_BeginTime"), QStringLiteral("08:00")},
                 {QStringLiteral("GGCQF_EndTime"), QStringLiteral("08:30")},
                 {QStringLiteral("GGCQF_FaKuanJinE"), 50}});
    w->OnClockInLateFine = nullptr; // the station's own fine
    // Every insert into GongGuanDetail is aborted with the message deadlock, which ClockInFailure
    // must then report word for word.
    f.db.exec(QStringLiteral("CREATE TRIGGER fail_once BEFORE INSERT ON GongGuanDetail "
                             "BEGIN SELECT RAISE(ABORT, 'deadlock'); END"));

    EXPECT_EQ(w->ClockIn(QStringLiteral("1"), At(QStringLiteral("2024-03-05 08:10:00"))),
              terminal::TClockInResult::NotProcessed);

    EXPECT_EQ(w->ClockInFailure(), QStringLiteral("deadlock"));
    // None of the identification's writes may remain: no RS_KaoQinPaiBan row, no punch,
    // DA_KaoQinBiaoZhi still 0 and no purchase call.
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_KaoQinPaiBan")), 0);
    EXPECT_EQ(punches(1), 0);
    EXPECT_EQ(Mark(*this, "DA_KaoQinBiaoZhi"), QStringLiteral("0"));
    EXPECT_TRUE(buys.empty());
    // The next swipe of the card is not held back by this failed one.
    EXPECT_TRUE(w->FLastDangAnID.isEmpty());
}

TEST_F(ClockInCalls, AFineWhoseWindowsCannotBeReadLeavesTheIdentificationNotProcessed) {
    f.sysset->ModelTicketMode = 0;
    addEmployee(1, {{QStringLiteral("GGTMP_ID"), 3}, {QStringLiteral("DA_YuanGongFenLei"), 2}});
    addTicketPlan(3, Plan(1, 2, 30, 1));
    w->OnClockInLateFine = nullptr; // the station's own fine
    // With the table renamed, any read of GongGuanChuQinFangAn fails, and the failure text checked
    // below must name it.
    f.db.exec(
        QStringLiteral("Alter Table GongGuanChuQinFangAn Rename To GongGuanChuQinFangAn_gone"));

    EXPECT_EQ(w->ClockIn(QStringLiteral("1"), At(QStringLiteral("2024-03-05 08:10:00"))),
              terminal::TClockInResult::NotProcessed);

    EXPECT_TRUE(w->ClockInFailure().contains(QStringLiteral("GongGuanChuQinFangAn")))
        << w->ClockInFailure().toStdString();
    // Nothing of the identification: no row, no punch, no purchase, no clock-in mark.
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_KaoQinPaiBan")), 0);
    EXPECT_EQ(punches(1), 0);
    EXPECT_TRUE(buys.empty());
    EXPECT_EQ(Mark(*this, "DA_KaoQinBiaoZhi"), QStringLiteral("0"));
    EXPECT_TRUE(w->FLastDangAnID.isEmpty());
    // The failure reaches the test only through ClockInFailure; no message box is shown.
    EXPECT_TRUE(f.boxes.shown.isEmpty());
}

// --- Closing ------------------------------------------------------------------------------

TEST_F(ClockInCalls, TheClosingShowsTheBalancesAfterTheTicketRoutines) {
    // The balances start at 0 and 100.4 and are changed only by onBuy during the purchase.
    addEmployee(1, {{QStringLiteral("GGTMP_ID"), 3},
                    {QStringLiteral("DA_TicketBalance"), 0},
                    {QStringLiteral("DA_YKT_Balance"), 100.4}});
    addTicketPlan(3, Plan(0, 2, 30, 1));
    // Stands in for the purchase routine's own writes, so the balances shown at the end are right
    // only if they are read after the ticket routines.
    onBuy = [this] {
        f.db.exec(QStringLiteral(
            "Update RS_DangAn Set DA_TicketBalance=30, DA_YKT_Balance=70.4 Where DA_ID=1"));
    };

    clockIn(1, QStringLiteral("2024-03-05 07:50:00"));

    EXPECT_EQ(w->edtTicketBalance->text(), QStringLiteral("30"));
    // The YKT balance is shown without its fraction: 70.4 appears as 70.
    EXPECT_EQ(w->edtYKTBalance->text(), QStringLiteral("70"));
}

TEST_F(ClockInCalls, AnIdentificationInNoWindowIsInvalidAndStillRefreshesTheBalances) {
    addEmployee(
        1, {{QStringLiteral("DA_TicketBalance"), 12}, {QStringLiteral("DA_YKT_Balance"), 40.4}});
    // 12:00 lies in no window, so both swipes are invalid; the ticket balance raised to 13 between
    // them must show after the second.
    clockIn(1, QStringLiteral("2024-03-05 12:00:00"));
    f.db.exec(QStringLiteral("Update RS_DangAn Set DA_TicketBalance=13"));
    // Puts another identification between the two, so the second swipe of employee 1 does not
    // directly follow its own.
    otherEmployeeBetween();
    clockIn(1, QStringLiteral("2024-03-05 12:01:00"));

    EXPECT_EQ(hint(), QStringLiteral("考勤无效............."));
    // Each invalid swipe adds its own log line, so two are expected.
    EXPECT_EQ(log(), (QStringList{QStringLiteral("提示:E1......考勤无效......"),
                                  QStringLiteral("提示:E1......考勤无效......")}));
    EXPECT_EQ(w->edtTicketBalance->text(), QStringLiteral("13"));
    EXPECT_EQ(w->edtYKTBalance->text(), QStringLiteral("40"));
    // No clock-out time is written to the day's row, and no refund is made.
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingXiaBanShiJian")),
              QStringLiteral("<null>"));
    EXPECT_TRUE(refunds.empty());
}

} // namespace

namespace {

// --- Nested identifications ---------------------------------------------------------------

TEST_F(ClockInCalls, AnIdentificationNestedInARunningOneIsProcessedOnItsOwn) {
    // Employee 1 has plan 3 and balance 11, employee 2 no plan and balance 22, so the card fields
    // show which identification ran last.
    addEmployee(1, {{QStringLiteral("GGTMP_ID"), 3}, {QStringLiteral("DA_TicketBalance"), 11}});
    addEmployee(2, {{QStringLiteral("DA_TicketBalance"), 22}});
    addTicketPlan(3, Plan(1, 0, 0, 0));
    // A card laid while the first one's routines let window messages run.
    bool nested = false;
    // std::exchange hands back false only the first time, so exactly one nested swipe of employee
    // 2 happens inside employee 1's fine routine.
    onFine = [this, &nested] {
        if (!std::exchange(nested, true))
            clockIn(2, QStringLiteral("2024-03-05 07:51:00"));
    };

    clockIn(1, QStringLiteral("2024-03-05 07:50:00"));

    // Both identifications end with the same state as an ordinary 07:50 arrival, and both
    // employees get the clock-in mark.
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("04"));
    EXPECT_EQ(rowValue(2, kDay, QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("04"));
    EXPECT_EQ(Mark(*this, "DA_KaoQinBiaoZhi"), QStringLiteral("1"));
    EXPECT_EQ(
        Text(f.db.scalar(QStringLiteral("Select DA_KaoQinBiaoZhi From RS_DangAn Where DA_ID=2"))),
        QStringLiteral("1"));
    // The second ran after the first: the card shows its employee with its balances.
    EXPECT_EQ(w->edtXingMing->text(), QStringLiteral("员工2"));
    EXPECT_EQ(w->edtTicketBalance->text(), QStringLiteral("22"));
    EXPECT_EQ(w->FLastDangAnID, QStringLiteral("2"));
}

TEST_F(ClockInCalls, TheSameCardLaidAgainDuringItsOwnRunStopsAtTheGuard) {
    addEmployee(1, {{QStringLiteral("GGTMP_ID"), 3}});
    addTicketPlan(3, Plan(1, 0, 0, 0));
    bool nested = false;
    // Lays employee 1's card again, 30 seconds later, from inside its own fine routine, and only
    // once.
    onFine = [this, &nested] {
        if (!std::exchange(nested, true))
            clockIn(1, QStringLiteral("2024-03-05 07:50:30"));
    };

    clockIn(1, QStringLiteral("2024-03-05 07:50:00"));

    // The nested swipe leaves no trace: one punch, one fine call and the outer swipe's 07:50:00 as
    // the arrival time.
    EXPECT_EQ(punches(1), 1);
    EXPECT_EQ(fines.size(), 1u);
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingShangBanShiJian")),
              QStringLiteral("2024-03-05 07:50:00"));
}

} // namespace

// --- Wall-clock minutes -------------------------------------------------------------------

// Sets the process's time zone for one test and puts the previous one back.
class ScopedTimeZone {
public:
    // Remembers whether TZ was set at all, not only its value, so an unset TZ is unset again
    // rather than left empty; tzset makes the C library reread the variable after each change.
    explicit ScopedTimeZone(const char* zone)
        : had_(qEnvironmentVariableIsSet("TZ")), previous_(qgetenv("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone() {
        if (had_)
            qputenv("TZ", previous_);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool had_;
    QByteArray previous_;
};

TEST_F(ClockInCalls, MinutesCountTheWallClockAcrossADaylightSavingChange) {
    // In this zone 2024-03-31 jumps from 02:00 to 03:00; the station counts the shift's
    // wall-clock times, not the hours that passed.
    ScopedTimeZone zone("Europe/Berlin");
    const QString day = QStringLiteral("2024-03-31");
    setSysDate(day);
    // The two shifts differ only in their first time, 01:00 and 02:45.
    addShift(1, QStringLiteral("早班"), {"01:00", "00:00", "05:00", "06:00", "05:30", "07:00"});
    addShift(1, QStringLiteral("晚到"), {"02:45", "00:00", "05:00", "06:00", "05:30", "07:00"});
    addEmployee(1, {{QStringLiteral("DA_MoRenBanCi"), QStringLiteral("早班")}});
    addEmployee(2, {{QStringLiteral("DA_MoRenBanCi"), QStringLiteral("晚到")}});

    // Built from the texts' numbers: a local QDateTime cannot hold 02:30 of that day.
    auto wallClock = [](const char* text) {
        return platform::StrToDateTime(QString::fromLatin1(text));
    };
    w->ClockIn(QStringLiteral("1"), wallClock("2024-03-31 04:00:00"));
    EXPECT_EQ(rowValue(1, day, QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("08"));
    // From 01:00 to 04:00 the wall clock shows 180 minutes while only 120 pass, because 02:00
    // jumps to 03:00; the expected value is 180.
    EXPECT_EQ(rowValue(1, day, QStringLiteral("YGPB_ChiDaoZaoTuiFenZhong")), QStringLiteral("180"));

    // 02:30 does not exist on that day's clock, and still comes before 02:45.
    w->ClockIn(QStringLiteral("2"), wallClock("2024-03-31 02:30:00"));
    EXPECT_EQ(rowValue(2, day, QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("04"));
}

TEST_F(ClockInCalls, TimesInsideADaylightSavingGapAreStoredAsRead) {
    ScopedTimeZone zone("Europe/Berlin");
    const QString day = QStringLiteral("2024-03-31");
    setSysDate(day);
    addShift(1, QStringLiteral("早班"), {"02:45", "00:00", "05:00", "06:00", "05:30", "07:00"});
    addEmployee(1, {{QStringLiteral("DA_MoRenBanCi"), QStringLiteral("早班")}});
    // Employee 2 has no shift of its own; its only row is the one of 03-30 inserted below, whose
    // clock-out window of 02:00 to 02:59 lies inside the gap.
    addEmployee(2);
    // Last night's shift of employee 2 ends inside the gap.
    f.db.insert(QStringLiteral("RS_KaoQinPaiBan"),
                {{QStringLiteral("YGPB_RiQi"), QStringLiteral("2024-03-30")},
                 {QStringLiteral("DA_ID"), 2},
                 {QStringLiteral("YGPB_KaoQingZhuangTai"), QStringLiteral("04")},
                 {QStringLiteral("YGPB_ShangBanShiJian"), QStringLiteral("2024-03-30 18:00")},
                 {QStringLiteral("YGPB_ShangBanKaiShi"), QStringLiteral("2024-03-30 17:00")},
                 {QStringLiteral("YGPB_ShangBanJieShu"), QStringLiteral("2024-03-30 19:00")},
                 {QStringLiteral("YGPB_XiaBanShiJian"), QStringLiteral("2024-03-31 02:15")},
                 {QStringLiteral("YGPB_XiaBanKaiShi"), QStringLiteral("2024-03-31 02:00")},
                 {QStringLiteral("YGPB_XiaBanJieShu"), QStringLiteral("2024-03-31 02:59")}});
    auto wallClock = [](const char* text) {
        return platform::StrToDateTime(QString::fromLatin1(text));
    };

    // The 02:30 swipe is employee 1's arrival; the 02:40 one falls in employee 2's clock-out
    // window from the 03-30 row.
    w->ClockIn(QStringLiteral("1"), wallClock("2024-03-31 02:30:00"));
    w->ClockIn(QStringLiteral("2"), wallClock("2024-03-31 02:40:00"));

    // Both the day's row and RS_KaoQinMingXi keep 02:30:00 exactly as read, not moved by the
    // missing hour.
    EXPECT_EQ(rowValue(1, day, QStringLiteral("YGPB_KaoQingShangBanShiJian")),
              QStringLiteral("2024-03-31 02:30:00"));
    EXPECT_EQ(
        Text(f.db.scalar(QStringLiteral("Select KQMX_Time From RS_KaoQinMingXi Where DA_ID=1"))),
        QStringLiteral("2024-03-31 02:30:00"));
    // The 02:40 swipe is booked on the 03-30 row as its clock-out time.
    EXPECT_EQ(rowValue(2, QStringLiteral("2024-03-30"), QStringLiteral("YGPB_KaoQingZhuangTai")),
              QStringLiteral("01"));
    EXPECT_EQ(
        rowValue(2, QStringLiteral("2024-03-30"), QStringLiteral("YGPB_KaoQingXiaBanShiJian")),
        QStringLiteral("2024-03-31 02:40:00"));
}

TEST_F(ClockInCalls, APlanIdWithBlanksAroundItStillFindsItsShift) {
    // The plan id is stored with a blank on each side; the arrival must still reach the state of
    // an ordinary 07:50 arrival.
    addEmployee(1, {{QStringLiteral("DA_PaiBanFangAnID"), QStringLiteral(" 1 ")}});
    clockIn(1, QStringLiteral("2024-03-05 07:50:00"));
    EXPECT_EQ(rowValue(1, kDay, QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("04"));
}
