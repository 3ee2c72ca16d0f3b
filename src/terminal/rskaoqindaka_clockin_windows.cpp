// Clock-in, last stages: the repeat warning, the arrival and departure windows with their
// state codes and minutes, the punch record and clock-in mark, the pay state of a full
// day and the closing refresh.

#include "terminal/rskaoqindaka_clockin_run.h"
#include "terminal/rskaoqindaka_statements.h"

#include "foundation/pubs.h"
#include "platform/convert.h"

#include <cmath>

namespace terminal::clockin {

// ---- Statements of the windows ----
// clang-format off

const QString kLastPunch = QStringLiteral(R"(Select Max(KQMX_Time) LastTime From RS_KaoQinMingXi
Where DA_ID=:DA_ID)");

// The rows whose window holds the clock time, given as text without seconds (:ClockText).
// The window columns hold canonical date-times on SQLite, so both sides are brought to one
// form there; the bound value still bounds the index on the window's end.
const platform::DialectSql kArrivalWindow{QStringLiteral(R"(Select * from RS_KaoQinPaiBan
Where (DA_ID=:DA_ID) And (YGPB_ShangBanKaiShi<=:ClockText) And (YGPB_ShangBanJieShu>=:ClockText))"),
QStringLiteral(R"(Select * from RS_KaoQinPaiBan
Where (DA_ID=:DA_ID) And (YGPB_ShangBanKaiShi<=datetime(:ClockText)) And (YGPB_ShangBanJieShu>=datetime(:ClockText)))")};
const platform::DialectSql kDepartureWindow{QStringLiteral(R"(Select * from RS_KaoQinPaiBan
Where (DA_ID=:DA_ID) And (YGPB_XiaBanKaiShi<=:ClockText) And (YGPB_XiaBanJieShu>=:ClockText))"),
QStringLiteral(R"(Select * from RS_KaoQinPaiBan
Where (DA_ID=:DA_ID) And (YGPB_XiaBanKaiShi<=datetime(:ClockText)) And (YGPB_XiaBanJieShu>=datetime(:ClockText)))")};

const QString kInsertPunch = QStringLiteral(R"(Insert Into RS_KaoQinMingXi (DA_ID,KQMX_Time)
Values (:DA_ID,:KQMX_Time))");

// The clock time as text "yyyy-mm-dd hh:mm:ss".
const QString kClockInMark = QStringLiteral(R"(Update RS_DangAn
Set DA_KaoQinBiaoZhi=1, DA_KaoQinShiJian=:DA_KaoQinShiJian
Where DA_ID=:DA_ID)");

// The ticket plan's pay windows.
const QString kPayWindows = QStringLiteral(R"(Select GGCQF_BeginTime,GGCQF_EndTime,GGCQF_JiXin,GGCQF_JiBanXin
from RS_DangAn DA,GongGuanTicketMoneyPlan GGTMP,GongGuanChuQinFangAn GGCQF
Where (DA.GGTMP_ID=GGTMP.GGTMP_ID) And (GGTMP.GGTMP_ID=GGCQF.GGTMP_ID)
 And (DA.DA_ID=:DA_ID) And (GGCQF.GGCQF_JiXin=1 Or GGCQF.GGCQF_JiBanXin=1))");

const QString kBalances = QStringLiteral(R"(Select DA_YKT_Balance,DA_TicketBalance From RS_DangAn
Where DA_ID=:DA_ID)");

// clang-format on

namespace {

// The clock time as the window conditions take it: to the minute, in the system formats.
QString ClockText(TDateTime t) {
    return platform::DateToStr(t) + QLatin1Char(' ') + platform::TimeToStr(t);
}

} // namespace

void ClockInRun::RepeatWarning() {
    SetSql(kLastPunch, {{"DA_ID", key_}});
    q_->Open();
    const TDateTime last = q_->FieldByName(QStringLiteral("LastTime")).AsDateTime();
    const int64_t spanMs =
        static_cast<int64_t>(std::llround(foundation::MinutesToTime(30) * platform::MSecsPerDay));
    const int64_t sinceLast = MsBetween(last, clockTime_);
    if (sinceLast >= 0 && sinceLast < spanMs) {
        w_.ShowHintText(QStringLiteral("30分钟内重复打卡...."));
        w_.AddLog(QStringLiteral("提示:30分钟内重复打卡...."));
    }
}

bool ClockInRun::ArrivalWindow() {
    SetSql(kArrivalWindow.For(Conn()), {{"DA_ID", key_}, {"ClockText", ClockText(clockTime_)}});
    if (!foundation::OpenQuery(*q_))
        return false;
    if (q_->RecordCount() == 0)
        return true;
    handled_ = true;

    platform::TField& state = q_->FieldByName(QStringLiteral("YGPB_KaoQingZhuangTai"));
    const QString before = state.AsString();
    if (!before.isEmpty() && before != QLatin1String("06")) {
        if (before == QLatin1String("04")) {
            specialFine_ = 0;
            w_.AddLog(empNo_ + QStringLiteral(" 上班已考勤,正常上班!"));
        } else if (before == QLatin1String("08")) {
            w_.AddLog(empNo_ + QStringLiteral(" 上班已考勤,迟到!"));
        }
    } else {
        const TDateTime start =
            q_->FieldByName(QStringLiteral("YGPB_ShangBanShiJian")).AsDateTime();
        q_->Edit();
        if (Earlier(clockTime_, start)) {
            state.SetAsString(QStringLiteral("04"));
            q_->FieldByName(QStringLiteral("YGPB_KaoQingShangBanShiJian"))
                .SetAsDateTime(clockTime_);
            q_->FieldByName(QStringLiteral("YGPB_JiXinZhuangTai"))
                .SetAsString(QStringLiteral("出勤"));
            q_->Post();
            specialFine_ = 0;
            w_.ShowHintText(QStringLiteral("上班考勤正常.........."));
            w_.AddLog(empNo_ + QStringLiteral(" 上班考勤正常!"));
        } else {
            platform::TField& minutes =
                q_->FieldByName(QStringLiteral("YGPB_ChiDaoZaoTuiFenZhong"));
            state.SetAsString(QStringLiteral("08"));
            minutes.SetAsInteger(minutes.AsInteger() + MinutesBetween(start, clockTime_));
            q_->FieldByName(QStringLiteral("YGPB_KaoQingShangBanShiJian"))
                .SetAsDateTime(clockTime_);
            q_->Post();
            w_.ShowHintText(QStringLiteral("上班迟到.........."));
            w_.AddLog(empNo_ + QStringLiteral(" 上班考勤迟到!"));
        }
    }

    platform::TADOCommand& cmd = Cmd();
    cmd.Parameters().Clear();
    cmd.SetCommandText(kInsertPunch);
    cmd.Parameters().ParamByName(QStringLiteral("DA_ID")).SetAsString(dangAnId_);
    cmd.Parameters().ParamByName(QStringLiteral("KQMX_Time")).SetAsDateTime(clockTime_);
    cmd.Execute();
    w_.ShowHintText(QStringLiteral("打卡时间:") +
                    platform::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:mm:ss"), clockTime_));

    CommitRowWrites();
    if (!ArrivalTicketCalls())
        return false;

    core::SetCommand(cmd, kClockInMark,
                     {{"DA_KaoQinShiJian",
                       platform::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:mm:ss"), clockTime_)},
                      {"DA_ID", key_}})
        .Execute();
    return true;
}

bool ClockInRun::DepartureWindow() {
    SetSql(kDepartureWindow.For(Conn()), {{"DA_ID", key_}, {"ClockText", ClockText(clockTime_)}});
    if (!foundation::OpenQuery(*q_))
        return false;
    if (q_->RecordCount() == 0)
        return true;
    handled_ = true;
    q_->Edit();

    platform::TField& state = q_->FieldByName(QStringLiteral("YGPB_KaoQingZhuangTai"));
    platform::TField& minutes = q_->FieldByName(QStringLiteral("YGPB_ChiDaoZaoTuiFenZhong"));
    const TDateTime end = q_->FieldByName(QStringLiteral("YGPB_XiaBanShiJian")).AsDateTime();
    const bool notArrived = state.IsNull() || state.AsString() == QLatin1String("06");
    const QString before = state.AsString();

    if (Earlier(clockTime_, end)) {
        const int32_t early = MinutesBetween(clockTime_, end);
        if (before == QLatin1String("04")) {
            state.SetAsString(QStringLiteral("03"));
            minutes.SetAsInteger(minutes.AsInteger() + early);
            w_.ShowHintText(QStringLiteral("早退--上班正常.........."));
            w_.AddLog(QStringLiteral("提示:") + empNo_ + QStringLiteral(" 下班早退"));
        } else if (notArrived) {
            state.SetAsString(QStringLiteral("09"));
            minutes.SetAsInteger(minutes.AsInteger() + early);
            w_.ShowHintText(QStringLiteral("早退--上班未考勤.........."));
            w_.AddLog(QStringLiteral("提示:") + empNo_ + QStringLiteral(" 上班未考勤,下班早退"));
        } else if (before == QLatin1String("08")) {
            state.SetAsString(QStringLiteral("05"));
            minutes.SetAsInteger(minutes.AsInteger() + early);
            w_.ShowHintText(QStringLiteral("迟到早退.........."));
            w_.AddLog(QStringLiteral("提示:") + empNo_ + QStringLiteral(" 上班迟到,下班早退"));
        }
        q_->FieldByName(QStringLiteral("YGPB_KaoQingXiaBanShiJian")).SetAsDateTime(clockTime_);
        q_->Post();
        return true;
    }

    // The ticket was bought on the matched row's day, which the business date may have left.
    const QString ticketDay = q_->FieldByName(QStringLiteral("YGPB_RiQi")).AsString();
    if (before == QLatin1String("04")) {
        state.SetAsString(QStringLiteral("01"));
        w_.ShowHintText(QStringLiteral("正常下班--全天出勤.........."));
        w_.AddLog(QStringLiteral("提示:") + empNo_ + QStringLiteral(" 下班考勤正常,全天出勤"));
        PayState();
    } else if (before == QLatin1String("08")) {
        state.SetAsString(QStringLiteral("02"));
        w_.ShowHintText(QStringLiteral("上班迟到--下班正常.........."));
        w_.AddLog(QStringLiteral("提示:") + empNo_ + QStringLiteral(" 上班迟到--下班正常"));
    } else if (notArrived) {
        state.SetAsString(QStringLiteral("07"));
        w_.ShowHintText(QStringLiteral("正常下班--半天出勤.........."));
        w_.AddLog(QStringLiteral("提示:") + empNo_ +
                  QStringLiteral(" 上班未考勤,下班正常----半天出勤"));
    }
    q_->FieldByName(QStringLiteral("YGPB_KaoQingXiaBanShiJian")).SetAsDateTime(clockTime_);
    q_->Post();
    CommitRowWrites();
    RefundTicket(ticketDay);
    return true;
}

// The pay word of a full day, from the ticket plan's pay windows placed on the row's date.
void ClockInRun::PayState() {
    const QString rowDate = q_->FieldByName(QStringLiteral("YGPB_RiQi")).AsString();
    const TDateTime arrival =
        q_->FieldByName(QStringLiteral("YGPB_KaoQingShangBanShiJian")).AsDateTime();

    platform::TADOQuery windows;
    windows.SetConnection(core::Sysset->acDaZuz);
    core::OpenStatement(windows, kPayWindows, {{"DA_ID", key_}});
    platform::TField& word = q_->FieldByName(QStringLiteral("YGPB_JiXinZhuangTai"));
    for (windows.First(); !windows.Eof(); windows.Next()) {
        const TDateTime begin = platform::StrToDateTime(
            rowDate + QLatin1Char(' ') +
            windows.FieldByName(QStringLiteral("GGCQF_BeginTime")).AsString());
        const TDateTime end = platform::StrToDateTime(
            rowDate + QLatin1Char(' ') +
            windows.FieldByName(QStringLiteral("GGCQF_EndTime")).AsString());
        if (!Earlier(arrival, begin) && !Earlier(end, arrival)) {
            if (windows.FieldByName(QStringLiteral("GGCQF_JiXin")).AsInteger() == 1)
                word.SetAsString(QStringLiteral("全薪"));
            if (windows.FieldByName(QStringLiteral("GGCQF_JiBanXin")).AsInteger() == 1)
                word.SetAsString(QStringLiteral("半薪"));
        }
    }
}

void ClockInRun::Closing() {
    SetSql(kBalances, {{"DA_ID", key_}});
    q_->Open();
    if (q_->RecordCount() > 0) {
        w_.edtYKTBalance->setText(
            QString::number(q_->FieldByName(QStringLiteral("DA_YKT_Balance")).AsInteger()));
        w_.edtTicketBalance->setText(
            QString::number(q_->FieldByName(QStringLiteral("DA_TicketBalance")).AsInteger()));
    }
    if (!handled_) {
        w_.ShowHintText(QStringLiteral("考勤无效............."));
        w_.AddLog(QStringLiteral("提示:") + empNo_ + QStringLiteral("......考勤无效......"));
    }
}

} // namespace terminal::clockin
