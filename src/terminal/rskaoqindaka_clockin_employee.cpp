// Clock-in, first stage: the employee check with its refusals, the card fields and
// reminders, the photo, the month figures and the same-employee guard.

#include "terminal/rskaoqindaka_clockin_run.h"
#include "terminal/rskaoqindaka_statements.h"

#include "foundation/pubs.h"
#include "platform/convert.h"

#include <cmath>

namespace terminal::clockin {

// ---- Statements of the first stage ----
// clang-format off

// The employee with the days to the next birthday and to the residence permit.
// The birthday expression places today's month and day in the birth year. On 29 February
// that date does not exist for most birth years and the server would refuse the whole
// statement, so that day takes 28 February of a birth year that is no leap year.
const platform::DialectSql kEmployee{QStringLiteral(R"(Select DA_YuanGongFenLei,DA_YuanGongBianHao,DA_XingMing,DA_Photo,DA_PaiBanFangAnID,DA_MoRenBanCi,DA_RenShiZhuangTai,
 DA_TicketBalance,DA_YKT_BalanceOfPreMonth,DA_YKT_Balance,BM.BM_Name,
 Case When Not DA_ChuShengRiQi Is Null then
  Case When Month(GetDate())=2 And Day(GetDate())=29
  then datediff(day,DateAdd(year,Year(DA_ChuShengRiQi)-Year(GetDate()),GetDate()),DA_ChuShengRiQi)
  else datediff(day, Convert(DateTime,CONVERT(varchar(10),Year(DA_ChuShengRiQi)) + right('00'+Convert(Varchar(2),Month(GetDate())),2)+right('00' + Convert(Varchar(2),Day(GetDate())),2)) ,DA_ChuShengRiQi) end
 else -1000 end SRLeftDays,
 Case when Not DA_ZanZhuZhengRiQi Is Null then datediff(day,convert(varchar(10),getdate(),120),DA_ZanZhuZhengRiQi)
 else -1000 end ZZZLeftDays
From RS_BuMen BM INNER JOIN RS_DangAn DA ON BM.BM_No=DA.DA_BuMenBianHao
Where (DA.DA_ID=:DA_ID))"),
QStringLiteral(R"(Select DA_YuanGongFenLei,DA_YuanGongBianHao,DA_XingMing,DA_Photo,DA_PaiBanFangAnID,DA_MoRenBanCi,DA_RenShiZhuangTai,
 DA_TicketBalance,DA_YKT_BalanceOfPreMonth,DA_YKT_Balance,BM.BM_Name,
 Case When Not DA_ChuShengRiQi Is Null then
  Cast(Round(julianday(DA_ChuShengRiQi)-julianday(
   Case When strftime('%m-%d',GetDate())='02-29' And strftime('%d',strftime('%Y',DA_ChuShengRiQi)||'-03-01','-1 day')<>'29'
   then strftime('%Y',DA_ChuShengRiQi)||'-02-28'
   else strftime('%Y',DA_ChuShengRiQi)||strftime('-%m-%d',GetDate()) end)) As Integer)
 else -1000 end SRLeftDays,
 Case when Not DA_ZanZhuZhengRiQi Is Null then Cast(Round(julianday(DA_ZanZhuZhengRiQi)-julianday(date(GetDate()))) As Integer)
 else -1000 end ZZZLeftDays
From RS_BuMen BM INNER JOIN RS_DangAn DA ON BM.BM_No=DA.DA_BuMenBianHao
Where (DA.DA_ID=:DA_ID))")};

// The month's attendance counts from the first day of the month up to the business date.
const QString kMonthFigures = QStringLiteral(R"(Select Sum(Case when YGPB_KaoQingZhuangTai='01' Or YGPB_KaoQingZhuangTai='04' then 1 else 0 end) ChuQin,
 Sum(Case When (YGPB_KaoQingZhuangTai='02' Or YGPB_KaoQingZhuangTai='05' Or YGPB_KaoQingZhuangTai='08') then 1 else 0 end) ChiDao,
 Sum(Case When (YGPB_KaoQingZhuangTai='03' Or YGPB_KaoQingZhuangTai='05' Or YGPB_KaoQingZhuangTai='09') then 1 else 0 end) ZaoTui
From RS_KaoQinPaiBan
Where (DA_ID=:DA_ID) And (YGPB_RiQi Between :FirstDay And :LastDay))");

// clang-format on

namespace {

QString WholeNumber(double value) {
    return QString::number(std::round(value) + 0.0, 'f', 0);
}

} // namespace

std::optional<TClockInResult> ClockInRun::EmployeeCheck() {
    Open(kEmployee.For(Conn()), {{"DA_ID", key_}});
    if (q_->RecordCount() == 0) {
        Hint(QStringLiteral("此卡未授权.........."));
        Log(QStringLiteral("错误:员工信息无效!"));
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
        Hint(name + QStringLiteral(",人事状态非在职!"));
        Log(QStringLiteral("错误:员工号:") + empNo + QStringLiteral("  人事状态非在职!"));
        return TClockInResult::Refused;
    }
    if (q_->FieldByName(QStringLiteral("DA_PaiBanFangAnID")).AsString().isEmpty()) {
        Hint(name + QStringLiteral(",你还未设置排班方案,请先选择排班方案!"));
        Log(QStringLiteral("错误:员工号:") + empNo + QStringLiteral("  未设置排班方案!"));
        return TClockInResult::Refused;
    }
    if (q_->FieldByName(QStringLiteral("DA_MoRenBanCi")).AsString().isEmpty()) {
        Hint(name + QStringLiteral(",你还未选择默认的排班班次,请先选择排班班次!"));
        Log(QStringLiteral("错误:员工号:") + empNo + QStringLiteral(" 未设置默认班次!"));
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
        w_.ClearPhoto();
    else
        ShowPhoto(photo.AsBytes());

    q_->Close();
    return std::nullopt;
}

// Any picture format Qt reads; a photo that cannot be read shows none and stops nothing.
// It is painted when the identification is done: painting lets the window's events run.
void ClockInRun::ShowPhoto(const QByteArray& bytes) {
    const QString unreadable =
        QStringLiteral("提示:") + empNo_ + QStringLiteral(" 照片无法识别,不显示照片");
    if (!w_.ShowPhoto(dangAnId_, bytes, unreadable)) {
        Log(unreadable);
        return;
    }
    photoShown_ = true;
}

void ClockInRun::MonthFigures() {
    const QString first =
        platform::DateToStr(foundation::FirstDayOfMonth(platform::StrToDate(sysDate_)));
    Open(kMonthFigures, {{"DA_ID", key_}, {"FirstDay", first}, {"LastDay", sysDate_}});
    if (q_->RecordCount() > 0) {
        w_.edtChuPinTianShu->setText(q_->FieldByName(QStringLiteral("ChuQin")).AsString());
        w_.edtChiDaoCiShu->setText(q_->FieldByName(QStringLiteral("ChiDao")).AsString());
        w_.edtZaoTuiCiShu->setText(q_->FieldByName(QStringLiteral("ZaoTui")).AsString());
    }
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
            Hint(w_.edtXingMing->text() + QStringLiteral(",请勿重复刷卡......"));
            Log(QStringLiteral("提示:") + empNo_ + QStringLiteral(" 重复刷卡,已忽略"));
            return false;
        }
    }
    w_.FLastDangAnID = dangAnId_;
    w_.FLastClockTime = clockTime_;
    passedGuard_ = true;
    return true;
}

} // namespace terminal::clockin
