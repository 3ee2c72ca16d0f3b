// The clock-in processing of one identification: employee check and card display, the
// month figures, the same-employee guard, today's schedule row and the special-day plan,
// the repeat warning, the arrival and departure windows with their state codes, the
// ticket-plan calls and the closing refresh.

#include "terminal/rskaoqindaka.h"

#include "core/sysset.h"
#include "foundation/pubs.h"
#include "platform/application.h"
#include "platform/convert.h"
#include "platform/db/db.h"
#include "platform/errors.h"

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>

#include <cmath>
#include <exception>
#include <memory>
#include <optional>

namespace terminal {

namespace {

using platform::PickSql;
using platform::QuotedStr;
using platform::TADOConnection;
using platform::TDateTime;

// ---------------------------------------------------------------------------------------
// Statements. The SQL Server text stands first; a SQLite text beside it only where SQLite
// cannot run the server's text. Every unquoted value is checked by the caller (SqlInt).

// The birthday expression places today's month and day in the birth year. On 29 February
// that date does not exist for most birth years and the server would refuse the whole
// statement, so that day takes 28 February of a birth year that is no leap year.
QString EmployeeSql(const TADOConnection& c, const QString& id) {
    return PickSql(c,
                   QStringLiteral(
                       "Select DA_YuanGongFenLei,DA_YuanGongBianHao,DA_XingMing,DA_Photo,"
                       "DA_PaiBanFangAnID,DA_MoRenBanCi,DA_RenShiZhuangTai, DA_TicketBalance,"
                       "DA_YKT_BalanceOfPreMonth,DA_YKT_Balance,BM.BM_Name, Case When Not "
                       "DA_ChuShengRiQi Is Null then Case When Month(GetDate())=2 And "
                       "Day(GetDate())=29 then "
                       "datediff(day,DateAdd(year,Year(DA_ChuShengRiQi)-Year(GetDate()),GetDate()),"
                       "DA_ChuShengRiQi) else datediff(day, "
                       "Convert(DateTime,CONVERT(varchar(10),Year(DA_ChuShengRiQi)) + "
                       "right('00'+Convert(Varchar(2),Month(GetDate())),2)+right('00' + "
                       "Convert(Varchar(2),Day(GetDate())),2)) ,DA_ChuShengRiQi) end  else -1000 "
                       "end SRLeftDays,  Case when Not DA_ZanZhuZhengRiQi Is Null then "
                       "datediff(day,convert(varchar(10),getdate(),120),DA_ZanZhuZhengRiQi) else "
                       "-1000 end ZZZLeftDays From RS_BuMen BM INNER JOIN RS_DangAn DA ON "
                       "BM.BM_No=DA.DA_BuMenBianHao  Where (DA.DA_ID="),
                   QStringLiteral(
                       "Select DA_YuanGongFenLei,DA_YuanGongBianHao,DA_XingMing,DA_Photo,"
                       "DA_PaiBanFangAnID,DA_MoRenBanCi,DA_RenShiZhuangTai, DA_TicketBalance,"
                       "DA_YKT_BalanceOfPreMonth,DA_YKT_Balance,BM.BM_Name, Case When Not "
                       "DA_ChuShengRiQi Is Null then "
                       "Cast(Round(julianday(DA_ChuShengRiQi)-julianday(Case When "
                       "strftime('%m-%d',GetDate())='02-29' And "
                       "strftime('%d',strftime('%Y',DA_ChuShengRiQi)||'-03-01','-1 day')<>'29' "
                       "then strftime('%Y',DA_ChuShengRiQi)||'-02-28' else "
                       "strftime('%Y',DA_ChuShengRiQi)||strftime('-%m-%d',GetDate()) end)) As "
                       "Integer) else -1000 end SRLeftDays,  Case when Not DA_ZanZhuZhengRiQi Is "
                       "Null then "
                       "Cast(Round(julianday(DA_ZanZhuZhengRiQi)-julianday(date(GetDate()))) As "
                       "Integer) else -1000 end ZZZLeftDays From RS_BuMen BM INNER JOIN RS_DangAn "
                       "DA ON BM.BM_No=DA.DA_BuMenBianHao  Where (DA.DA_ID=")) +
           id + QStringLiteral(")");
}

QString MonthFiguresSql(const QString& id, const QString& first, const QString& sysDate) {
    return QStringLiteral(
               "Select  Sum(Case when YGPB_KaoQingZhuangTai='01' Or "
               "YGPB_KaoQingZhuangTai='04' then 1 else 0 end) ChuQin, Sum(Case When "
               "(YGPB_KaoQingZhuangTai='02' Or YGPB_KaoQingZhuangTai='05' Or "
               "YGPB_KaoQingZhuangTai='08') then 1 else 0 end) ChiDao, Sum(Case When "
               "(YGPB_KaoQingZhuangTai='03' Or YGPB_KaoQingZhuangTai='05' Or "
               "YGPB_KaoQingZhuangTai='09') then 1 else 0 end) ZaoTui  From RS_KaoQinPaiBan  "
               "Where (DA_ID=") +
           id + QStringLiteral(")") + QStringLiteral(" And (YGPB_RiQi Between ") +
           QuotedStr(first) + QStringLiteral(" And ") + QuotedStr(sysDate) + QStringLiteral(")");
}

QString TodaysRowSql(const QString& id, const QString& sysDate) {
    return QStringLiteral("Select YGPB_ID from RS_KaoQinPaiBan  Where (DA_ID=") + id +
           QStringLiteral(")") + QStringLiteral(" And (YGPB_RiQi=") + QuotedStr(sysDate) +
           QStringLiteral(")");
}

QString DefaultShiftSql(const QString& planId, const QString& shift) {
    return QStringLiteral("Select * from RS_PaiBanBanCi  Where (PBFA_ID=") + planId +
           QStringLiteral(")") + QStringLiteral(" And (PBBC_BanCiJianChen=") + QuotedStr(shift) +
           QStringLiteral(")");
}

const QString kInsertRowSql = QStringLiteral(
    "Insert Into RS_KaoQinPaiBan "
    "(YGPB_RiQi,YGPB_YuanGongBianHao,YGPB_PaiBanZhuangTai,YGPB_PaiBanBanCi,YGPB_"
    "KaoQingZhuangTai,        YGPB_ShangBanShiJian,YGPB_ShangBanKaiShi,YGPB_ShangBanJieShu,     "
    "   YGPB_XiaBanShiJian,YGPB_XiaBanKaiShi,YGPB_XiaBanJieShu,DA_ID)  Values "
    "(:YGPB_RiQi,:YGPB_YuanGongBianHao,:YGPB_PaiBanZhuangTai,:YGPB_PaiBanBanCi,:YGPB_"
    "KaoQingZhuangTai,        :YGPB_ShangBanShiJian,:YGPB_ShangBanKaiShi,:YGPB_ShangBanJieShu, "
    "       :YGPB_XiaBanShiJian,:YGPB_XiaBanKaiShi,:YGPB_XiaBanJieShu,:DA_ID) ");

QString SpecialPlanSql(int weekday, const QString& sysDate, const QString& planId) {
    return QStringLiteral(
               "Select "
               "TSFA.PBTSFA_Descript,TSFA.PBTSFA_ShangBanShiJian,TSFA.PBTSFA_ShangBanKaiShi,"
               "TSFA.PBTSFA_ShangBanJieShu,TSFA.PBTSFA_ChiDaoFaKuanE, "
               "TSBC.PBTSFABC_BanCiJianCheng  From RS_PaiBanTeShuFangAn TSFA INNER JOIN "
               "RS_PanBanTeShuFangAnBanCi TSBC ON TSFA.PBTSFA_ID=TSBC.PBTSFA_ID  Where "
               "(PBTSFA_IfUsed=1)  And ((PBTSFA_Day") +
           QString::number(weekday) +
           QStringLiteral("=1) Or (PBTSFA_SpecialDay=1 And PBTSFA_SpecialDate=") +
           QuotedStr(sysDate) + QStringLiteral("))") + QStringLiteral(" And (TSBC.PBFA_ID=") +
           planId + QStringLiteral(")");
}

QString SpecialUpdateSql(const QString& id, const QString& sysDate) {
    return QStringLiteral("Update RS_KaoQinPaiBan  Set YGPB_PaiBanBanCi=:YGPB_PaiBanBanCi,     "
                          "YGPB_ShangBanShiJian=:YGPB_ShangBanShiJian,YGPB_ShangBanKaiShi=:YGPB_"
                          "ShangBanKaiShi,YGPB_ShangBanJieShu=:YGPB_ShangBanJieShu Where (DA_ID=") +
           id + QStringLiteral(")") + QStringLiteral(" And (YGPB_RiQi=") + QuotedStr(sysDate) +
           QStringLiteral(")");
}

QString LastPunchSql(const QString& id) {
    return QStringLiteral("Select Max(KQMX_Time) LastTime From RS_KaoQinMingXi  Where DA_ID=") + id;
}

// The window columns hold canonical date-times on SQLite; the clock text has no seconds,
// so both sides are brought to one form there.
QString WindowSql(const TADOConnection& c, const QString& id, const QString& openColumn,
                  const QString& closeColumn, const QString& clockText) {
    const QString head = QStringLiteral("Select * from RS_KaoQinPaiBan  Where (DA_ID=") + id +
                         QStringLiteral(")") + QStringLiteral(" And (") + openColumn +
                         QStringLiteral("<=");
    const QString quoted = QuotedStr(clockText);
    const QString asDateTime = QStringLiteral("datetime(") + quoted + QStringLiteral(")");
    return PickSql(c,
                   head + quoted + QStringLiteral(" ) And (") + closeColumn + QStringLiteral(">=") +
                       quoted + QStringLiteral(")"),
                   head + asDateTime + QStringLiteral(" ) And (") + closeColumn +
                       QStringLiteral(">=") + asDateTime + QStringLiteral(")"));
}

const QString kInsertPunchSql =
    QStringLiteral("Insert Into RS_KaoQinMingXi  (DA_ID,KQMX_Time)  Values  (:DA_ID,:KQMX_Time) ");

QString TicketPlanSql(const QString& id) {
    return QStringLiteral(
               "Select "
               "DA.DA_KaoQinBiaoZhi,DA_YKT_Balance,DA_TicketBalance,DA_YaJin,GGTMP_"
               "GuanLianKaoQin, GGTMP_FaKuanFangShi,GGTMP_FirstTicketMoney,GGTMP_JiFeiFangShi,"
               "GGTMP_ShangBanKaoQinMaiTaiPiao,GGTMP_XiaBanKaoQinTuiTaiPiao  From RS_DangAn "
               "DA,GongGuanTicketMoneyPlan GGTMP  Where (DA.GGTMP_ID=GGTMP.GGTMP_ID)  And "
               "(DA.DA_ID=") +
           id + QStringLiteral(")");
}

QString ClockInMarkSql(const QString& id, const QString& clockText) {
    return QStringLiteral("Update RS_DangAn Set DA_KaoQinBiaoZhi=1, DA_KaoQinShiJian=") +
           QuotedStr(clockText) + QStringLiteral(" Where DA_ID=") + id;
}

QString PayWindowsSql(const QString& id) {
    return QStringLiteral(
               "Select GGCQF_BeginTime,GGCQF_EndTime,GGCQF_JiXin,GGCQF_JiBanXin  from "
               "RS_DangAn DA,GongGuanTicketMoneyPlan GGTMP,GongGuanChuQinFangAn GGCQF  Where "
               "(DA.GGTMP_ID=GGTMP.GGTMP_ID) And (GGTMP.GGTMP_ID=GGCQF.GGTMP_ID)  And "
               "(DA.DA_ID=") +
           id + QStringLiteral(") And (GGCQF.GGCQF_JiXin=1 Or GGCQF.GGCQF_JiBanXin=1)");
}

QString BalancesSql(const QString& id) {
    return QStringLiteral("Select DA_YKT_Balance,DA_TicketBalance From RS_DangAn Where DA_ID=") +
           id;
}

// ---------------------------------------------------------------------------------------
// Time helpers. Differences are taken in whole milliseconds, so that exactly half a
// minute or exactly 30 minutes is not lost to floating-point noise, and on the wall
// clock, as the date-time values count it: a daylight-saving change of the machine's
// time zone must not shorten or stretch a shift.

int64_t WallClockMs(TDateTime t) {
    int y, m, d, h, n, sec, ms;
    platform::DecodeDateTime(t, y, m, d, h, n, sec, ms);
    static const QDate epoch(1899, 12, 30);
    return epoch.daysTo(QDate(y, m, d)) * 86400000LL + ((h * 60LL + n) * 60 + sec) * 1000 + ms;
}

int64_t MsBetween(TDateTime from, TDateTime to) {
    return WallClockMs(to) - WallClockMs(from);
}

bool Earlier(TDateTime a, TDateTime b) {
    return MsBetween(a, b) > 0;
}

// Minutes from one date-time to a later one, a remainder of half a minute or more
// counting as a whole minute.
int32_t MinutesBetween(TDateTime from, TDateTime to) {
    const double minuteMs = foundation::MinutesToTime(1) * platform::MSecsPerDay;
    return static_cast<int32_t>(
        foundation::RoundHalfUp(static_cast<double>(MsBetween(from, to)) / minuteMs));
}

QString WholeNumber(double value) {
    return QString::number(std::round(value) + 0.0, 'f', 0);
}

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

// ---------------------------------------------------------------------------------------

class ClockInRun {
public:
    ClockInRun(TfrmRSKaoQinDaKa& w, const QString& dangAnId, TDateTime clockTime,
               TClockInSource source)
        : w_(w), dangAnId_(dangAnId), clockTime_(clockTime), source_(source) {}

    TClockInResult Run();
    // The call ended in an error: a swipe of this key is not held back by this one.
    void ForgetGuard();

private:
    platform::TADOConnection& Conn() { return *core::Sysset->acDaZuz; }
    platform::TADOCommand& Cmd() { return *core::Sysset->acCmd; }
    void SetSql(const QString& text) {
        q_->Close();
        q_->SQL().SetText(text);
    }

    // Stages that can stop the call give the outcome to stop with, or nothing to go on.
    std::optional<TClockInResult> EmployeeCheck();
    void ShowPhoto(const QByteArray& bytes);
    bool MonthFigures();
    bool SameEmployeeGuard();
    void TodaysRow();
    void SpecialDayPlan();
    void RepeatWarning();
    bool ArrivalWindow();
    bool ArrivalTicketCalls();
    bool DepartureWindow();
    void PayState();
    void Closing();

    bool LateFine();
    void BuyTicket(int32_t deposit, int32_t ticketMoney);
    void RefundTicket(const QString& ticketDay);

    TfrmRSKaoQinDaKa& w_;
    const QString dangAnId_;
    const TDateTime clockTime_;
    const TClockInSource source_;
    bool passedGuard_ = false;
    QString id_; // the key as checked for the statements
    QString sysDate_;
    std::unique_ptr<platform::TADOQuery> q_;

    QString empNo_;
    QString planId_;
    QString defaultShift_;
    bool handled_ = false;
    bool specialDay_ = false;
    int32_t specialFine_ = 0;
    QString specialDescr_;
};

TClockInResult ClockInRun::Run() {
    // A key that is no number names no employee; it is never pasted into a statement.
    try {
        id_ = platform::SqlInt(dangAnId_);
    } catch (const platform::EConvertError&) {
        return TClockInResult::Refused;
    }

    // Without the business date no row can be keyed: the PC's calendar may stand on
    // another day, so the identification waits for a date that can be read.
    sysDate_ = core::Sysset->GetSysDate();
    if (sysDate_.isEmpty()) {
        w_.AddLog(QStringLiteral("错误:系统日期读取失败,考勤未处理!"));
        return TClockInResult::NotProcessed;
    }
    q_ = std::make_unique<platform::TADOQuery>();
    q_->SetConnection(core::Sysset->acDaZuz);

    if (const std::optional<TClockInResult> stop = EmployeeCheck())
        return *stop;
    if (!MonthFigures())
        return TClockInResult::NotProcessed;
    if (!SameEmployeeGuard())
        return TClockInResult::Processed;
    TodaysRow();
    SpecialDayPlan();
    RepeatWarning();
    if (!ArrivalWindow())
        return TClockInResult::NotProcessed;
    if (!DepartureWindow())
        return TClockInResult::NotProcessed;
    Closing();
    return TClockInResult::Processed;
}

void ClockInRun::ForgetGuard() {
    if (passedGuard_ && w_.FLastDangAnID == dangAnId_)
        w_.FLastDangAnID.clear();
}

std::optional<TClockInResult> ClockInRun::EmployeeCheck() {
    SetSql(EmployeeSql(Conn(), id_));
    if (!foundation::OpenQuery(*q_))
        return TClockInResult::NotProcessed;
    if (q_->RecordCount() == 0) {
        w_.ShowHintText(QStringLiteral("此卡未授权.........."));
        w_.AddLog(QStringLiteral("错误:员工信息无效!"));
        return TClockInResult::Refused;
    }

    w_.edtXingMing->setText(q_->FieldByName(QStringLiteral("DA_XingMing")).AsString());
    w_.edtBuMen->setText(q_->FieldByName(QStringLiteral("BM_Name")).AsString());
    w_.edtKaoQinShiJian->setText(platform::FormatDateTime(QStringLiteral("HH:mm"), clockTime_));
    w_.edtTicketBalance->setText(q_->FieldByName(QStringLiteral("DA_TicketBalance")).AsString());
    w_.edtYKTBalance->setText(
        WholeNumber(q_->FieldByName(QStringLiteral("DA_YKT_Balance")).AsFloat()));
    // The reminders belong to the employee shown: without one of their own the fields
    // would go on showing the previous employee's.
    w_.edtShengRiTianShu->clear();
    w_.edtZanZhuZhengTianShu->clear();

    const QString name = w_.edtXingMing->text();
    const QString empNo = q_->FieldByName(QStringLiteral("DA_YuanGongBianHao")).AsString();
    if (q_->FieldByName(QStringLiteral("DA_RenShiZhuangTai")).AsInteger() != 0) {
        w_.ShowHintText(name + QStringLiteral(",人事状态非在职!"));
        w_.AddLog(QStringLiteral("错误:员工号:") + empNo + QStringLiteral("  人事状态非在职!"));
        return TClockInResult::Refused;
    }
    if (q_->FieldByName(QStringLiteral("DA_PaiBanFangAnID")).AsString().isEmpty()) {
        w_.ShowHintText(name + QStringLiteral(",你还未设置排班方案,请先选择排班方案!"));
        w_.AddLog(QStringLiteral("错误:员工号:") + empNo + QStringLiteral("  未设置排班方案!"));
        return TClockInResult::Refused;
    }
    if (q_->FieldByName(QStringLiteral("DA_MoRenBanCi")).AsString().isEmpty()) {
        w_.ShowHintText(name + QStringLiteral(",你还未选择默认的排班班次,请先选择排班班次!"));
        w_.AddLog(QStringLiteral("错误:员工号:") + empNo + QStringLiteral(" 未设置默认班次!"));
        return TClockInResult::Refused;
    }

    empNo_ = empNo;
    planId_ = q_->FieldByName(QStringLiteral("DA_PaiBanFangAnID")).AsString();
    defaultShift_ = q_->FieldByName(QStringLiteral("DA_MoRenBanCi")).AsString();

    const int birthday = q_->FieldByName(QStringLiteral("SRLeftDays")).AsInteger();
    if (birthday != -1000) {
        const int n = birthday < 0 ? birthday + 365 : birthday;
        if (n <= core::Sysset->BirthdayRemindDays)
            w_.edtShengRiTianShu->setText(QString::number(n));
        if (n == 0)
            w_.edtShengRiTianShu->setText(QStringLiteral("生日快乐"));
    }
    const int permit = q_->FieldByName(QStringLiteral("ZZZLeftDays")).AsInteger();
    if (permit != -1000 && permit < core::Sysset->PermitRemindDays)
        w_.edtZanZhuZhengTianShu->setText(QString::number(permit));

    platform::TField& photo = q_->FieldByName(QStringLiteral("DA_Photo"));
    if (photo.IsNull())
        w_.imgPhoto->clear();
    else
        ShowPhoto(photo.AsBytes());

    q_->Close();
    return std::nullopt;
}

// Any picture format Qt reads; a photo that cannot be read shows none and stops nothing.
void ClockInRun::ShowPhoto(const QByteArray& bytes) {
    QImage image;
    if (!image.loadFromData(bytes)) {
        w_.imgPhoto->clear();
        w_.AddLog(QStringLiteral("提示:") + empNo_ + QStringLiteral(" 照片无法识别,不显示照片"));
        return;
    }
    w_.imgPhoto->setPixmap(QPixmap::fromImage(image));
    QCoreApplication::processEvents();
    if (!w_.tmShowHint->isActive())
        w_.tmShowHint->start();
}

bool ClockInRun::MonthFigures() {
    const QString first =
        platform::DateToStr(foundation::FirstDayOfMonth(platform::StrToDate(sysDate_)));
    SetSql(MonthFiguresSql(id_, first, sysDate_));
    if (!foundation::OpenQuery(*q_))
        return false;
    if (q_->RecordCount() > 0) {
        w_.edtChuPinTianShu->setText(q_->FieldByName(QStringLiteral("ChuQin")).AsString());
        w_.edtChiDaoCiShu->setText(q_->FieldByName(QStringLiteral("ChiDao")).AsString());
        w_.edtZaoTuiCiShu->setText(q_->FieldByName(QStringLiteral("ZaoTui")).AsString());
    }
    return true;
}

// A card laid twice in a row is one swipe. Device and gate records carry their own time
// and are never held back.
bool ClockInRun::SameEmployeeGuard() {
    if (source_ != TClockInSource::Card)
        return true;
    const int64_t holdMs = int64_t{core::Sysset->RepeatSwipeSeconds} * 1000;
    if (holdMs > 0 && dangAnId_ == w_.FLastDangAnID) {
        const int64_t sinceMs = MsBetween(w_.FLastClockTime, clockTime_);
        if (sinceMs >= 0 && sinceMs < holdMs) {
            w_.ShowHintText(w_.edtXingMing->text() + QStringLiteral(",请勿重复刷卡......"));
            w_.AddLog(QStringLiteral("提示:") + empNo_ + QStringLiteral(" 重复刷卡,已忽略"));
            return false;
        }
    }
    w_.FLastDangAnID = dangAnId_;
    w_.FLastClockTime = clockTime_;
    passedGuard_ = true;
    return true;
}

void ClockInRun::TodaysRow() {
    SetSql(TodaysRowSql(id_, sysDate_));
    q_->Open();
    if (q_->RecordCount() > 0)
        return;

    SetSql(DefaultShiftSql(platform::SqlInt(planId_.trimmed()), defaultShift_));
    q_->Open();
    auto text = [this](const char* column) {
        return q_->FieldByName(QString::fromLatin1(column)).AsString();
    };
    const QString startText = text("PBBC_ShangBanShiJian");
    // Every bound is converted before anything is written: a shift that is missing or
    // holds no time creates no row.
    const TDateTime start = platform::StrToTime(startText);
    const QString opening =
        PlacedBound(sysDate_, start, text("PBBC_ShangBanKaiShi"), Bound::ArrivalOpening);
    const QString closing = PlacedBound(sysDate_, start, text("PBBC_ShangBanJieShu"), Bound::Later);
    const QString end = PlacedBound(sysDate_, start, text("PBBC_XiaBanShiJian"), Bound::Later);
    const QString leaveOpening =
        PlacedBound(sysDate_, start, text("PBBC_XiaBanKaiShi"), Bound::Later);
    const QString leaveClosing =
        PlacedBound(sysDate_, start, text("PBBC_XiaBanJieShu"), Bound::Later);

    platform::TADOCommand& cmd = Cmd();
    cmd.Parameters().Clear();
    cmd.SetCommandText(kInsertRowSql);
    auto param = [&cmd](const char* name, const QString& value) {
        cmd.Parameters().ParamByName(QString::fromLatin1(name)).SetAsString(value);
    };
    param("YGPB_RiQi", sysDate_);
    param("YGPB_YuanGongBianHao", empNo_);
    param("YGPB_PaiBanZhuangTai", QStringLiteral("01"));
    param("YGPB_PaiBanBanCi", text("PBBC_BanCiJianChen"));
    param("YGPB_KaoQingZhuangTai", QStringLiteral("06"));
    param("YGPB_ShangBanShiJian", sysDate_ + QLatin1Char(' ') + startText);
    param("YGPB_ShangBanKaiShi", opening);
    param("YGPB_ShangBanJieShu", closing);
    param("YGPB_XiaBanShiJian", end);
    param("YGPB_XiaBanKaiShi", leaveOpening);
    param("YGPB_XiaBanJieShu", leaveClosing);
    param("DA_ID", dangAnId_);
    cmd.Execute();
}

void ClockInRun::SpecialDayPlan() {
    const int weekday = IsoWeekday(platform::StrToDate(sysDate_));
    SetSql(SpecialPlanSql(weekday, sysDate_, platform::SqlInt(planId_.trimmed())));
    q_->Open();
    if (q_->RecordCount() == 0)
        return;

    auto text = [this](const char* column) {
        return q_->FieldByName(QString::fromLatin1(column)).AsString();
    };
    specialDay_ = true;
    specialFine_ = q_->FieldByName(QStringLiteral("PBTSFA_ChiDaoFaKuanE")).AsInteger();
    specialDescr_ = text("PBTSFA_Descript");

    const QString startText = text("PBTSFA_ShangBanShiJian");
    const TDateTime start = platform::StrToTime(startText);
    const QString opening =
        PlacedBound(sysDate_, start, text("PBTSFA_ShangBanKaiShi"), Bound::ArrivalOpening);
    const QString closing =
        PlacedBound(sysDate_, start, text("PBTSFA_ShangBanJieShu"), Bound::Later);

    platform::TADOCommand& cmd = Cmd();
    cmd.Parameters().Clear();
    cmd.SetCommandText(SpecialUpdateSql(id_, sysDate_));
    cmd.Parameters()
        .ParamByName(QStringLiteral("YGPB_PaiBanBanCi"))
        .SetAsString(text("PBTSFABC_BanCiJianCheng"));
    cmd.Parameters()
        .ParamByName(QStringLiteral("YGPB_ShangBanShiJian"))
        .SetAsString(sysDate_ + QLatin1Char(' ') + startText);
    cmd.Parameters().ParamByName(QStringLiteral("YGPB_ShangBanKaiShi")).SetAsString(opening);
    cmd.Parameters().ParamByName(QStringLiteral("YGPB_ShangBanJieShu")).SetAsString(closing);
    cmd.Execute();
}

void ClockInRun::RepeatWarning() {
    SetSql(LastPunchSql(id_));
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

// The clock time as the window conditions take it: to the minute, in the system formats.
QString ClockText(TDateTime t) {
    return platform::DateToStr(t) + QLatin1Char(' ') + platform::TimeToStr(t);
}

bool ClockInRun::ArrivalWindow() {
    SetSql(WindowSql(Conn(), id_, QStringLiteral("YGPB_ShangBanKaiShi"),
                     QStringLiteral("YGPB_ShangBanJieShu"), ClockText(clockTime_)));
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
    cmd.SetCommandText(kInsertPunchSql);
    cmd.Parameters().ParamByName(QStringLiteral("DA_ID")).SetAsString(dangAnId_);
    cmd.Parameters().ParamByName(QStringLiteral("KQMX_Time")).SetAsDateTime(clockTime_);
    cmd.Execute();
    w_.ShowHintText(QStringLiteral("打卡时间:") +
                    platform::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:mm:ss"), clockTime_));

    if (!ArrivalTicketCalls())
        return false;

    cmd.Parameters().Clear();
    cmd.SetCommandText(ClockInMarkSql(
        id_, platform::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:mm:ss"), clockTime_)));
    cmd.Execute();
    return true;
}

// False when the late fine could not be decided for a database failure.
bool ClockInRun::ArrivalTicketCalls() {
    SetSql(TicketPlanSql(id_));
    q_->Open();
    if (q_->RecordCount() == 0) {
        w_.AddLog(empNo_ + QStringLiteral(" 未设置台票方案!"));
        return true;
    }
    auto integer = [this](const char* column) {
        return q_->FieldByName(QString::fromLatin1(column)).AsInteger();
    };
    const bool fines = integer("GGTMP_FaKuanFangShi") == 1;
    const bool buys = integer("GGTMP_JiFeiFangShi") == 2 &&
                      integer("GGTMP_FirstTicketMoney") >= 0 &&
                      platform::LowUInt8(integer("GGTMP_ShangBanKaoQinMaiTaiPiao")) != 0;
    const int32_t deposit = integer("DA_YaJin");
    const int32_t ticketMoney = integer("GGTMP_FirstTicketMoney");
    if (fines && !LateFine())
        return false;
    if (buys)
        BuyTicket(deposit, ticketMoney);
    return true;
}

bool ClockInRun::DepartureWindow() {
    SetSql(WindowSql(Conn(), id_, QStringLiteral("YGPB_XiaBanKaiShi"),
                     QStringLiteral("YGPB_XiaBanJieShu"), ClockText(clockTime_)));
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
    windows.SQL().SetText(PayWindowsSql(id_));
    windows.Open();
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
    SetSql(BalancesSql(id_));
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

bool ClockInRun::LateFine() {
    if (!w_.OnClockInLateFine)
        return w_.ApplyLateFine(dangAnId_, empNo_, clockTime_, specialDay_, specialFine_,
                                specialDescr_);
    w_.OnClockInLateFine(dangAnId_, empNo_, clockTime_, specialDay_, specialFine_, specialDescr_);
    return true;
}

void ClockInRun::BuyTicket(int32_t deposit, int32_t ticketMoney) {
    if (w_.OnClockInBuyTicket)
        w_.OnClockInBuyTicket(dangAnId_, empNo_, deposit, ticketMoney, sysDate_, clockTime_);
    else
        w_.BuyTableTicket(dangAnId_, empNo_, deposit, ticketMoney, sysDate_, clockTime_);
}

void ClockInRun::RefundTicket(const QString& ticketDay) {
    if (w_.OnClockInRefundTicket)
        w_.OnClockInRefundTicket(dangAnId_, empNo_, ticketDay, clockTime_);
    else
        w_.RefundTableTicket(dangAnId_, empNo_, ticketDay, clockTime_);
}

} // namespace

TClockInResult TfrmRSKaoQinDaKa::ClockIn(const QString& DangAnID, platform::TDateTime ClockTime,
                                         TClockInSource Source) {
    if (FClockInRunning) {
        // A record with a time of its own is safe with its path, which tries it again.
        if (Source != TClockInSource::Card)
            return TClockInResult::NotProcessed;
        FPendingClockIns.push_back({DangAnID, ClockTime, Source});
        return TClockInResult::Processed;
    }

    TClockInResult result = TClockInResult::NotProcessed;
    std::exception_ptr error;
    try {
        result = RunClockIn(DangAnID, ClockTime, Source);
    } catch (...) {
        error = std::current_exception();
    }
    // The swipes that came in meanwhile, in their order. Nobody waits for their outcome, so
    // a swipe that could not be recorded is told here.
    while (!FPendingClockIns.empty()) {
        const TPendingClockIn next = FPendingClockIns.front();
        FPendingClockIns.pop_front();
        QString why;
        try {
            if (RunClockIn(next.DangAnID, next.ClockTime, next.Source) ==
                TClockInResult::NotProcessed)
                why = QStringLiteral("数据库未能完成考勤");
        } catch (const std::exception& e) {
            why = platform::ExceptionText(e);
        } catch (...) {
            why = QStringLiteral("考勤处理出错");
        }
        if (!why.isEmpty()) {
            AddLog(QStringLiteral("员工%1刷卡未能记录: %2").arg(next.DangAnID, why));
            ShowHintText(QStringLiteral("刷卡未能记录,请稍后再刷!"));
        }
    }
    if (error)
        std::rethrow_exception(error);
    return result;
}

TClockInResult TfrmRSKaoQinDaKa::RunClockIn(const QString& DangAnID, platform::TDateTime ClockTime,
                                            TClockInSource Source) {
    FClockInRunning = true;
    struct Release {
        bool& running;
        ~Release() { running = false; }
    } release{FClockInRunning};

    ClockInRun run(*this, DangAnID, ClockTime, Source);
    TClockInResult result = TClockInResult::NotProcessed;
    try {
        result = run.Run();
    } catch (...) {
        run.ForgetGuard();
        throw;
    }
    if (result == TClockInResult::NotProcessed)
        run.ForgetGuard();
    return result;
}

} // namespace terminal
