// Late fines of staff on a table-ticket plan: at most one per business date, booked in the
// ticket ledger or in the one-card ledger as the system parameter chooses.

#include "core/modulepubs.h"
#include "core/sysset.h"
#include "core/ykt.h"
#include "foundation/pubs.h"
#include "foundation/safeobj.h"
#include "platform/db/db.h"
#include "platform/system/system.h"
#include "terminal/rskaoqindaka.h"

namespace terminal {

using platform::TADOQuery;

namespace {

// ---- Statements of the late fine ----

const QString kFinedInTicketLedger =
    QStringLiteral("Select GGD_ID from GongGuanDetail  Where GGD_TheDate=%1 And GGD_State=%2 "
                   "And GGD_DangAnID=%3");
const QString kFinedInOneCardLedger = QStringLiteral(
    "Select YKTD_ID from RS_YKT_Detail  Where (YKTD_SysDate=%1) And (YKTD_XiaoFeiFenLei=%2) And "
    "(YKTD_DangAnID=%3)");
const QString kMarkDayForPay =
    QStringLiteral("Update RS_KaoQinPaiBan Set YGPB_JiXin=1 Where DA_ID=%1 And YGPB_RiQi=%2");
const QString kTicketBalanceOfEmployee =
    QStringLiteral("Select DA_TicketBalance from RS_DangAn Where DA_ID=%1");
const QString kInsertTicketFine = QStringLiteral(
    "insert into GongGuanDetail (GGD_DangAnID,GGD_TheDate,GGD_PayedMoney,GGD_TicketMoney,"
    "GGD_Balance,GGD_State,GGD_CancelFlag,GGD_Descript) values (:GGD_DangAnID,:GGD_TheDate,"
    ":GGD_PayedMoney,:GGD_TicketMoney,:GGD_Balance,:GGD_State,:GGD_CancelFlag,:GGD_Descript)");
const QString kInsertOneCardFine = QStringLiteral(
    "Insert Into RS_YKT_Detail (YKTD_DangAnID,YKTD_Flag,YKTD_SysDate,YKTD_ZhangQi,YKTD_DateTime,"
    "YKTD_CRMoney,YKTD_DRMoney,  YKTD_Balance,YKTD_XiaoFeiFenLei,YKTD_FaKuanBillID,"
    "YKTD_FaKuanBillNo,YKTD_Descript,YKTD_Location,YKTD_ClerkName) Values  (:YKTD_DangAnID,"
    ":YKTD_Flag,:YKTD_SysDate,:YKTD_ZhangQi,:YKTD_DateTime,:YKTD_CRMoney,:YKTD_DRMoney,  "
    ":YKTD_Balance,:YKTD_XiaoFeiFenLei,:YKTD_FaKuanBillID,:YKTD_FaKuanBillNo,:YKTD_Descript,"
    ":YKTD_Location,:YKTD_ClerkName)");
const QString kStoreOneCardBalance =
    QStringLiteral("Update RS_DangAn Set DA_YKT_Balance=:DA_YKT_Balance Where DA_ID=%1");

// The attendance-plan window that holds the arrival. T: the arrival's "hh:mm", D: the
// business date, M: the arrival's "yyyy-mm-dd hh:mm", N: the day after the business date,
// each quoted. The pieces run in the order below; SQLite has no CAST to a date-time and no
// "+" on text, so it compares canonical texts made by time() and datetime().
struct WindowSql {
    QString headTicketLedger;
    QString headOneCard;
    QString afterKey;  // then the same-day window
    QString sameDay;   // %1 = T
    QString between;   // then the window across midnight
    QString overnight; // %1 = D, %2 = M, %3 = N
    QString tail;
};

const WindowSql kWindowMsSql{
    QStringLiteral("Select DA.DA_TicketBalance,GGCQF.GGCQF_FaKuanJinE,GGCQF.GGCQF_JiXin  from "
                   "RS_DangAn DA,GongGuanTicketMoneyPlan GGTMP,GongGuanChuQinFangAn GGCQF  Where "
                   "(DA.GGTMP_ID=GGTMP.GGTMP_ID) And (DA.DA_YuanGongFenLei=2) And (DA.DA_ID="),
    QStringLiteral("Select DA.DA_TicketBalance,GGCQF.GGCQF_FaKuanJinE,GGCQF.GGCQF_JiXin  from "
                   "RS_DangAn DA,GongGuanTicketMoneyPlan GGTMP,GongGuanChuQinFangAn GGCQF  Where "
                   "(DA.GGTMP_ID=GGTMP.GGTMP_ID)  And (DA.DA_ID="),
    QStringLiteral(") And (GGTMP.GGTMP_ID=GGCQF.GGTMP_ID) And ( ("),
    QStringLiteral(" (CAST(GGCQF_BeginTime as datetime) < CAST(%1 as datetime)) And  "
                   "(CAST(GGCQF_EndTime as datetime) > CAST(%1 as datetime)) And "
                   "(CAST(GGCQF_BeginTime as datetime)<CAST(GGCQF_EndTime as datetime))"),
    QStringLiteral("  ) Or ("),
    QStringLiteral(" (CAST(GGCQF_BeginTime as datetime)>CAST(GGCQF_EndTime as datetime))  And "
                   "(CAST(%1 + ' ' + GGCQF_BeginTime as datetime) < CAST(%2 as datetime)) And "
                   "(CAST(%3 + ' ' +GGCQF_EndTime as datetime) > CAST(%2 as datetime))"),
    QStringLiteral("  ) )"),
};

// SQL Server's CAST reads "8:00" and " 08:00" as 08:00; SQLite's time() reads only "08:00":
// the window bounds are brought to that form first, so both back ends match the same rows.
// clang-format off
const QString kBeginSqlite = QStringLiteral(
    R"((CASE WHEN instr(trim(GGCQF_BeginTime),':')=2 THEN '0' ELSE '' END || trim(GGCQF_BeginTime)))");
const QString kEndSqlite = QStringLiteral(
    R"((CASE WHEN instr(trim(GGCQF_EndTime),':')=2 THEN '0' ELSE '' END || trim(GGCQF_EndTime)))");
// clang-format on

const WindowSql kWindowSqlite{
    kWindowMsSql.headTicketLedger,
    kWindowMsSql.headOneCard,
    kWindowMsSql.afterKey,
    QStringLiteral(" (time(%2) < time(%1)) And  (time(%3) > time(%1)) And (time(%2)<time(%3))")
        .replace(QLatin1String("%2"), kBeginSqlite)
        .replace(QLatin1String("%3"), kEndSqlite),
    kWindowMsSql.between,
    QStringLiteral(" (time(%4)>time(%5))  And (datetime(%1 || ' ' || %4) < datetime(%2)) And "
                   "(datetime(%3 || ' ' || %5) > datetime(%2))")
        .replace(QLatin1String("%4"), kBeginSqlite)
        .replace(QLatin1String("%5"), kEndSqlite),
    kWindowMsSql.tail,
};

QString WindowStatement(const platform::TADOConnection& connection, bool ticketLedger,
                        const QString& id, platform::TDateTime clockTime,
                        platform::TDateTime businessDay) {
    const WindowSql& sql =
        connection.Dialect() == platform::SqlDialect::Sqlite ? kWindowSqlite : kWindowMsSql;
    const QString t =
        platform::QuotedStr(platform::FormatDateTime(QStringLiteral("hh:nn"), clockTime));
    const QString d =
        platform::QuotedStr(platform::FormatDateTime(QStringLiteral("yyyy-mm-dd"), businessDay));
    const QString m = platform::QuotedStr(
        platform::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn"), clockTime));
    const QString n = platform::QuotedStr(
        platform::FormatDateTime(QStringLiteral("yyyy-mm-dd"), businessDay + 1));
    return (ticketLedger ? sql.headTicketLedger : sql.headOneCard) + id + sql.afterKey +
           sql.sameDay.arg(t) + sql.between + sql.overnight.arg(d, m, n) + sql.tail;
}

void Reopen(TADOQuery& query, const QString& sql) {
    query.Close();
    query.SQL().Clear();
    query.SQL().Add(sql);
    query.Open();
}

bool ReopenGuarded(TADOQuery& query, const QString& sql) {
    query.Close();
    query.SQL().Clear();
    query.SQL().Add(sql);
    return foundation::OpenQuery(query);
}

// Runs a statement without parameters on the shared command.
void Execute(const QString& sql) {
    platform::TADOCommand& cmd = *core::Sysset->acCmd;
    cmd.Parameters().Clear();
    cmd.SetCommandText(sql);
    cmd.Execute();
}

// The schedule row of the business date counts for pay; never set back here.
void MarkDayForPay(const QString& id, const QString& sysDate) {
    Execute(kMarkDayForPay.arg(id, platform::QuotedStr(sysDate)));
}

// A fine the ledgers cannot hold, or one that would take the ticket balance past their
// range, is refused with a log line rather than wrapped into another amount.
bool FineInRange(TfrmRSKaoQinDaKa& w, const QString& empNo, int64_t fine, int64_t balanceAfter) {
    if (core::IsLedgerAmount(fine) && core::IsLedgerAmount(balanceAfter))
        return true;
    w.AddLog(QStringLiteral("错误:") + empNo + QStringLiteral("  罚款金额超出范围: ") +
             QString::number(fine));
    return false;
}

// The count-for-pay flag counts when its low byte is set.
bool FlagSet(int32_t value) {
    return static_cast<uint8_t>(value) != 0;
}

const QString kFineDone = QStringLiteral(" 今日罚款已执行....");

} // namespace

void TfrmRSKaoQinDaKa::ApplyLateFine(const QString& DangAnID, const QString& EmpNo,
                                     platform::TDateTime ClockTime, bool IsSpecialDay,
                                     int32_t SpecialFine, const QString& SpecialDescr) {
    const QString sysDate = core::Sysset->GetSysDate();
    const platform::TDateTime businessDay = platform::StrToDate(sysDate);
    const QString period = platform::FormatDateTime(QStringLiteral("yyyymm"), businessDay);
    // The key goes into SQL text unquoted: refuse anything but digits before any work.
    const QString id = platform::SqlInt(DangAnID);
    platform::TADOConnection& connection = *core::Sysset->acDaZuz;
    platform::TADOCommand& cmd = *core::Sysset->acCmd;
    auto param = [&cmd](const char* name) -> platform::TParameter& {
        return cmd.Parameters().ParamByName(QString::fromLatin1(name));
    };

    if (core::Sysset->ModelTicketMode == 0) {
        TADOQuery* query = nullptr;
        foundation::ISafeGuard guard;
        foundation::SafeGuard(new TADOQuery(this), query, guard);
        query->SetConnection(&connection);

        Reopen(*query,
               kFinedInTicketLedger.arg(platform::QuotedStr(sysDate), QStringLiteral("8"), id));
        if (query->RecordCount() > 0) {
            AddLog(QStringLiteral("提示:") + EmpNo + kFineDone);
            return;
        }

        int64_t fine = 0;
        if (IsSpecialDay) {
            fine = SpecialFine;
            if (SpecialFine == 0)
                MarkDayForPay(id, sysDate);
        } else {
            if (!ReopenGuarded(*query,
                               WindowStatement(connection, true, id, ClockTime, businessDay)))
                return;
            if (query->RecordCount() <= 0)
                return;
            fine = query->FieldByName(QStringLiteral("GGCQF_FaKuanJinE")).AsLargeInt();
            if (FlagSet(query->FieldByName(QStringLiteral("GGCQF_JiXin")).AsInteger()))
                MarkDayForPay(id, sysDate);
        }
        if (fine <= 0)
            return;

        // No window statement ran on a special day: the balance comes from the employee.
        if (IsSpecialDay)
            Reopen(*query, kTicketBalanceOfEmployee.arg(id));
        const int64_t balance =
            query->FieldByName(QStringLiteral("DA_TicketBalance")).AsLargeInt() - fine;
        if (!FineInRange(*this, EmpNo, fine, balance))
            return;

        cmd.Parameters().Clear();
        cmd.SetCommandText(kInsertTicketFine);
        param("GGD_DangAnID").SetAsString(DangAnID);
        param("GGD_TheDate").SetAsString(sysDate);
        param("GGD_PayedMoney").SetAsInteger(0);
        param("GGD_TicketMoney").SetAsInteger(static_cast<int32_t>(fine));
        param("GGD_Balance").SetAsFloat(static_cast<double>(balance));
        param("GGD_State").SetAsInteger(8);
        param("GGD_CancelFlag").SetAsInteger(0);
        param("GGD_Descript").SetAsString(QStringLiteral("迟到罚款"));
        cmd.Execute();

        AddLog(QStringLiteral("提示:") + EmpNo + QStringLiteral("  迟到罚款执行成功!"));

        const int32_t ticketBalance = core::RecalcTicketBalance(DangAnID);
        edtTicketBalance->setText(QString::number(ticketBalance));
        platform::ProcessMessages();
        return;
    }

    // One-card ledger. The balance is read first, even for an employee fined already, so
    // the period's carry-forward row may be written either way.
    double balance = core::GetYKTBalance(connection, sysDate, QString(), DangAnID, false);

    TADOQuery* query = nullptr;
    foundation::ISafeGuard guard;
    foundation::SafeGuard(new TADOQuery(this), query, guard);
    query->SetConnection(&connection);

    Reopen(*query, kFinedInOneCardLedger.arg(platform::QuotedStr(sysDate),
                                             platform::QuotedStr(QStringLiteral("12")), id));
    if (query->RecordCount() > 0) {
        AddLog(QStringLiteral("提示:") + EmpNo + kFineDone);
        return;
    }

    int64_t fine = 0;
    if (IsSpecialDay) {
        fine = SpecialFine;
    } else {
        if (!ReopenGuarded(*query, WindowStatement(connection, false, id, ClockTime, businessDay)))
            return;
        if (query->RecordCount() <= 0)
            return;
        if (FlagSet(query->FieldByName(QStringLiteral("GGCQF_JiXin")).AsInteger()))
            MarkDayForPay(id, sysDate);
        fine = query->FieldByName(QStringLiteral("GGCQF_FaKuanJinE")).AsLargeInt();
    }
    if (fine <= 0)
        return;
    if (!FineInRange(*this, EmpNo, fine, 0))
        return;

    balance = core::RoundCents(balance - static_cast<double>(fine));

    const int32_t billId = core::GetAutoSerialNo(QStringLiteral("YKTD_CDFaKuanBillID"));
    const int32_t billNo = core::GetBillSerialNo(QStringLiteral("YKTD_CDFaKuanBillNo_KQ"), sysDate);
    // The counter has noted its failure; a fine is never booked under bill number 0.
    if (billNo == 0) {
        AddLog(QStringLiteral("错误:") + EmpNo + QStringLiteral("  罚款单号未取到,罚款未执行!"));
        return;
    }

    cmd.Parameters().Clear();
    cmd.SetCommandText(kInsertOneCardFine);
    param("YKTD_DangAnID").SetAsString(DangAnID);
    param("YKTD_Flag").SetAsString(QStringLiteral("D"));
    param("YKTD_SysDate").SetAsString(sysDate);
    param("YKTD_ZhangQi").SetAsString(period);
    param("YKTD_DateTime").SetAsDateTime(ClockTime);
    param("YKTD_CRMoney").SetAsInteger(0);
    param("YKTD_DRMoney").SetAsInteger(static_cast<int32_t>(fine));
    param("YKTD_Balance").SetAsFloat(balance);
    param("YKTD_XiaoFeiFenLei").SetAsString(QStringLiteral("12"));
    param("YKTD_FaKuanBillID").SetAsInteger(billId);
    param("YKTD_FaKuanBillNo").SetAsInteger(billNo);
    param("YKTD_Descript")
        .SetAsString(IsSpecialDay ? SpecialDescr + QStringLiteral("迟到")
                                  : QStringLiteral("迟到罚款"));
    param("YKTD_Location").SetAsString(QStringLiteral("考勤点"));
    param("YKTD_ClerkName").SetAsString(QStringLiteral("考勤"));
    cmd.Execute();

    cmd.Parameters().Clear();
    cmd.SetCommandText(kStoreOneCardBalance.arg(id));
    param("DA_YKT_Balance").SetAsFloat(balance);
    cmd.Execute();

    PrintFineSlip(QString::number(billId), QString::number(billNo), DangAnID, QStringLiteral("12"),
                  QStringLiteral("迟到罚款单"));
}

} // namespace terminal
