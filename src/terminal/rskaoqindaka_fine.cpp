// Late fines of staff on a table-ticket plan: at most one per business date, booked in the
// ticket ledger or in the one-card ledger as the system parameter chooses.

#include "core/modulepubs.h"
#include "core/statement.h"
#include "core/sysset.h"
#include "core/ykt.h"
#include "platform/db/db.h"
#include "platform/db/transaction.h"
#include "platform/system/system.h"
#include "terminal/movement.h"
#include "terminal/rskaoqindaka.h"

namespace terminal {

using platform::DialectSql;
using namespace movement;

namespace {

// ---- Statements of the late fine ----
// clang-format off

// The day's fine (state 8, kind '12'), looked for before anything is decided and again
// under the lock of the booking; :SysDate the business date, :DangAnID the employee.
const QString kFinedInTicketLedger = QStringLiteral(R"(Select GGD_ID from GongGuanDetail
Where GGD_TheDate=:SysDate And GGD_State=8 And GGD_DangAnID=:DangAnID)");
const DialectSql kFinedInTicketLedgerLocked{QStringLiteral(R"(Select GGD_ID
from GongGuanDetail with (UPDLOCK, HOLDLOCK)
Where GGD_TheDate=:SysDate And GGD_State=8 And GGD_DangAnID=:DangAnID)"),
    kFinedInTicketLedger};
const QString kFinedInOneCardLedger = QStringLiteral(R"(Select YKTD_ID from RS_YKT_Detail
Where (YKTD_SysDate=:SysDate) And (YKTD_XiaoFeiFenLei='12') And (YKTD_DangAnID=:DangAnID))");
const DialectSql kFinedInOneCardLedgerLocked{QStringLiteral(R"(Select YKTD_ID
from RS_YKT_Detail with (UPDLOCK, HOLDLOCK)
Where (YKTD_SysDate=:SysDate) And (YKTD_XiaoFeiFenLei='12') And (YKTD_DangAnID=:DangAnID))"),
    kFinedInOneCardLedger};

const QString kMarkDayForPay = QStringLiteral(R"(Update RS_KaoQinPaiBan
Set YGPB_JiXin=1
Where DA_ID=:DA_ID And YGPB_RiQi=:YGPB_RiQi)");

const QString kInsertTicketFine = QStringLiteral(R"(insert into GongGuanDetail
(GGD_DangAnID,GGD_TheDate,GGD_PayedMoney,GGD_TicketMoney,GGD_Balance,GGD_State,GGD_CancelFlag,GGD_Descript)
values (:GGD_DangAnID,:GGD_TheDate,:GGD_PayedMoney,:GGD_TicketMoney,:GGD_Balance,:GGD_State,:GGD_CancelFlag,:GGD_Descript))");

const QString kInsertOneCardFine = QStringLiteral(R"(Insert Into RS_YKT_Detail
(YKTD_DangAnID,YKTD_Flag,YKTD_SysDate,YKTD_ZhangQi,YKTD_DateTime,YKTD_CRMoney,YKTD_DRMoney,
 YKTD_Balance,YKTD_XiaoFeiFenLei,YKTD_FaKuanBillID,YKTD_FaKuanBillNo,YKTD_Descript,YKTD_Location,YKTD_ClerkName)
Values (:YKTD_DangAnID,:YKTD_Flag,:YKTD_SysDate,:YKTD_ZhangQi,:YKTD_DateTime,:YKTD_CRMoney,:YKTD_DRMoney,
 :YKTD_Balance,:YKTD_XiaoFeiFenLei,:YKTD_FaKuanBillID,:YKTD_FaKuanBillNo,:YKTD_Descript,:YKTD_Location,:YKTD_ClerkName))");

// The attendance-plan window that holds the arrival. %1: the staff-class condition of the
// ticket-ledger mode (or nothing); bound: the employee, the arrival's "hh:mm" (:ClockTime)
// and "yyyy-mm-dd hh:mm" (:ClockText), the business date and the day after it. SQLite has no CAST to a date-time and no "+" on text: it compares
// the canonical texts that time() and datetime() make. SQL Server's CAST reads "8:00" and
// " 08:00" as 08:00, SQLite's time() reads only "08:00": SQLite's window bounds (@Begin,
// @End) are brought to that form first, so both back ends match the same rows.
const DialectSql kWindow{QStringLiteral(R"(Select DA.DA_TicketBalance,GGCQF.GGCQF_FaKuanJinE,GGCQF.GGCQF_JiXin
from RS_DangAn DA,GongGuanTicketMoneyPlan GGTMP,GongGuanChuQinFangAn GGCQF
Where (DA.GGTMP_ID=GGTMP.GGTMP_ID)%1 And (DA.DA_ID=:DA_ID)
 And (GGTMP.GGTMP_ID=GGCQF.GGTMP_ID)
 And ( ( (CAST(GGCQF_BeginTime as datetime) < CAST(:ClockTime as datetime))
     And (CAST(GGCQF_EndTime as datetime) > CAST(:ClockTime as datetime))
     And (CAST(GGCQF_BeginTime as datetime)<CAST(GGCQF_EndTime as datetime)) )
  Or ( (CAST(GGCQF_BeginTime as datetime)>CAST(GGCQF_EndTime as datetime))
     And (CAST(:BusinessDay + ' ' + GGCQF_BeginTime as datetime) < CAST(:ClockText as datetime))
     And (CAST(:NextDay + ' ' +GGCQF_EndTime as datetime) > CAST(:ClockText as datetime)) ) ))"),
    QStringLiteral(R"(Select DA.DA_TicketBalance,GGCQF.GGCQF_FaKuanJinE,GGCQF.GGCQF_JiXin
from RS_DangAn DA,GongGuanTicketMoneyPlan GGTMP,GongGuanChuQinFangAn GGCQF
Where (DA.GGTMP_ID=GGTMP.GGTMP_ID)%1 And (DA.DA_ID=:DA_ID)
 And (GGTMP.GGTMP_ID=GGCQF.GGTMP_ID)
 And ( ( (time(@Begin) < time(:ClockTime))
     And (time(@End) > time(:ClockTime))
     And (time(@Begin)<time(@End)) )
  Or ( (time(@Begin)>time(@End))
     And (datetime(:BusinessDay || ' ' || @Begin) < datetime(:ClockText))
     And (datetime(:NextDay || ' ' || @End) > datetime(:ClockText)) ) ))")
        .replace(QLatin1String("@Begin"), QStringLiteral(R"((CASE WHEN instr(trim(GGCQF_BeginTime),':')=2 THEN '0' ELSE '' END || trim(GGCQF_BeginTime)))"))
        .replace(QLatin1String("@End"), QStringLiteral(R"((CASE WHEN instr(trim(GGCQF_EndTime),':')=2 THEN '0' ELSE '' END || trim(GGCQF_EndTime)))"))};
const QString kTicketLedgerClass = QStringLiteral(" And (DA.DA_YuanGongFenLei=2)");

// clang-format on

// The window that holds the arrival, opened through the guarded open.
bool OpenWindow(const ScratchQuery& query, bool ticketLedger, const QVariant& key,
                platform::TDateTime clockTime, platform::TDateTime businessDay) {
    const QString day = QStringLiteral("yyyy-mm-dd");
    return query.ReopenGuarded(
        kWindow.For(MainConnection()).arg(ticketLedger ? kTicketLedgerClass : QString()),
        {{"DA_ID", key},
         {"ClockTime", platform::FormatDateTime(QStringLiteral("hh:nn"), clockTime)},
         {"BusinessDay", platform::FormatDateTime(day, businessDay)},
         {"ClockText", platform::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn"), clockTime)},
         {"NextDay", platform::FormatDateTime(day, businessDay + 1)}});
}

// The schedule row of the business date counts for pay; never set back here.
void MarkDayForPay(const QVariant& key, const QString& sysDate) {
    core::SetCommand(*core::Sysset->acCmd, kMarkDayForPay, {{"DA_ID", key}, {"YGPB_RiQi", sysDate}})
        .Execute();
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

bool TfrmRSKaoQinDaKa::ApplyLateFine(const QString& DangAnID, const QString& EmpNo,
                                     platform::TDateTime ClockTime, bool IsSpecialDay,
                                     int32_t SpecialFine, const QString& SpecialDescr) {
    const QString sysDate = core::Sysset->GetSysDate();
    const platform::TDateTime businessDay = platform::StrToDate(sysDate);
    const QString period = platform::FormatDateTime(QStringLiteral("yyyymm"), businessDay);
    // A key that is no number is refused before any work.
    const QVariant key = core::KeyValue(DangAnID);
    platform::TADOConnection& connection = MainConnection();
    const bool ticketLedger = core::Sysset->ModelTicketMode == 0;

    // One-card ledger: the balance is read first, even for an employee fined already, so
    // the period's carry-forward row may be written either way.
    if (!ticketLedger)
        core::GetYKTBalance(connection, sysDate, QString(), DangAnID, false);

    const QString finedCheck = ticketLedger ? kFinedInTicketLedger : kFinedInOneCardLedger;
    const QString finedCheckLocked = ticketLedger ? kFinedInTicketLedgerLocked.For(connection)
                                                  : kFinedInOneCardLedgerLocked.For(connection);
    const core::BoundValues finedKey = {{"SysDate", sysDate}, {"DangAnID", key}};

    ScratchQuery query(this);
    query.Reopen(finedCheck, finedKey);
    if (query->RecordCount() > 0) {
        AddLog(Note(EmpNo, kFineDone));
        return true;
    }

    int64_t fine = 0;
    // The day's pay mark is written with the fine's booking where one follows (one commit
    // for both, and a failed booking leaves neither), on its own where none does.
    bool countsForPay = false;
    auto markOnItsOwn = [&] {
        if (countsForPay)
            MarkDayForPay(key, sysDate);
    };
    if (IsSpecialDay) {
        fine = SpecialFine;
        // The one-card mode leaves the special day's pay flag alone.
        countsForPay = ticketLedger && SpecialFine == 0;
    } else {
        if (!OpenWindow(query, ticketLedger, key, ClockTime, businessDay)) {
            // Nothing can be decided without the windows: the clock-in is tried again.
            AddLog(QStringLiteral("错误:") + EmpNo + QStringLiteral("  迟到罚款时段读取失败!"));
            return false;
        }
        if (query->RecordCount() <= 0)
            return true;
        fine = query->FieldByName(QStringLiteral("GGCQF_FaKuanJinE")).AsLargeInt();
        countsForPay = FlagSet(query->FieldByName(QStringLiteral("GGCQF_JiXin")).AsInteger());
    }
    if (fine <= 0) {
        markOnItsOwn();
        return true;
    }

    if (ticketLedger) {
        int32_t ticketBalance = 0;
        {
            platform::TWriteTransaction booking(connection);
            if (countsForPay)
                MarkDayForPay(key, sysDate);
            query.Reopen(finedCheckLocked, finedKey);
            if (query->RecordCount() > 0) {
                booking.Commit();
                AddLog(Note(EmpNo, kFineDone));
                return true;
            }
            const int64_t balance = TicketBalanceOf(query, key) - fine;
            if (!core::IsLedgerAmount(fine) || !core::IsLedgerAmount(balance)) {
                booking.Commit();
                FineInRange(*this, EmpNo, fine, balance);
                return true;
            }

            platform::TADOCommand& cmd = Command(kInsertTicketFine);
            Param(cmd, "GGD_DangAnID").SetAsString(DangAnID);
            Param(cmd, "GGD_TheDate").SetAsString(sysDate);
            Param(cmd, "GGD_PayedMoney").SetAsInteger(0);
            Param(cmd, "GGD_TicketMoney").SetAsInteger(static_cast<int32_t>(fine));
            Param(cmd, "GGD_Balance").SetAsFloat(static_cast<double>(balance));
            Param(cmd, "GGD_State").SetAsInteger(8);
            Param(cmd, "GGD_CancelFlag").SetAsInteger(0);
            Param(cmd, "GGD_Descript").SetAsString(QStringLiteral("迟到罚款"));
            cmd.Execute();

            // The cached ticket balance goes with the row that changes it, or neither stays.
            ticketBalance = core::RecalcTicketBalance(DangAnID, core::TicketSumFailure::Raises);
            booking.Commit();
        }
        AddLog(Note(EmpNo, QStringLiteral("  迟到罚款执行成功!")));
        edtTicketBalance->setText(QString::number(ticketBalance));
        platform::ProcessMessages();
        return true;
    }

    if (!FineInRange(*this, EmpNo, fine, 0)) {
        markOnItsOwn();
        return true;
    }

    // Numbers are drawn before the booking's lock is taken: the bill-number counter works on
    // a connection of its own and would wait for this one. A refused booking leaves a gap.
    const int32_t billId = core::GetAutoSerialNo(QStringLiteral("YKTD_CDFaKuanBillID"));
    const int32_t billNo = core::GetBillSerialNo(QStringLiteral("YKTD_CDFaKuanBillNo_KQ"), sysDate);
    // The counter has noted its failure; a fine is never booked under bill number 0.
    if (billNo == 0) {
        markOnItsOwn();
        AddLog(QStringLiteral("错误:") + EmpNo + QStringLiteral("  罚款单号未取到,罚款未执行!"));
        return true;
    }
    {
        platform::TWriteTransaction booking(connection);
        if (countsForPay)
            MarkDayForPay(key, sysDate);
        query.Reopen(finedCheckLocked, finedKey);
        if (query->RecordCount() > 0) {
            booking.Commit();
            AddLog(Note(EmpNo, kFineDone));
            return true;
        }
        const double balance =
            core::RoundCents(core::GetYKTBalance(connection, sysDate, QString(), DangAnID, false) -
                             static_cast<double>(fine));

        BookOneCard(kInsertOneCardFine, DangAnID, key,
                    {.sysDate = sysDate,
                     .period = period,
                     .clockTime = ClockTime,
                     .debit = static_cast<int32_t>(fine),
                     .balance = balance,
                     .kind = QStringLiteral("12"),
                     .descript = IsSpecialDay ? SpecialDescr + QStringLiteral("迟到")
                                              : QStringLiteral("迟到罚款"),
                     .location = QStringLiteral("考勤点"),
                     .clerk = QStringLiteral("考勤"),
                     .bills = {{"YKTD_FaKuanBillID", billId}, {"YKTD_FaKuanBillNo", billNo}}});
        booking.Commit();
    }

    const QString billIdText = QString::number(billId);
    const QString billNoText = QString::number(billNo);
    const QString reportName = QStringLiteral("迟到罚款单");
    PrintBooked(
        *this, EmpNo, reportName,
        QStringLiteral("单据 ") + billIdText + QStringLiteral(" 单号 ") + billNoText,
        [&] { PrintFineSlip(billIdText, billNoText, DangAnID, QStringLiteral("12"), reportName); });
    return true;
}

} // namespace terminal
