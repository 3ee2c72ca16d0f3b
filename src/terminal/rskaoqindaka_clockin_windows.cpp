// Clock-in, last stages: the repeat warning, the arrival and departure windows with their
// state codes and minutes, the punch record and clock-in mark, the pay state of a full
// day and the closing refresh.

#include "terminal/rskaoqindaka_clockin_run.h"
#include "terminal/rskaoqindaka_statements.h"

#include "foundation/pubs.h"
#include "platform/convert.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace terminal::clockin {

// ---- Statements of the windows ----
// clang-format off

const QString kLastPunch = QStringLiteral(R"(Select Max(KQMX_Time) LastTime From RS_KaoQinMingXi
Where DA_ID=:DA_ID)");

// The rows whose window holds the clock time, given as text without seconds (:ClockText).
// The window columns hold canonical date-times on SQLite, so both sides are brought to one
// form there; the bound value still bounds the index on the window's end.
// On SQL Server the rows stay locked until the identification commits.
const platform::DialectSql kArrivalWindow{QStringLiteral(R"(Select * from RS_KaoQinPaiBan with (UPDLOCK, HOLDLOCK)
Where (DA_ID=:DA_ID) And (YGPB_ShangBanKaiShi<=:ClockText) And (YGPB_ShangBanJieShu>=:ClockText))"),
QStringLiteral(R"(Select * from RS_KaoQinPaiBan
Where (DA_ID=:DA_ID) And (YGPB_ShangBanKaiShi<=datetime(:ClockText)) And (YGPB_ShangBanJieShu>=datetime(:ClockText)))")};
// Same shape as the arrival window, but on the departure columns; RowInWindow and DepartureWindow
// choose between the two by the step being matched.
const platform::DialectSql kDepartureWindow{QStringLiteral(R"(Select * from RS_KaoQinPaiBan with (UPDLOCK, HOLDLOCK)
Where (DA_ID=:DA_ID) And (YGPB_XiaBanKaiShi<=:ClockText) And (YGPB_XiaBanJieShu>=:ClockText))"),
QStringLiteral(R"(Select * from RS_KaoQinPaiBan
Where (DA_ID=:DA_ID) And (YGPB_XiaBanKaiShi<=datetime(:ClockText)) And (YGPB_XiaBanJieShu>=datetime(:ClockText)))")};

// The punch of this employee at this time: a record with its own time that has one was
// clocked in before. The SQLite schema keeps punch times in canonical text.
const platform::DialectSql kPunchExists{QStringLiteral(R"(Select Count(*) HasRec
From RS_KaoQinMingXi with (UPDLOCK, HOLDLOCK)
Where DA_ID=:DA_ID
  And KQMX_Time=:KQMX_Time)"),
QStringLiteral(R"(Select Count(*) HasRec
From RS_KaoQinMingXi
Where DA_ID=:DA_ID
  And KQMX_Time=datetime(:KQMX_Time))")};

// Written by ArrivalWindow for every handled arrival, including a repeat one, and looked for by
// PunchExists using the same employee and time.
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

// Read by Closing only, to refresh the two balance fields after the identification has committed.
const QString kBalances = QStringLiteral(R"(Select DA_YKT_Balance,DA_TicketBalance From RS_DangAn
Where DA_ID=:DA_ID)");

// clang-format on

namespace {

// The clock time as the window conditions take it: to the minute, in the system formats.
QString ClockText(TDateTime t) {
    return platform::DateToStr(t) + QLatin1Char(' ') + platform::TimeToStr(t);
}

// The clock time without its seconds, as the window conditions compare it.
TDateTime ToTheMinute(TDateTime t) {
    int y, m, d, h, n, sec, ms;
    platform::DecodeDateTime(t, y, m, d, h, n, sec, ms);
    return platform::EncodeDate(y, m, d) + platform::EncodeTime(h, n, 0, 0);
}

// Inclusive at both ends: a time equal to opens or closes counts, matching the <= and >= of the
// window statements.
bool Within(TDateTime t, TDateTime opens, TDateTime closes) {
    return !Earlier(t, opens) && !Earlier(closes, t);
}

// Keeps seconds, unlike ClockText; used for the punch lookup, the clock-in mark and the log and
// hint lines.
QString Stamp(TDateTime t) {
    return platform::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:mm:ss"), t);
}

// Exact string comparison against a short list; an empty state matches nothing unless an empty
// string is listed.
bool OneOf(const QString& state, std::initializer_list<QString> states) {
    return std::find(states.begin(), states.end(), state) != states.end();
}

} // namespace

// Pure decision on the row's facts with no database work, so the first look before the lock and
// the booking under it reach the same step for the same row.
ArrivalStep DecideArrival(const RowFacts& row, TDateTime clockTime) {
    ArrivalStep step;
    // A row whose state text is empty or the not-arrived code counts as not yet arrived.
    const bool notArrived = row.state.isEmpty() || row.state == state::kNotArrived;
    // Two devices may deliver out of order: an arrival older than the departure already on
    // the row completes the day as if it had come first.
    const bool leftBefore = OneOf(row.state, {state::kHalfDay, state::kNotArrivedLeftEarly}) &&
                            row.departure && Earlier(clockTime, *row.departure);
    // Late minutes run from the shift start to the clock time, e.g. start 09:00 and clock 09:17
    // give lateMinutes from MinutesBetween(09:00, 09:17); an on-time arrival always gets 0.
    if (notArrived || leftBefore) {
        step.kind = notArrived ? ArrivalStep::Kind::First : ArrivalStep::Kind::FillIn;
        step.onTime = Earlier(clockTime, row.start);
        step.lateMinutes = step.onTime ? 0 : MinutesBetween(row.start, clockTime);
        step.moneyArrival = clockTime;
        if (notArrived) {
            step.newState = step.onTime ? state::kOnTime : state::kLate;
        } else {
            // Only a normal departure recorded first refunds: it found no ticket to refund, so the
            // one this arrival buys goes back; an early departure never refunds.
            const bool leftNormally = row.state == state::kHalfDay;
            step.refundsTicket = leftNormally;
            step.newState = step.onTime
                                ? (leftNormally ? state::kFullDay : state::kLeftEarly)
                                : (leftNormally ? state::kLateLeftNormally : state::kLateLeftEarly);
        }
        return step;
    }
    // Past its arrival: the day's money follows the arrival recorded on the row.
    step.kind = ArrivalStep::Kind::Again;
    step.moneyArrival = row.arrival.value_or(clockTime);
    if (OneOf(row.state, {state::kOnTime, state::kFullDay, state::kLeftEarly}))
        step.onTime = true;
    else if (OneOf(row.state, {state::kLate, state::kLateLeftNormally, state::kLateLeftEarly}))
        step.onTime = false;
    else
        step.onTime = Earlier(step.moneyArrival, row.start);
    return step;
}

// Reads the query's current record, so it must run while a window statement is open on q_ and
// before Edit changes any field.
RowFacts ClockInRun::FactsOfRow() {
    auto field = [this](const char* column) -> platform::TField& {
        return q_->FieldByName(QString::fromLatin1(column));
    };
    // A null or empty time gives nullopt, so a missing arrival or departure is never read as a
    // zero date-time.
    auto recorded = [&field](const char* column) -> std::optional<TDateTime> {
        platform::TField& f = field(column);
        if (f.IsNull() || f.AsString().isEmpty())
            return std::nullopt;
        return f.AsDateTime();
    };
    RowFacts row;
    row.day = field("YGPB_RiQi").AsString();
    row.stateNull = field("YGPB_KaoQingZhuangTai").IsNull();
    row.state = field("YGPB_KaoQingZhuangTai").AsString();
    row.start = field("YGPB_ShangBanShiJian").AsDateTime();
    row.end = field("YGPB_XiaBanShiJian").AsDateTime();
    row.arrivalOpens = field("YGPB_ShangBanKaiShi").AsDateTime();
    row.arrivalCloses = field("YGPB_ShangBanJieShu").AsDateTime();
    row.departureOpens = field("YGPB_XiaBanKaiShi").AsDateTime();
    row.departureCloses = field("YGPB_XiaBanJieShu").AsDateTime();
    row.arrival = recorded("YGPB_KaoQingShangBanShiJian");
    row.departure = recorded("YGPB_KaoQingXiaBanShiJian");
    return row;
}

// The database is asked first; only when no stored row matches is the planned row (still to be
// inserted) tested in memory, with the clock time cut to the minute as the SQL compares it.
std::optional<RowFacts> ClockInRun::RowInWindow(bool arrival,
                                                const std::optional<RowFacts>& newRow) {
    Open((arrival ? kArrivalWindow : kDepartureWindow).For(Conn()),
         {{"DA_ID", key_}, {"ClockText", ClockText(clockTime_)}});
    // When several rows match, the facts come from whichever record the query stands on.
    if (q_->RecordCount() > 0)
        return FactsOfRow();
    const TDateTime minute = ToTheMinute(clockTime_);
    if (newRow && (arrival ? Within(minute, newRow->arrivalOpens, newRow->arrivalCloses)
                           : Within(minute, newRow->departureOpens, newRow->departureCloses)))
        return newRow;
    return std::nullopt;
}

// A count above zero means this exact punch was stored already; the caller is told true so it can
// stop after the log line.
bool ClockInRun::PunchExists() {
    Open(kPunchExists.For(Conn()), {{"DA_ID", key_}, {"KQMX_Time", Stamp(clockTime_)}});
    if (q_->FieldByName(QStringLiteral("HasRec")).AsInteger() <= 0)
        return false;
    Log(QStringLiteral("提示:") + empNo_ + QStringLiteral(" 已有打卡(") + Stamp(clockTime_) +
        QStringLiteral("),不再处理"));
    return true;
}

void ClockInRun::RepeatWarning() {
    Open(kLastPunch, {{"DA_ID", key_}});
    const TDateTime last = q_->FieldByName(QStringLiteral("LastTime")).AsDateTime();
    // Thirty minutes as a fraction of a day times the milliseconds per day: 1,800,000 ms.
    const int64_t spanMs =
        static_cast<int64_t>(std::llround(foundation::MinutesToTime(30) * platform::MSecsPerDay));
    const int64_t sinceLast = MsBetween(last, clockTime_);
    // Only warns: a last punch later than this clock time (negative span) or 30 minutes or more
    // before it stays silent, and processing continues either way.
    if (sinceLast >= 0 && sinceLast < spanMs) {
        Hint(QStringLiteral("30分钟内重复打卡...."));
        Log(QStringLiteral("提示:30分钟内重复打卡...."));
    }
}

// No matching row returns without marking the run handled or writing a punch; otherwise the order
// is row update and Post, punch insert, ticket calls, then the clock-in mark.
void ClockInRun::ArrivalWindow() {
    Open(kArrivalWindow.For(Conn()), {{"DA_ID", key_}, {"ClockText", ClockText(clockTime_)}});
    if (q_->RecordCount() == 0)
        return;
    handled_ = true;
    const RowFacts row = FactsOfRow();
    const ArrivalStep step = DecideArrival(row, clockTime_);

    // A repeat arrival leaves the row alone but still writes its punch and still runs the ticket
    // calls, whose fine check then finds the day fined already.
    if (step.kind == ArrivalStep::Kind::Again) {
        if (row.state == state::kOnTime)
            Log(empNo_ + QStringLiteral(" 上班已考勤,正常上班!"));
        else if (row.state == state::kLate)
            Log(empNo_ + QStringLiteral(" 上班已考勤,迟到!"));
    } else {
        q_->Edit();
        q_->FieldByName(QStringLiteral("YGPB_KaoQingZhuangTai")).SetAsString(step.newState);
        q_->FieldByName(QStringLiteral("YGPB_KaoQingShangBanShiJian")).SetAsDateTime(clockTime_);
        if (step.onTime) {
            q_->FieldByName(QStringLiteral("YGPB_JiXinZhuangTai"))
                .SetAsString(QStringLiteral("出勤"));
        } else {
            platform::TField& minutes =
                q_->FieldByName(QStringLiteral("YGPB_ChiDaoZaoTuiFenZhong"));
            // Minutes add to what the row holds: a departure already 20 minutes early plus a
            // 15-minute late arrival gives 35.
            minutes.SetAsInteger(minutes.AsInteger() + step.lateMinutes);
        }
        // Runs before Post because PayState reads the arrival just set on the same record being
        // edited.
        if (step.newState == state::kFullDay)
            PayState();
        q_->Post();
        if (step.onTime) {
            Hint(QStringLiteral("上班考勤正常.........."));
            Log(empNo_ + QStringLiteral(" 上班考勤正常!"));
        } else {
            Hint(QStringLiteral("上班迟到.........."));
            Log(empNo_ + QStringLiteral(" 上班考勤迟到!"));
        }
        // A state missing from kDayEnds yields an empty string, leaving only the fill-in note in
        // the log.
        if (step.kind == ArrivalStep::Kind::FillIn) {
            static const QHash<QString, QString> kDayEnds = {
                {state::kFullDay, QStringLiteral(" 下班考勤正常,全天出勤")},
                {state::kLateLeftNormally, QStringLiteral(" 上班迟到--下班正常")},
                {state::kLeftEarly, QStringLiteral(" 下班早退")},
                {state::kLateLeftEarly, QStringLiteral(" 上班迟到,下班早退")}};
            Log(QStringLiteral("提示:") + empNo_ + QStringLiteral(" 上班记录晚于下班送达,已补入;") +
                kDayEnds.value(step.newState).trimmed());
        }
    }

    platform::TADOCommand& cmd = Cmd();
    core::SetCommand(cmd, kInsertPunch,
                     {{"DA_ID", dangAnId_}, {"KQMX_Time", core::DateTimeValue(clockTime_)}})
        .Execute();
    Hint(QStringLiteral("打卡时间:") + Stamp(clockTime_));

    // Runs after the row is posted, with the row and step decided above, so the fine and refund
    // use the same arrival outcome as the state.
    ArrivalTicketCalls(row, step);

    // Marks the employee as clocked in with the seconds-bearing stamp, after every ticket call.
    core::SetCommand(cmd, kClockInMark, {{"DA_KaoQinShiJian", Stamp(clockTime_)}, {"DA_ID", key_}})
        .Execute();
}

// No matching departure row returns without marking the run handled; otherwise the state moves,
// the departure time is kept, and a normal departure ends in a refund.
void ClockInRun::DepartureWindow() {
    Open(kDepartureWindow.For(Conn()), {{"DA_ID", key_}, {"ClockText", ClockText(clockTime_)}});
    if (q_->RecordCount() == 0)
        return;
    handled_ = true;
    const RowFacts row = FactsOfRow();
    q_->Edit();

    platform::TField& stateField = q_->FieldByName(QStringLiteral("YGPB_KaoQingZhuangTai"));
    platform::TField& minutes = q_->FieldByName(QStringLiteral("YGPB_ChiDaoZaoTuiFenZhong"));
    // Here only a null state counts as not arrived, not empty text as in DecideArrival.
    const bool notArrived = row.stateNull || row.state == state::kNotArrived;
    const QString& before = row.state;
    // A departure older than the one recorded (delivered out of order) leaves the later.
    auto recordDeparture = [&] {
        // An equal or later clock time overwrites the stored departure; an earlier one leaves it.
        if (!row.departure || !Earlier(clockTime_, *row.departure))
            q_->FieldByName(QStringLiteral("YGPB_KaoQingXiaBanShiJian")).SetAsDateTime(clockTime_);
    };

    // Leaving before the shift end: end 18:00 and clock 17:40 add 20 minutes; the early return
    // means no refund is attempted.
    if (Earlier(clockTime_, row.end)) {
        const int32_t early = MinutesBetween(clockTime_, row.end);
        if (before == state::kOnTime) {
            stateField.SetAsString(state::kLeftEarly);
            minutes.SetAsInteger(minutes.AsInteger() + early);
            Hint(QStringLiteral("早退--上班正常.........."));
            Log(QStringLiteral("提示:") + empNo_ + QStringLiteral(" 下班早退"));
        } else if (notArrived) {
            stateField.SetAsString(state::kNotArrivedLeftEarly);
            minutes.SetAsInteger(minutes.AsInteger() + early);
            Hint(QStringLiteral("早退--上班未考勤.........."));
            Log(QStringLiteral("提示:") + empNo_ + QStringLiteral(" 上班未考勤,下班早退"));
        } else if (before == state::kLate) {
            stateField.SetAsString(state::kLateLeftEarly);
            minutes.SetAsInteger(minutes.AsInteger() + early);
            Hint(QStringLiteral("迟到早退.........."));
            Log(QStringLiteral("提示:") + empNo_ + QStringLiteral(" 上班迟到,下班早退"));
        }
        recordDeparture();
        q_->Post();
        return;
    }

    // States other than on time, late or not arrived (e.g. a full day already) keep their value,
    // but the departure time and refund still follow.
    if (before == state::kOnTime) {
        stateField.SetAsString(state::kFullDay);
        Hint(QStringLiteral("正常下班--全天出勤.........."));
        Log(QStringLiteral("提示:") + empNo_ + QStringLiteral(" 下班考勤正常,全天出勤"));
        PayState();
    } else if (before == state::kLate) {
        stateField.SetAsString(state::kLateLeftNormally);
        Hint(QStringLiteral("上班迟到--下班正常.........."));
        Log(QStringLiteral("提示:") + empNo_ + QStringLiteral(" 上班迟到--下班正常"));
    } else if (notArrived) {
        stateField.SetAsString(state::kHalfDay);
        Hint(QStringLiteral("正常下班--半天出勤.........."));
        Log(QStringLiteral("提示:") + empNo_ + QStringLiteral(" 上班未考勤,下班正常----半天出勤"));
    }
    recordDeparture();
    q_->Post();
    // The ticket was bought on the matched row's day, which the business date may have left.
    RefundTicket(row.day, clockTime_);
}

// The pay word of a full day, from the ticket plan's pay windows placed on the row's date.
void ClockInRun::PayState() {
    // Row date and arrival come from the record q_ is editing, so they reflect the arrival set
    // just before.
    const QString rowDate = q_->FieldByName(QStringLiteral("YGPB_RiQi")).AsString();
    const TDateTime arrival =
        q_->FieldByName(QStringLiteral("YGPB_KaoQingShangBanShiJian")).AsDateTime();

    // A separate query on its own connection, so q_ stays on the edited row while the windows are
    // walked.
    platform::TADOQuery windows;
    windows.SetConnection(core::Sysset->acDaZuz);
    core::OpenStatement(windows, kPayWindows, {{"DA_ID", key_}});
    platform::TField& word = q_->FieldByName(QStringLiteral("YGPB_JiXinZhuangTai"));
    for (windows.First(); !windows.Eof(); windows.Next()) {
        // Begin and end are both placed on the row's date from their time text.
        const TDateTime begin = platform::StrToDateTime(
            rowDate + QLatin1Char(' ') +
            windows.FieldByName(QStringLiteral("GGCQF_BeginTime")).AsString());
        const TDateTime end = platform::StrToDateTime(
            rowDate + QLatin1Char(' ') +
            windows.FieldByName(QStringLiteral("GGCQF_EndTime")).AsString());
        // Each window holding the arrival, ends included, writes its word; a later match
        // overwrites an earlier one, and a window with both flags ends on 半薪. With no match the
        // word stays as it was.
        if (!Earlier(arrival, begin) && !Earlier(end, arrival)) {
            if (windows.FieldByName(QStringLiteral("GGCQF_JiXin")).AsInteger() == 1)
                word.SetAsString(QStringLiteral("全薪"));
            if (windows.FieldByName(QStringLiteral("GGCQF_JiBanXin")).AsInteger() == 1)
                word.SetAsString(QStringLiteral("半薪"));
        }
    }
}

// After the commit: the balances the identification left, and whether it counted at all.
void ClockInRun::Closing() {
    // The balances are shown only when the employee row is found; the invalid-attendance hint
    // follows whenever neither window matched.
    Open(kBalances, {{"DA_ID", key_}});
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
