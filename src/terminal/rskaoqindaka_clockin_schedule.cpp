// Clock-in, second stage: today's schedule row, made from the default shift with every
// time placed on its date, and the special-day plan that rewrites its arrival.

#include "terminal/rskaoqindaka_clockin_run.h"

#include "platform/convert.h"

namespace terminal::clockin {

namespace {

// ---- Statements of the schedule row ----
// clang-format off

// Under the write lock on SQL Server the key range stays locked until the commit, so that
// two stations never make the row twice.
const platform::DialectSql kTodaysRow{QStringLiteral(R"(Select YGPB_ID from RS_KaoQinPaiBan with (UPDLOCK, HOLDLOCK)
Where (DA_ID=:DA_ID) And (YGPB_RiQi=:YGPB_RiQi))"),
QStringLiteral(R"(Select YGPB_ID from RS_KaoQinPaiBan
Where (DA_ID=:DA_ID) And (YGPB_RiQi=:YGPB_RiQi))")};

const QString kDefaultShift = QStringLiteral(R"(Select * from RS_PaiBanBanCi
Where (PBFA_ID=:PBFA_ID) And (PBBC_BanCiJianChen=:PBBC_BanCiJianChen))");

const QString kInsertRow = QStringLiteral(R"(Insert Into RS_KaoQinPaiBan
 (YGPB_RiQi,YGPB_YuanGongBianHao,YGPB_PaiBanZhuangTai,YGPB_PaiBanBanCi,YGPB_KaoQingZhuangTai,
  YGPB_ShangBanShiJian,YGPB_ShangBanKaiShi,YGPB_ShangBanJieShu,
  YGPB_XiaBanShiJian,YGPB_XiaBanKaiShi,YGPB_XiaBanJieShu,DA_ID)
Values (:YGPB_RiQi,:YGPB_YuanGongBianHao,:YGPB_PaiBanZhuangTai,:YGPB_PaiBanBanCi,:YGPB_KaoQingZhuangTai,
  :YGPB_ShangBanShiJian,:YGPB_ShangBanKaiShi,:YGPB_ShangBanJieShu,
  :YGPB_XiaBanShiJian,:YGPB_XiaBanKaiShi,:YGPB_XiaBanJieShu,:DA_ID))");

// The plan in use for the weekday or the date. The weekday (1 = Monday ... 7 = Sunday) picks
// its flag column inside the statement, so that the text is the same every day.
const QString kSpecialPlan = QStringLiteral(R"(Select TSFA.PBTSFA_Descript,TSFA.PBTSFA_ShangBanShiJian,TSFA.PBTSFA_ShangBanKaiShi,
 TSFA.PBTSFA_ShangBanJieShu,TSFA.PBTSFA_ChiDaoFaKuanE,TSBC.PBTSFABC_BanCiJianCheng
From RS_PaiBanTeShuFangAn TSFA INNER JOIN RS_PanBanTeShuFangAnBanCi TSBC ON TSFA.PBTSFA_ID=TSBC.PBTSFA_ID
Where (PBTSFA_IfUsed=1)
 And (((Case :Weekday When 1 Then PBTSFA_Day1 When 2 Then PBTSFA_Day2 When 3 Then PBTSFA_Day3
    When 4 Then PBTSFA_Day4 When 5 Then PBTSFA_Day5 When 6 Then PBTSFA_Day6 When 7 Then PBTSFA_Day7 End)=1)
  Or (PBTSFA_SpecialDay=1 And PBTSFA_SpecialDate=:PBTSFA_SpecialDate))
 And (TSBC.PBFA_ID=:PBFA_ID))");

const QString kSpecialUpdate = QStringLiteral(R"(Update RS_KaoQinPaiBan
Set YGPB_PaiBanBanCi=:YGPB_PaiBanBanCi,
    YGPB_ShangBanShiJian=:YGPB_ShangBanShiJian,YGPB_ShangBanKaiShi=:YGPB_ShangBanKaiShi,YGPB_ShangBanJieShu=:YGPB_ShangBanJieShu
Where (DA_ID=:DA_ID) And (YGPB_RiQi=:YGPB_RiQi))");

// clang-format on

// Monday = 1 ... Sunday = 7.
int IsoWeekday(TDateTime date) {
    const int platformDay = platform::DayOfWeek(date); // 1 = Sunday
    return platformDay == 1 ? 7 : platformDay - 1;
}

enum class Bound { ArrivalOpening, Later };

// The date of a shift bound: an arrival window opening after the start lies on the day
// before; any other bound before the start lies on the day after.
QString PlacedBound(const QString& sysDate, TDateTime start, const QString& boundText, Bound kind) {
    const TDateTime bound = platform::StrToTime(boundText);
    TDateTime day = platform::StrToDate(sysDate);
    if (kind == Bound::ArrivalOpening) {
        if (start < bound)
            day -= 1;
    } else if (start > bound) {
        day += 1;
    }
    return platform::DateToStr(day) + QLatin1Char(' ') + boundText;
}

} // namespace

std::optional<ClockInRun::NewRow> ClockInRun::PlanTodaysRow() {
    Open(kTodaysRow.For(Conn()), {{"DA_ID", key_}, {"YGPB_RiQi", sysDate_}});
    if (q_->RecordCount() > 0)
        return std::nullopt;

    Open(kDefaultShift,
         {{"PBFA_ID", core::KeyValue(planId_.trimmed())}, {"PBBC_BanCiJianChen", defaultShift_}});
    auto text = [this](const char* column) {
        return q_->FieldByName(QString::fromLatin1(column)).AsString();
    };
    const QString startText = text("PBBC_ShangBanShiJian");
    // Every bound is converted before anything is written: a shift that is missing or
    // holds no time creates no row.
    const TDateTime start = platform::StrToTime(startText);
    NewRow row;
    row.shiftName = text("PBBC_BanCiJianChen");
    row.start = sysDate_ + QLatin1Char(' ') + startText;
    row.arrivalOpens =
        PlacedBound(sysDate_, start, text("PBBC_ShangBanKaiShi"), Bound::ArrivalOpening);
    row.arrivalCloses = PlacedBound(sysDate_, start, text("PBBC_ShangBanJieShu"), Bound::Later);
    row.end = PlacedBound(sysDate_, start, text("PBBC_XiaBanShiJian"), Bound::Later);
    row.departureOpens = PlacedBound(sysDate_, start, text("PBBC_XiaBanKaiShi"), Bound::Later);
    row.departureCloses = PlacedBound(sysDate_, start, text("PBBC_XiaBanJieShu"), Bound::Later);
    return row;
}

void ClockInRun::InsertRow(const NewRow& row) {
    core::SetCommand(Cmd(), kInsertRow,
                     {{"YGPB_RiQi", sysDate_},
                      {"YGPB_YuanGongBianHao", empNo_},
                      {"YGPB_PaiBanZhuangTai", QStringLiteral("01")},
                      {"YGPB_PaiBanBanCi", row.shiftName},
                      {"YGPB_KaoQingZhuangTai", state::kNotArrived},
                      {"YGPB_ShangBanShiJian", row.start},
                      {"YGPB_ShangBanKaiShi", row.arrivalOpens},
                      {"YGPB_ShangBanJieShu", row.arrivalCloses},
                      {"YGPB_XiaBanShiJian", row.end},
                      {"YGPB_XiaBanKaiShi", row.departureOpens},
                      {"YGPB_XiaBanJieShu", row.departureCloses},
                      {"DA_ID", dangAnId_}})
        .Execute();
}

std::optional<ClockInRun::SpecialTimes> ClockInRun::PlanSpecialDay() {
    const int weekday = IsoWeekday(platform::StrToDate(sysDate_));
    Open(kSpecialPlan, {{"Weekday", weekday},
                        {"PBTSFA_SpecialDate", sysDate_},
                        {"PBFA_ID", core::KeyValue(planId_.trimmed())}});
    if (q_->RecordCount() == 0)
        return std::nullopt;

    auto text = [this](const char* column) {
        return q_->FieldByName(QString::fromLatin1(column)).AsString();
    };
    specialDay_ = true;
    specialFine_ = q_->FieldByName(QStringLiteral("PBTSFA_ChiDaoFaKuanE")).AsInteger();
    specialDescr_ = text("PBTSFA_Descript");

    const QString startText = text("PBTSFA_ShangBanShiJian");
    const TDateTime start = platform::StrToTime(startText);
    SpecialTimes times;
    times.shiftName = text("PBTSFABC_BanCiJianCheng");
    times.start = sysDate_ + QLatin1Char(' ') + startText;
    times.arrivalOpens =
        PlacedBound(sysDate_, start, text("PBTSFA_ShangBanKaiShi"), Bound::ArrivalOpening);
    times.arrivalCloses = PlacedBound(sysDate_, start, text("PBTSFA_ShangBanJieShu"), Bound::Later);
    return times;
}

void ClockInRun::ApplySpecialDay(const SpecialTimes& times) {
    core::SetCommand(Cmd(), kSpecialUpdate,
                     {{"YGPB_PaiBanBanCi", times.shiftName},
                      {"YGPB_ShangBanShiJian", times.start},
                      {"YGPB_ShangBanKaiShi", times.arrivalOpens},
                      {"YGPB_ShangBanJieShu", times.arrivalCloses},
                      {"DA_ID", key_},
                      {"YGPB_RiQi", sysDate_}})
        .Execute();
}

std::optional<RowFacts> ClockInRun::NewRowFacts(const std::optional<NewRow>& row,
                                                const std::optional<SpecialTimes>& special) const {
    if (!row)
        return std::nullopt;
    RowFacts facts;
    facts.day = sysDate_;
    facts.state = state::kNotArrived;
    facts.stateNull = false;
    facts.start = platform::StrToDateTime(special ? special->start : row->start);
    facts.arrivalOpens =
        platform::StrToDateTime(special ? special->arrivalOpens : row->arrivalOpens);
    facts.arrivalCloses =
        platform::StrToDateTime(special ? special->arrivalCloses : row->arrivalCloses);
    facts.end = platform::StrToDateTime(row->end);
    facts.departureOpens = platform::StrToDateTime(row->departureOpens);
    facts.departureCloses = platform::StrToDateTime(row->departureCloses);
    return facts;
}

} // namespace terminal::clockin
