// Late fines of staff on a table-ticket plan: at most one per business date, booked in the
// ticket ledger or in the one-card ledger as the system parameter chooses.

#include "core/modulepubs.h"
#include "core/statement.h"
#include "core/sysset.h"
#include "core/ykt.h"
#include "platform/db/db.h"
#include "platform/db/transaction.h"
#include "terminal/movement.h"
#include "terminal/rskaoqindaka.h"

#include <utility>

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

// The window that holds the arrival; errors raise.
void OpenWindow(const ScratchQuery& query, bool ticketLedger, const QVariant& key,
                platform::TDateTime clockTime, platform::TDateTime businessDay) {
    const QString day = QStringLiteral("yyyy-mm-dd");
    query.Reopen(
        kWindow.For(MainConnection()).arg(ticketLedger ? kTicketLedgerClass : QString()),
        {{"DA_ID", key},
         {"ClockTime", platform::FormatDateTime(QStringLiteral("hh:nn"), clockTime)},
         {"BusinessDay", platform::FormatDateTime(day, businessDay)},
         {"ClockText", platform::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn"), clockTime)},
         {"NextDay", platform::FormatDateTime(day, businessDay + 1)}});
}

// The schedule row of that day counts for pay; never set back here.
void MarkDayForPay(const QVariant& key, const QString& day) {
    core::SetCommand(*core::Sysset->acCmd, kMarkDayForPay, {{"DA_ID", key}, {"YGPB_RiQi", day}})
        .Execute();
}

// The count-for-pay flag counts when its low byte is set.
bool FlagSet(int32_t value) {
    return static_cast<uint8_t>(value) != 0;
}

const QString kFineDone = QStringLiteral(" 今日罚款已执行....");

} // namespace

namespace movement {

TLateFine::TLateFine(TfrmRSKaoQinDaKa& form, Call call)
    : form_(form), call_(std::move(call)), ticketLedger_(core::Sysset->ModelTicketMode == 0) {}

std::vector<core::TSerialKey> TLateFine::BillKeys() const {
    return {{QStringLiteral("YKTD_CDFaKuanBillID"), QString()},
            {QStringLiteral("YKTD_CDFaKuanBillNo_KQ"), call_.sysDate}};
}

// Whether the employee was fined on the business date, and else the amount from the special
// day or from the plan's window that holds the arrival, with the window's pay flag.
TLateFine::Decision TLateFine::Decide(const ScratchQuery& query, bool locked) const {
    platform::TADOConnection& connection = MainConnection();
    const QString check =
        ticketLedger_
            ? (locked ? kFinedInTicketLedgerLocked.For(connection) : kFinedInTicketLedger)
            : (locked ? kFinedInOneCardLedgerLocked.For(connection) : kFinedInOneCardLedger);
    Decision decision;
    query.Reopen(check, {{"SysDate", call_.sysDate}, {"DangAnID", call_.who.key}});
    if (query->RecordCount() > 0) {
        decision.finedAlready = true;
        return decision;
    }
    if (call_.specialDay) {
        decision.amount = call_.specialFine;
        // The one-card mode leaves the special day's pay flag alone.
        decision.countsForPay = ticketLedger_ && call_.specialFine == 0;
        return decision;
    }
    OpenWindow(query, ticketLedger_, call_.who.key, call_.arrival,
               platform::StrToDate(call_.sysDate));
    if (query->RecordCount() <= 0)
        return decision;
    decision.amount = query->FieldByName(QStringLiteral("GGCQF_FaKuanJinE")).AsLargeInt();
    decision.countsForPay = FlagSet(query->FieldByName(QStringLiteral("GGCQF_JiXin")).AsInteger());
    return decision;
}

bool TLateFine::Needs(const ScratchQuery& query, std::vector<core::TSerialKey>& keys,
                      TFeedback& feedback) {
    const Decision decision = Decide(query, false);
    if (!ticketLedger_ && !decision.finedAlready && decision.amount > 0)
        AddKeys(keys, BillKeys());
    // The one-card balance is read under the lock whatever the decision: it may open the
    // period.
    if (!ticketLedger_)
        return true;
    if (decision.finedAlready) {
        feedback.Log(Note(call_.who.empNo, kFineDone));
        return false;
    }
    return decision.countsForPay || decision.amount > 0;
}

void TLateFine::Book(const ScratchQuery& query, const TNumbers& numbers, TFeedback& feedback) {
    // One-card ledger: the balance is read first, even for an employee fined already, so
    // the period's carry-forward row may be written either way.
    double oneCardBalance = 0;
    if (!ticketLedger_)
        oneCardBalance = core::GetYKTBalance(MainConnection(), call_.sysDate, QString(),
                                             call_.who.dangAnId, false);

    const Decision decision = Decide(query, true);
    if (decision.finedAlready) {
        feedback.Log(Note(call_.who.empNo, kFineDone));
        return;
    }
    // The day's pay mark goes with the fine's booking, and also where no fine follows.
    if (decision.countsForPay)
        MarkDayForPay(call_.who.key, call_.payDay);
    if (decision.amount <= 0)
        return;
    if (ticketLedger_)
        BookInTicketLedger(query, decision.amount, feedback);
    else
        BookOnCard(oneCardBalance, decision.amount, numbers, feedback);
}

// A fine the ledgers cannot hold, or one that would take the ticket balance past their
// range, is refused with a log line rather than wrapped into another amount.
bool TLateFine::InRange(int64_t fine, int64_t balanceAfter, TFeedback& feedback) const {
    if (core::IsLedgerAmount(fine) && core::IsLedgerAmount(balanceAfter))
        return true;
    feedback.Log(QStringLiteral("错误:") + call_.who.empNo +
                 QStringLiteral("  罚款金额超出范围: ") + QString::number(fine));
    return false;
}

void TLateFine::BookInTicketLedger(const ScratchQuery& query, int64_t fine, TFeedback& feedback) {
    const TEmployee& who = call_.who;
    const int64_t balance = TicketBalanceOf(query, who.key) - fine;
    if (!InRange(fine, balance, feedback))
        return;
    core::SetCommand(*core::Sysset->acCmd, kInsertTicketFine,
                     {{"GGD_DangAnID", who.dangAnId},
                      {"GGD_TheDate", call_.sysDate},
                      {"GGD_PayedMoney", 0},
                      {"GGD_TicketMoney", static_cast<int32_t>(fine)},
                      {"GGD_Balance", static_cast<double>(balance)},
                      {"GGD_State", kFineState},
                      {"GGD_CancelFlag", 0},
                      {"GGD_Descript", QStringLiteral("迟到罚款")}})
        .Execute();
    // The cached ticket balance goes with the row that changes it, or neither stays.
    const int32_t ticketBalance =
        core::RecalcTicketBalance(who.dangAnId, core::TicketSumFailure::Raises);

    feedback.Log(Note(who.empNo, QStringLiteral("  迟到罚款执行成功!")));
    TfrmRSKaoQinDaKa& form = form_;
    feedback.Then(
        [&form, ticketBalance] { form.edtTicketBalance->setText(QString::number(ticketBalance)); });
}

void TLateFine::BookOnCard(double oneCardBalance, int64_t fine, const TNumbers& numbers,
                           TFeedback& feedback) {
    const TEmployee& who = call_.who;
    if (!InRange(fine, 0, feedback))
        return;
    const std::vector<core::TSerialKey> keys = BillKeys();
    numbers.Require(keys);
    const int32_t billId = numbers.Of(keys[0]);
    const int32_t billNo = numbers.Of(keys[1]);
    BookOneCard(kInsertOneCardFine, who.dangAnId, who.key,
                {.sysDate = call_.sysDate,
                 .period = PeriodOf(call_.sysDate),
                 .clockTime = call_.arrival,
                 .debit = static_cast<int32_t>(fine),
                 .balance = core::RoundCents(oneCardBalance - static_cast<double>(fine)),
                 .kind = QStringLiteral("12"),
                 .descript = call_.specialDay ? call_.specialDescr + QStringLiteral("迟到")
                                              : QStringLiteral("迟到罚款"),
                 .location = QStringLiteral("考勤点"),
                 .clerk = QStringLiteral("考勤"),
                 .bills = {{"YKTD_FaKuanBillID", billId}, {"YKTD_FaKuanBillNo", billNo}}});

    TfrmRSKaoQinDaKa& form = form_;
    feedback.Then([&form, billId, billNo, who] {
        const QString billIdText = QString::number(billId);
        const QString billNoText = QString::number(billNo);
        const QString reportName = QStringLiteral("迟到罚款单");
        PrintBooked(form, who.empNo, reportName,
                    QStringLiteral("单据 ") + billIdText + QStringLiteral(" 单号 ") + billNoText,
                    [&] {
                        form.PrintFineSlip(billIdText, billNoText, who.dangAnId,
                                           QStringLiteral("12"), reportName);
                    });
    });
}

} // namespace movement

void TfrmRSKaoQinDaKa::ApplyLateFine(const QString& DangAnID, const QString& EmpNo,
                                     platform::TDateTime ClockTime, bool IsSpecialDay,
                                     int32_t SpecialFine, const QString& SpecialDescr) {
    const QString sysDate = core::Sysset->GetSysDate();
    // A business date or a key that cannot be read stops the fine before any work.
    platform::StrToDate(sysDate);
    TLateFine fine(*this, {.who = {DangAnID, core::KeyValue(DangAnID), EmpNo},
                           .arrival = ClockTime,
                           .specialDay = IsSpecialDay,
                           .specialFine = SpecialFine,
                           .specialDescr = SpecialDescr,
                           .sysDate = sysDate,
                           .payDay = sysDate});
    ScratchQuery query(this);
    TNumbers numbers;
    TFeedback feedback;
    std::vector<core::TSerialKey> keys;
    if (fine.Needs(query, keys, feedback)) {
        try {
            numbers.Draw(keys);
        } catch (const platform::Exception&) {
            // The counter has noted its failure; a fine is never booked without its bill.
            AddLog(QStringLiteral("错误:") + EmpNo +
                   QStringLiteral("  罚款单号未取到,罚款未执行!"));
            return;
        }
        UnderLock(numbers, feedback, [&] { fine.Book(query, numbers, feedback); });
    }
    feedback.Show(*this);
}

} // namespace terminal
