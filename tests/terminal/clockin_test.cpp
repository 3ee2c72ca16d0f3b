// Clock-in, first stage: the employee check with its refusals, the card fields, the
// reminders, the photo, the month figures and the same-employee guard.

#include "clockin_fixture.h"

#include "platform/errors.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

using namespace clockintest;

namespace {

class ClockInEmployee : public ::testing::Test, public ClockInFixture {};

// --- Refusals -----------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    Row employee; // empty: no employee with the key
    // Expected text of the hint panel after the refusal.
    const char* hint;
    // The only log line expected.
    const char* log;
    bool cardShown; // name, department, time and balances of the employee shown
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class ClockInRefusal : public ::testing::TestWithParam<RefusalCase>, public ClockInFixture {};

// A name and a month figure left in the form before the call show whether the refusal touched the
// card and the figures.
TEST_P(ClockInRefusal, ShowsItsHintAndLogLineAndWritesNothing) {
    const RefusalCase& c = GetParam();
    // Every case with an employee gets the same balances, so a shown card can be checked against
    // 12 and 34.6 whatever the refusal.
    if (!c.employee.isEmpty()) {
        Row extra = c.employee;
        extra.append({QStringLiteral("DA_TicketBalance"), 12});
        extra.append({QStringLiteral("DA_YKT_Balance"), 34.6});
        addEmployee(7, extra);
    }
    // Text from a previous identification, which a refusal without card display must leave in
    // place.
    w->edtXingMing->setText(QStringLiteral("之前的人"));
    w->edtChuPinTianShu->setText(QStringLiteral("3"));

    EXPECT_EQ(w->ClockIn(QStringLiteral("7"), At(QStringLiteral("2024-03-05 08:05:09"))),
              terminal::TClockInResult::Refused);

    EXPECT_EQ(hint(), QString::fromUtf8(c.hint));
    EXPECT_EQ(log(), QStringList{QString::fromUtf8(c.log)});
    if (c.cardShown) {
        EXPECT_EQ(w->edtXingMing->text(), QStringLiteral("员工7"));
        EXPECT_EQ(w->edtBuMen->text(), QStringLiteral("前厅"));
        EXPECT_EQ(w->edtKaoQinShiJian->text(), QStringLiteral("08:05"));
        EXPECT_EQ(w->edtTicketBalance->text(), QStringLiteral("12"));
        // The balance of 34.6 is expected rounded to "35".
        EXPECT_EQ(w->edtYKTBalance->text(), QStringLiteral("35"));
    } else {
        EXPECT_EQ(w->edtXingMing->text(), QStringLiteral("之前的人"));
        EXPECT_TRUE(w->edtBuMen->text().isEmpty());
    }
    // The month figures come after the check.
    EXPECT_EQ(w->edtChuPinTianShu->text(), QStringLiteral("3"));
    // A refusal leaves no hold, so a later swipe of the same card is not taken for a repeat.
    EXPECT_TRUE(w->FLastDangAnID.isEmpty());
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_KaoQinPaiBan")), 0);
    EXPECT_EQ(punches(7), 0);
}

// UnknownKey adds no employee, and DepartmentMissing points the employee at department 99. Both
// are refused without showing the card. The other three cases show the card, because the employee
// was read before the refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClockInRefusal,
    ::testing::Values(
        RefusalCase{"UnknownKey", {}, "此卡未授权..........", "错误:员工信息无效!", false},
        RefusalCase{"DepartmentMissing",
                    {{QStringLiteral("DA_BuMenBianHao"), QStringLiteral("99")}},
                    "此卡未授权..........",
                    "错误:员工信息无效!",
                    false},
        RefusalCase{"NotInService",
                    {{QStringLiteral("DA_RenShiZhuangTai"), 1}},
                    "员工7,人事状态非在职!",
                    "错误:员工号:E7  人事状态非在职!",
                    true},
        RefusalCase{"NoSchedulePlan",
                    {{QStringLiteral("DA_PaiBanFangAnID"), QString()}},
                    "员工7,你还未设置排班方案,请先选择排班方案!",
                    "错误:员工号:E7  未设置排班方案!",
                    true},
        RefusalCase{"NoDefaultShift",
                    {{QStringLiteral("DA_MoRenBanCi"), QStringLiteral("")}},
                    "员工7,你还未选择默认的排班班次,请先选择排班班次!",
                    "错误:员工号:E7 未设置默认班次!",
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys that are not numbers, including empty text and SQL fragments, are expected to be refused
// with no log line, the hint left at its idle text and no card shown.
TEST_F(ClockInEmployee, AKeyThatIsNoNumberIsRefusedSilently) {
    addEmployee(1);
    for (const QString& key : {QStringLiteral("1 or 1=1"), QStringLiteral(""),
                               QStringLiteral("1)--"), QStringLiteral("abc")}) {
        EXPECT_EQ(w->ClockIn(key, At(QStringLiteral("2024-03-05 07:50:00"))),
                  terminal::TClockInResult::Refused);
    }
    EXPECT_TRUE(log().isEmpty());
    EXPECT_EQ(hint(), QStringLiteral("请刷卡......"));
    EXPECT_TRUE(w->edtXingMing->text().isEmpty());
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_KaoQinPaiBan")), 0);
}

// --- Month figures ------------------------------------------------------------------------

TEST_F(ClockInEmployee, MonthFiguresCountTheCodesOfTheMonthUpToTheBusinessDate) {
    addEmployee(1);
    addEmployee(2);
    // Nine rows for employee 1, with dates cycling through the 1st to the 4th: 1 + i % 4 gives 1,
    // 2, 3, 4, 1, 2, 3, 4, 1. Each row carries one code.
    const char* states[] = {"01", "04", "02", "05", "08", "03", "09", "07", "06"};
    for (int i = 0; i < 9; ++i)
        f.db.insert(QStringLiteral("RS_KaoQinPaiBan"),
                    {{QStringLiteral("DA_ID"), 1},
                     {QStringLiteral("YGPB_RiQi"), QStringLiteral("2024-03-0%1").arg(1 + i % 4)},
                     {QStringLiteral("YGPB_KaoQingZhuangTai"), QString::fromLatin1(states[i])}});
    // Outside: last month, after the business date, another employee.
    for (const auto& [id, date] :
         {std::pair{1, "2024-02-29"}, std::pair{1, "2024-03-06"}, std::pair{2, "2024-03-02"}})
        f.db.insert(QStringLiteral("RS_KaoQinPaiBan"),
                    {{QStringLiteral("DA_ID"), id},
                     {QStringLiteral("YGPB_RiQi"), QString::fromLatin1(date)},
                     {QStringLiteral("YGPB_KaoQingZhuangTai"), QStringLiteral("01")}});

    // Only the nine rows from March 1 to 4 may count. The February row, the row after the business
    // date 2024-03-05 and employee 2's row must add nothing to 2, 3 and 3.
    clockIn(1, QStringLiteral("2024-03-05 12:00:00"));

    EXPECT_EQ(w->edtChuPinTianShu->text(), QStringLiteral("2"));
    EXPECT_EQ(w->edtChiDaoCiShu->text(), QStringLiteral("3"));
    EXPECT_EQ(w->edtZaoTuiCiShu->text(), QStringLiteral("3"));
}

// Figures left at 9 must be replaced by empty text, not by zero, when the employee has no rows.
TEST_F(ClockInEmployee, MonthFiguresOfAnEmployeeWithoutRowsAreEmpty) {
    addEmployee(1);
    w->edtChuPinTianShu->setText(QStringLiteral("9"));
    w->edtChiDaoCiShu->setText(QStringLiteral("9"));
    w->edtZaoTuiCiShu->setText(QStringLiteral("9"));

    clockIn(1, QStringLiteral("2024-03-05 12:00:00"));

    EXPECT_EQ(w->edtChuPinTianShu->text(), QString());
    EXPECT_EQ(w->edtChiDaoCiShu->text(), QString());
    EXPECT_EQ(w->edtZaoTuiCiShu->text(), QString());
}

// --- Not processed: the database failed on the way ---------------------------------------

struct FailureCase {
    const char* name;
    const char* breakSql; // what goes wrong before the identification
    const char* logLine;  // the swipe log's line, or nullptr for none
    bool cardShown;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ClockInFailure : public ::testing::TestWithParam<FailureCase>, public ClockInFixture {};

// The breaking statement runs after the employee is added, so each case fails at a different step
// of the same clock-in.
TEST_P(ClockInFailure, CountsAsNotProcessedAndLeavesNothingBehind) {
    const FailureCase& c = GetParam();
    addEmployee(1);
    f.db.exec(QString::fromUtf8(c.breakSql));

    EXPECT_EQ(w->ClockIn(QStringLiteral("1"), At(QStringLiteral("2024-03-05 07:50:00"))),
              terminal::TClockInResult::NotProcessed);

    // The card is expected only where the failure comes after it was filled, as with the month
    // figures.
    EXPECT_EQ(w->edtXingMing->text().isEmpty(), !c.cardShown);
    EXPECT_EQ(log(), c.logLine ? QStringList{QString::fromUtf8(c.logLine)} : QStringList());
    // The next swipe of this card is not taken for a repeat of this one.
    EXPECT_TRUE(w->FLastDangAnID.isEmpty());
    EXPECT_EQ(punches(1), 0);
}

// Renaming a table makes every statement on it fail. The business-date cases log a line, while the
// employee and month-figure cases log none.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClockInFailure,
    ::testing::Values(
        // The PC's calendar is never taken for a business date that cannot be read.
        FailureCase{"BusinessDateNoDate",
                    "Update ZR_SYSPARA Set SP_Value='05.03.2024' Where SP_Name='系统日期'",
                    "错误:系统日期读取失败,考勤未处理!", false},
        FailureCase{"BusinessDateUnreadable", "Alter Table ZR_SYSPARA Rename To ZR_SYSPARA_gone",
                    "错误:系统日期读取失败,考勤未处理!", false},
        FailureCase{"EmployeeQuery", "Alter Table RS_BuMen Rename To RS_BuMen_gone", nullptr,
                    false},
        FailureCase{"MonthFigures", "Alter Table RS_KaoQinPaiBan Rename To RS_KaoQinPaiBan_gone",
                    nullptr, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Closing acDaZuz makes the first statement fail, before any card is filled.
TEST_F(ClockInEmployee, AClosedConnectionIsNotProcessed) {
    addEmployee(1);
    f.sysset->acDaZuz->Close();
    EXPECT_EQ(w->ClockIn(QStringLiteral("1"), At(QStringLiteral("2024-03-05 07:50:00"))),
              terminal::TClockInResult::NotProcessed);
    EXPECT_TRUE(w->edtXingMing->text().isEmpty());
}

// --- Reminders ----------------------------------------------------------------------------

struct ReminderCase {
    const char* name;
    QDate today; // the server's date
    // Compared with the days left to the next birthday; cases use 10, 363, 364, 400 and -5.
    int birthdayRemind;
    int permitRemind;
    QVariant birth;
    QVariant permit;
    // Expected birthday text: a greeting on the day, the days left, or empty.
    const char* birthdayShown;
    const char* permitShown;
};
void PrintTo(const ReminderCase& c, std::ostream* os) {
    *os << c.name;
}

class ClockInReminder : public ::testing::TestWithParam<ReminderCase>, public ClockInFixture {};

// Each case moves both the server clock and the business date to its today, at 10:00.
TEST_P(ClockInReminder, ShowsTheDaysLeftWhenWithinTheSetting) {
    const ReminderCase& c = GetParam();
    serverNow = QDateTime(c.today, QTime(10, 0));
    setSysDate(c.today.toString(QStringLiteral("yyyy-MM-dd")));
    f.sysset->BirthdayRemindDays = static_cast<int16_t>(c.birthdayRemind);
    f.sysset->PermitRemindDays = static_cast<int16_t>(c.permitRemind);
    addEmployee(1, {{QStringLiteral("DA_ChuShengRiQi"), c.birth},
                    {QStringLiteral("DA_ZanZhuZhengRiQi"), c.permit}});
    // What the previous employee left.
    w->edtShengRiTianShu->setText(QStringLiteral("之前"));
    w->edtZanZhuZhengTianShu->setText(QStringLiteral("之前"));

    // Days left run from today to the next date. For example, 1990-03-04 on 2024-03-05 gives
    // 2025-03-04, which is 364 days away, shown only when the setting is at least 364.
    clockIn(1, c.today.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 12:00:00"));

    EXPECT_EQ(w->edtShengRiTianShu->text(), QString::fromUtf8(c.birthdayShown));
    EXPECT_EQ(w->edtZanZhuZhengTianShu->text(), QString::fromUtf8(c.permitShown));
    // The employee was processed whatever the day.
    EXPECT_EQ(w->FLastDangAnID, QStringLiteral("1"));
}

const QDate kTuesday(2024, 3, 5);
const QDate kLeapDay(2024, 2, 29);

// For birthdays, days left equal to the setting are shown: 03-15 with a setting of 10. For the
// permit only fewer days are shown: 03-14 gives 9 while 03-15 shows nothing. A past permit shows a
// negative count, -4 for 03-01. On 2024-02-29, a 02-28 birthday is greeted as today, and a
// negative setting still greets on the day.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClockInReminder,
    ::testing::Values(
        ReminderCase{
            "BirthdayToday", kTuesday, 10, 10, QStringLiteral("1990-03-05"), {}, "生日快乐", ""},
        ReminderCase{"BirthdayTodayNegativeSetting",
                     kTuesday,
                     -5,
                     10,
                     QStringLiteral("1990-03-05"),
                     {},
                     "生日快乐",
                     ""},
        ReminderCase{"BirthdayYesterdayIs364",
                     kTuesday,
                     364,
                     10,
                     QStringLiteral("1990-03-04"),
                     {},
                     "364",
                     ""},
        ReminderCase{"BirthdayYesterdayBeyondSetting",
                     kTuesday,
                     363,
                     10,
                     QStringLiteral("1990-03-04"),
                     {},
                     "",
                     ""},
        ReminderCase{"BirthdayInExactlyTheSetting",
                     kTuesday,
                     10,
                     10,
                     QStringLiteral("1990-03-15"),
                     {},
                     "10",
                     ""},
        ReminderCase{
            "BirthdayOneDayBeyond", kTuesday, 10, 10, QStringLiteral("1990-03-16"), {}, "", ""},
        ReminderCase{"NoBirthDate", kTuesday, 400, 10, {}, {}, "", ""},
        ReminderCase{"PermitInExactlyTheSetting",
                     kTuesday,
                     10,
                     10,
                     {},
                     QStringLiteral("2024-03-15"),
                     "",
                     ""},
        ReminderCase{
            "PermitOneDayLess", kTuesday, 10, 10, {}, QStringLiteral("2024-03-14"), "", "9"},
        ReminderCase{"PermitPast", kTuesday, 10, 10, {}, QStringLiteral("2024-03-01"), "", "-4"},
        ReminderCase{"LeapDayLeapBirthYear",
                     kLeapDay,
                     10,
                     10,
                     QStringLiteral("1992-02-29"),
                     {},
                     "生日快乐",
                     ""},
        ReminderCase{"LeapDayTakesFebruary28",
                     kLeapDay,
                     10,
                     10,
                     QStringLiteral("1990-02-28"),
                     {},
                     "生日快乐",
                     ""},
        ReminderCase{"LeapDayBirthdayTomorrow",
                     kLeapDay,
                     10,
                     10,
                     QStringLiteral("1990-03-01"),
                     {},
                     "1",
                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Photo --------------------------------------------------------------------------------

TEST_F(ClockInEmployee, PhotoIsShownAndClearedWithTheHint) {
    // The JPEG stored in DA_Photo must show darkCyan, and the hint timer must be running after the
    // call.
    addEmployee(1, {{QStringLiteral("DA_Photo"), JpegPhoto()}});
    clockIn(1, QStringLiteral("2024-03-05 07:50:00"));
    EXPECT_TRUE(testsupport::Shows(w->imgPhoto->pixmap(), Qt::darkCyan));
    EXPECT_TRUE(w->tmShowHint->isActive());
}

// A red pixmap left from before must be cleared when the employee has no photo.
TEST_F(ClockInEmployee, NoPhotoClearsThePreviousOne) {
    addEmployee(1);
    QPixmap previous(4, 4);
    previous.fill(Qt::red);
    w->imgPhoto->setPixmap(previous);
    clockIn(1, QStringLiteral("2024-03-05 07:50:00"));
    EXPECT_TRUE(w->imgPhoto->pixmap().isNull());
}

// A 20 by 30 PNG, a different format from JpegPhoto, so the photo path must read more than JPEG.
QByteArray PngPhoto() {
    return testsupport::Picture(20, 30, Qt::darkMagenta, "PNG");
}

// The log line expected exactly once when a stored photo cannot be read.
const QString kNoPicture = QStringLiteral("提示:E1 照片无法识别,不显示照片");

TEST_F(ClockInEmployee, APhotoInAnotherFormatIsShown) {
    addEmployee(1, {{QStringLiteral("DA_Photo"), PngPhoto()}});
    EXPECT_EQ(w->ClockIn(QStringLiteral("1"), At(QStringLiteral("2024-03-05 07:50:00"))),
              terminal::TClockInResult::Processed);
    EXPECT_TRUE(testsupport::Shows(w->imgPhoto->pixmap(), Qt::darkMagenta));
    EXPECT_EQ(punches(1), 1);
}

TEST_F(ClockInEmployee, APhotoThatCannotBeReadShowsNoneAndTheClockInGoesOn) {
    // These bytes begin like a GIF header but are no picture. The clock-in must still be
    // processed, with state "04" and one punch.
    addEmployee(1, {{QStringLiteral("DA_Photo"), QByteArray("GIF89a not a picture")}});
    QPixmap previous(4, 4);
    previous.fill(Qt::red);
    w->imgPhoto->setPixmap(previous);

    EXPECT_EQ(w->ClockIn(QStringLiteral("1"), At(QStringLiteral("2024-03-05 07:50:00"))),
              terminal::TClockInResult::Processed);

    EXPECT_TRUE(w->imgPhoto->pixmap().isNull());
    EXPECT_EQ(log().count(kNoPicture), 1);
    EXPECT_EQ(rowValue(1, QStringLiteral("2024-03-05"), QStringLiteral("YGPB_KaoQingZhuangTai")),
              QStringLiteral("04"));
    EXPECT_EQ(punches(1), 1);
}

TEST_F(ClockInEmployee, ASerialSwipeWithAPhotoThatCannotBeReadIsClockedIn) {
    // DA_CardID ties the card number to employee 1. The photo bytes begin like a PNG signature and
    // then break off.
    addEmployee(1, {{QStringLiteral("DA_Photo"), QByteArray("\x89PNG broken")},
                    {QStringLiteral("DA_CardID"), QStringLiteral("1234567")}});
    // The serial path takes no time argument, so the server clock is set to 07:50 for it.
    serverNow = QDateTime(QDate(2024, 3, 5), QTime(7, 50));

    // The card number arrives ending in a carriage return, and no exception may escape the
    // handler.
    EXPECT_NO_THROW(w->Comm1ReceiveData(QByteArray("1234567\r")));

    EXPECT_TRUE(w->imgPhoto->pixmap().isNull());
    EXPECT_EQ(log().count(kNoPicture), 1);
    EXPECT_EQ(punches(1), 1);
}

// --- Same-employee guard ------------------------------------------------------------------

TEST_F(ClockInEmployee, TheSameCardAgainWithinTheHoldIsIgnoredWithAHint) {
    addEmployee(1);
    clockIn(1, QStringLiteral("2024-03-05 07:50:00"));
    const QStringList firstLog = log();
    ASSERT_EQ(punches(1), 1);

    // The display of the second identification is refreshed all the same.
    f.db.exec(QStringLiteral("Update RS_DangAn Set DA_XingMing='改名', DA_TicketBalance=8"));
    // 07:50:59 comes 59 seconds after the first identification. The repeat must refresh the card
    // from the changed row and add one hint and one log line, with punches staying at 1.
    EXPECT_EQ(w->ClockIn(QStringLiteral("1"), At(QStringLiteral("2024-03-05 07:50:59"))),
              terminal::TClockInResult::Processed);

    EXPECT_EQ(w->edtXingMing->text(), QStringLiteral("改名"));
    EXPECT_EQ(w->edtTicketBalance->text(), QStringLiteral("8"));
    EXPECT_EQ(w->edtKaoQinShiJian->text(), QStringLiteral("07:50"));
    EXPECT_EQ(hint(), QStringLiteral("改名,请勿重复刷卡......"));
    EXPECT_EQ(log(), firstLog + QStringList{QStringLiteral("提示:E1 重复刷卡,已忽略")});
    EXPECT_EQ(punches(1), 1);
}

// The 17:10 departure is processed even though no other employee came between. The row gets its
// departure time and one refund call.
TEST_F(ClockInEmployee, AnArrivalAndADepartureWithNobodyBetweenAreBothProcessed) {
    addEmployee(1);
    clockIn(1, QStringLiteral("2024-03-05 07:50:00"));
    clockIn(1, QStringLiteral("2024-03-05 17:10:00"));
    EXPECT_EQ(rowValue(1, QStringLiteral("2024-03-05"), QStringLiteral("YGPB_KaoQingZhuangTai")),
              QStringLiteral("01"));
    EXPECT_EQ(
        rowValue(1, QStringLiteral("2024-03-05"), QStringLiteral("YGPB_KaoQingXiaBanShiJian")),
        QStringLiteral("2024-03-05 17:10:00"));
    EXPECT_EQ(refunds.size(), 1u);
}

struct GuardCase {
    const char* name;
    terminal::TClockInSource source;
    // The value set into RepeatSwipeSeconds; 0 turns the guard off.
    int holdSeconds;
    const char* second; // the second identification, the first being at 07:50:00
    int punches;
};
void PrintTo(const GuardCase& c, std::ostream* os) {
    *os << c.name;
}

class ClockInGuard : public ::testing::TestWithParam<GuardCase>, public ClockInFixture {};

// Both calls must return Processed, so only the punch count shows whether the second was held.
TEST_P(ClockInGuard, HoldsOnlyARepeatedCardWithinItsSpan) {
    const GuardCase& c = GetParam();
    f.sysset->RepeatSwipeSeconds = c.holdSeconds;
    addEmployee(1);
    for (const char* when : {"2024-03-05 07:50:00", c.second})
        EXPECT_EQ(w->ClockIn(QStringLiteral("1"), At(QString::fromLatin1(when)), c.source),
                  terminal::TClockInResult::Processed);
    EXPECT_EQ(punches(1), c.punches);
}

using Source = terminal::TClockInSource;
// With 60 seconds, 07:50:59 is held and 07:51:00 is not, so the span excludes its end. A
// 120-second span holds 07:51:30, which comes 90 seconds later. Device and gate records are not
// held even one second apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClockInGuard,
    ::testing::Values(GuardCase{"CardWithinTheSpan", Source::Card, 60, "2024-03-05 07:50:59", 1},
                      GuardCase{"CardAfterTheSpan", Source::Card, 60, "2024-03-05 07:51:00", 2},
                      GuardCase{"CardWithALongerSpan", Source::Card, 120, "2024-03-05 07:51:30", 1},
                      GuardCase{"CardWithTheGuardOff", Source::Card, 0, "2024-03-05 07:50:00", 2},
                      GuardCase{"DeviceRecords", Source::Device, 60, "2024-03-05 07:50:01", 2},
                      GuardCase{"GateRecords", Source::GateRecord, 60, "2024-03-05 07:50:01", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClockInEmployee, ACallThatEndsInAnErrorDoesNotHoldTheNextSwipe) {
    // A default shift that does not exist: the row cannot be made, after the guard.
    addEmployee(1, {{QStringLiteral("DA_MoRenBanCi"), QStringLiteral("无此班")}});
    // The throw must leave no hold, so the retry ten seconds later, once the shift exists, writes
    // a punch.
    EXPECT_THROW(clockIn(1, QStringLiteral("2024-03-05 07:50:00")), platform::EConvertError);
    EXPECT_TRUE(w->FLastDangAnID.isEmpty());

    f.db.exec(QStringLiteral("Update RS_DangAn Set DA_MoRenBanCi='白班'"));
    EXPECT_EQ(w->ClockIn(QStringLiteral("1"), At(QStringLiteral("2024-03-05 07:50:10"))),
              terminal::TClockInResult::Processed);
    EXPECT_EQ(punches(1), 1);
}

// --- One at a time --------------------------------------------------------------------------

TEST_F(ClockInEmployee, AnIdentificationArrivingDuringAnotherRunsAfterItWithItsOwnFigures) {
    addEmployee(1,
                {{QStringLiteral("DA_YKT_Balance"), 11}, {QStringLiteral("DA_TicketBalance"), 1}});
    addEmployee(2,
                {{QStringLiteral("DA_YKT_Balance"), 22}, {QStringLiteral("DA_TicketBalance"), 2}});
    // Delivered by the first hint of the first identification, as a serial swipe would be.
    bool delivered = false;
    // singleShot(0) runs the second identification from the event loop while the first is still
    // inside ClockIn. The test expects it to run after the first ends, so the card ends with
    // employee 2's figures.
    QTimer::singleShot(0, w.get(), [&] {
        delivered = true;
        w->ClockIn(QStringLiteral("2"), At(QStringLiteral("2024-03-05 07:50:05")));
    });

    w->ClockIn(QStringLiteral("1"), At(QStringLiteral("2024-03-05 07:50:00")));

    ASSERT_TRUE(delivered);
    EXPECT_EQ(w->edtXingMing->text(), QStringLiteral("员工2"));
    EXPECT_EQ(w->edtYKTBalance->text(), QStringLiteral("22"));
    EXPECT_EQ(w->edtTicketBalance->text(), QStringLiteral("2"));
    // Every line of the first comes before the first line of the second.
    const QStringList lines = log();
    // With these start values, the check passes when one side logs no line. firstOfSecond is set
    // only once, at the earliest E2 line.
    qsizetype lastOfFirst = -1, firstOfSecond = lines.size();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(QLatin1String("E1")))
            lastOfFirst = i;
        if (lines[i].contains(QLatin1String("E2")) && firstOfSecond == lines.size())
            firstOfSecond = i;
    }
    EXPECT_LT(lastOfFirst, firstOfSecond) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(punches(1), 1);
    EXPECT_EQ(punches(2), 1);
}

// Employee 2's default shift does not exist, so the waiting identification fails after the first
// one finishes. The failure must appear as the last log line and as the hint, instead of escaping
// from the first call.
TEST_F(ClockInEmployee, AWaitingSwipeThatFailsIsToldInTheLog) {
    addEmployee(1);
    addEmployee(2, {{QStringLiteral("DA_MoRenBanCi"), QStringLiteral("无此班")}});
    QTimer::singleShot(0, w.get(), [&] {
        w->ClockIn(QStringLiteral("2"), At(QStringLiteral("2024-03-05 07:50:05")));
    });

    EXPECT_EQ(w->ClockIn(QStringLiteral("1"), At(QStringLiteral("2024-03-05 07:50:00"))),
              terminal::TClockInResult::Processed);

    EXPECT_EQ(punches(1), 1);
    ASSERT_FALSE(log().isEmpty());
    EXPECT_TRUE(log().last().startsWith(QStringLiteral("员工2刷卡未能记录: ")))
        << log().last().toStdString();
    EXPECT_EQ(hint(), QStringLiteral("刷卡未能记录,请稍后再刷!"));
}

// A Device record carries its own time. Arriving while another clock-in runs, it is expected to
// return NotProcessed and write no punch.
TEST_F(ClockInEmployee, ARecordWithItsOwnTimeArrivingDuringAnotherIsHandedBack) {
    addEmployee(1);
    addEmployee(2);
    std::optional<terminal::TClockInResult> nested;
    QTimer::singleShot(0, w.get(), [&] {
        nested = w->ClockIn(QStringLiteral("2"), At(QStringLiteral("2024-03-05 07:50:05")),
                            terminal::TClockInSource::Device);
    });
    w->ClockIn(QStringLiteral("1"), At(QStringLiteral("2024-03-05 07:50:00")));
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(*nested, terminal::TClockInResult::NotProcessed);
    EXPECT_EQ(punches(2), 0);
}

// Each alternation replaces FLastDangAnID, so no identification is held and each employee gets two
// punches.
TEST_F(ClockInEmployee, TwoEmployeesAlternatingAreProcessedEveryTime) {
    addEmployee(1);
    addEmployee(2);
    clockIn(1, QStringLiteral("2024-03-05 07:40:00"));
    clockIn(2, QStringLiteral("2024-03-05 07:41:00"));
    clockIn(1, QStringLiteral("2024-03-05 07:50:00"));
    clockIn(2, QStringLiteral("2024-03-05 07:51:00"));
    EXPECT_EQ(punches(1), 2);
    EXPECT_EQ(punches(2), 2);
    EXPECT_EQ(w->FLastDangAnID, QStringLiteral("2"));
    EXPECT_TRUE(log().contains(QStringLiteral("E1 上班已考勤,正常上班!")));
    EXPECT_TRUE(log().contains(QStringLiteral("E2 上班已考勤,正常上班!")));
}

} // namespace
