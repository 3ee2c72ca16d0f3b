// The day's table ticket: bought out of the one-card balance at arrival, refunded to it at
// a normal departure. Each movement is booked in the ticket ledger and the one-card ledger,
// in one transaction with the cached balances it changes.

#include "core/modulepubs.h"
#include "core/statement.h"
#include "core/sysset.h"
#include "core/ykt.h"
#include "platform/db/db.h"
#include "platform/db/transaction.h"
#include "terminal/movement.h"
#include "terminal/rskaoqindaka.h"

namespace terminal {

using platform::DialectSql;
using namespace movement;

namespace {

// ---- Statements of the purchase and the refund ----
// clang-format off

// The day's purchase (state 3); :SysDate the ticket day, :DangAnID the employee. A
// cancelled purchase counts.
const QString kBoughtToday = QStringLiteral(R"(Select Count(GGD_DangAnID) HasRec
From GongGuanDetail
Where (GGD_State=3) And (GGD_TheDate=:SysDate) And (GGD_DangAnID=:DangAnID))");
const DialectSql kBoughtTodayLocked{QStringLiteral(R"(Select Count(GGD_DangAnID) HasRec
From GongGuanDetail with (UPDLOCK, HOLDLOCK)
Where (GGD_State=3) And (GGD_TheDate=:SysDate) And (GGD_DangAnID=:DangAnID))"),
    kBoughtToday};

const QString kInsertTicketRow = QStringLiteral(R"(insert into GongGuanDetail
(GGD_DangAnID,GGD_TheDate,GGD_RegistDateTime,GGD_RegistClerk,GGD_Times,GGD_PayedMoney,GGD_TicketMoney,
 GGD_State,GGD_Balance,GGD_CancelFlag,GGD_PayBillNo,GGD_PayFolioID,GGD_Descript)
values (:GGD_DangAnID,:GGD_TheDate,:GGD_RegistDateTime,:GGD_RegistClerk,:GGD_Times,:GGD_PayedMoney,:GGD_TicketMoney,
 :GGD_State,:GGD_Balance,:GGD_CancelFlag,:GGD_PayBillNo,:GGD_PayFolioID,:GGD_Descript))");

const QString kSetTicketBalance = QStringLiteral(R"(Update RS_DangAn
set DA_TicketBalance=:DA_TicketBalance
Where DA_ID=:DA_ID)");

// The one-card row of a purchase (%1 = YKTD_XFBillID,YKTD_XFBillNo) or of a refund
// (%1 = YKTD_PayBillNo); %2 the same names as parameters.
const QString kInsertPurchaseDebit = QStringLiteral(R"(Insert Into RS_YKT_Detail
(YKTD_DangAnID,YKTD_Flag,YKTD_SysDate,YKTD_ZhangQi,YKTD_DateTime,YKTD_CRMoney,YKTD_DRMoney,
 YKTD_Balance,YKTD_XiaoFeiFenLei,YKTD_XFBillID,YKTD_XFBillNo,YKTD_Descript,YKTD_Location,YKTD_ClerkName)
Values (:YKTD_DangAnID,:YKTD_Flag,:YKTD_SysDate,:YKTD_ZhangQi,:YKTD_DateTime,:YKTD_CRMoney,:YKTD_DRMoney,
 :YKTD_Balance,:YKTD_XiaoFeiFenLei,:YKTD_XFBillID,:YKTD_XFBillNo,:YKTD_Descript,:YKTD_Location,:YKTD_ClerkName))");
const QString kInsertRefundCredit = QStringLiteral(R"(Insert Into RS_YKT_Detail
(YKTD_DangAnID,YKTD_Flag,YKTD_SysDate,YKTD_ZhangQi,YKTD_DateTime,YKTD_CRMoney,YKTD_DRMoney,
 YKTD_Balance,YKTD_XiaoFeiFenLei,YKTD_PayBillNo,YKTD_Descript,YKTD_Location,YKTD_ClerkName)
Values (:YKTD_DangAnID,:YKTD_Flag,:YKTD_SysDate,:YKTD_ZhangQi,:YKTD_DateTime,:YKTD_CRMoney,:YKTD_DRMoney,
 :YKTD_Balance,:YKTD_XiaoFeiFenLei,:YKTD_PayBillNo,:YKTD_Descript,:YKTD_Location,:YKTD_ClerkName))");

const QString kRefundPlan = QStringLiteral(R"(Select DA_TicketBalance,GGTMP_JiFeiFangShi,GGTMP_FirstTicketMoney,GGTMP_XiaBanKaoQinTuiTaiPiao
From RS_DangAn DA INNER JOIN GongGuanTicketMoneyPlan GGTMP ON DA.GGTMP_ID=GGTMP.GGTMP_ID
Where DA.DA_ID=:DA_ID)");

// The ticket day's purchase (state 3) that is still to be refunded (:SysDate the ticket
// day, :DangAnID the employee): not cancelled, and no refund row (state -1) of that day
// carries its pay bill number. A purchase is refunded once, whatever the cached ticket
// balance says.
const QString kPurchaseToRefund = QStringLiteral(R"(Select GGD_ID,GGD_PayBillNo,GGD_PayedMoney
From GongGuanDetail P
Where (P.GGD_TheDate=:SysDate) And (P.GGD_State=3) And (P.GGD_DangAnID=:DangAnID) And (P.GGD_CancelFlag=0)
 And Not Exists (Select GGD_ID From GongGuanDetail R
                 Where (R.GGD_TheDate=P.GGD_TheDate) And (R.GGD_State=-1)
                   And (R.GGD_DangAnID=P.GGD_DangAnID)
                   And (R.GGD_PayBillNo=P.GGD_PayBillNo
                        Or (R.GGD_PayBillNo Is Null And P.GGD_PayBillNo Is Null)))
Order By P.GGD_ID)");
const DialectSql kPurchaseToRefundLocked{QStringLiteral(R"(Select GGD_ID,GGD_PayBillNo,GGD_PayedMoney
From GongGuanDetail P with (UPDLOCK, HOLDLOCK)
Where (P.GGD_TheDate=:SysDate) And (P.GGD_State=3) And (P.GGD_DangAnID=:DangAnID) And (P.GGD_CancelFlag=0)
 And Not Exists (Select GGD_ID From GongGuanDetail R with (UPDLOCK, HOLDLOCK)
                 Where (R.GGD_TheDate=P.GGD_TheDate) And (R.GGD_State=-1)
                   And (R.GGD_DangAnID=P.GGD_DangAnID)
                   And (R.GGD_PayBillNo=P.GGD_PayBillNo
                        Or (R.GGD_PayBillNo Is Null And P.GGD_PayBillNo Is Null)))
Order By P.GGD_ID)"),
    kPurchaseToRefund};

// Movements of the wider system (states 1 and 2) on the ticket day.
const QString kOtherMovementsOfDay = QStringLiteral(R"(Select Count(GGD_ID) HasRec
From GongGuanDetail
Where (GGD_TheDate=:SysDate) And (GGD_State=1 Or GGD_State=2) And (GGD_DangAnID=:DangAnID))");

const QString kClearTicketBalance = QStringLiteral(R"(Update RS_DangAn
Set DA_TicketBalance=0
Where DA_ID=:DA_ID)");

// clang-format on

// The one-card ledger's kind of a ticket's money.
const QString kTicketKind = QStringLiteral("02");

// Minus an amount, wrapping as the 32-bit amounts of the ledgers do.
int32_t Negated(int32_t amount) {
    return static_cast<int32_t>(-static_cast<int64_t>(amount));
}

// One row of the ticket ledger, purchase or refund alike.
void InsertTicketRow(const QString& dangAnId, const QString& sysDate, platform::TDateTime clockTime,
                     int32_t payedMoney, int32_t state, double balance, int32_t payBillNo,
                     int32_t folioId, const QString& descript) {
    platform::TADOCommand& cmd = Command(kInsertTicketRow);
    Param(cmd, "GGD_DangAnID").SetAsString(dangAnId);
    Param(cmd, "GGD_TheDate").SetAsString(sysDate);
    Param(cmd, "GGD_RegistDateTime").SetAsDateTime(clockTime);
    Param(cmd, "GGD_RegistClerk").SetAsString(core::Sysset->ClerkName);
    Param(cmd, "GGD_Times").SetAsInteger(0);
    Param(cmd, "GGD_PayedMoney").SetAsInteger(payedMoney);
    Param(cmd, "GGD_TicketMoney").SetAsInteger(0);
    Param(cmd, "GGD_State").SetAsInteger(state);
    Param(cmd, "GGD_Balance").SetAsFloat(balance);
    Param(cmd, "GGD_CancelFlag").SetAsInteger(0);
    Param(cmd, "GGD_PayBillNo").SetAsInteger(payBillNo);
    Param(cmd, "GGD_PayFolioID").SetAsInteger(folioId);
    Param(cmd, "GGD_Descript").SetAsString(descript);
    cmd.Execute();
}

// The slip of a purchase or a refund, which names the pay bill and the folio.
void PrintTicket(TfrmRSKaoQinDaKa& form, const QString& dangAnId, const QString& empNo,
                 int32_t payBillNo, int32_t folioId, const QString& reportName) {
    const QString bill = QString::number(payBillNo);
    const QString folio = QString::number(folioId);
    PrintBooked(form, empNo, reportName,
                QStringLiteral("单号 ") + bill + QStringLiteral(" 流水号 ") + folio,
                [&] { form.PrintTicketSlip(dangAnId, bill, folio, reportName); });
}

// What a refund needs to know of the ticket day's purchase.
struct Purchase {
    bool found = false;
    int32_t payBillNo = 0;
    int32_t money = 0;
};

// The purchase still to refund and whether this departure refunds it: a paid ticket while
// the ticket balance still holds its money, a free one while the wider system booked no
// movement in state 1 or 2 that day.
Purchase RefundablePurchase(const ScratchQuery& query, const QString& purchaseSql,
                            const QString& sysDate, const QVariant& key) {
    const core::BoundValues dayKey = {{"SysDate", sysDate}, {"DangAnID", key}};
    Purchase purchase;
    query.Reopen(purchaseSql, dayKey);
    if (query->RecordCount() <= 0)
        return purchase;
    purchase.payBillNo = query.FirstInt("GGD_PayBillNo");
    purchase.money = query.FirstInt("GGD_PayedMoney");
    if (purchase.money > 0) {
        purchase.found = TicketBalanceOf(query, key) >= purchase.money;
    } else if (purchase.money == 0) {
        query.Reopen(kOtherMovementsOfDay, dayKey);
        purchase.found = query.FirstInt("HasRec") <= 0;
    }
    // A purchase row of a negative amount is no ticket: refunding it would charge the card.
    return purchase;
}

} // namespace

void TfrmRSKaoQinDaKa::BuyTableTicket(const QString& DangAnID, const QString& EmpNo,
                                      int32_t Deposit, int32_t TicketMoney, const QString& SysDate,
                                      platform::TDateTime ClockTime) {
    // A key that is no number is refused before any work.
    const QVariant key = core::KeyValue(DangAnID);
    const core::BoundValues dayKey = {{"SysDate", SysDate}, {"DangAnID", key}};
    platform::TADOConnection& connection = MainConnection();

    // Read before the tests, so the period's carry-forward row is written also when the
    // purchase is then refused.
    const double oneCard = core::GetYKTBalance(connection, SysDate, QString(), DangAnID, false);

    ScratchQuery query(this);
    query.Reopen(kBoughtToday, dayKey);
    if (query.FirstInt("HasRec") > 0) {
        AddLog(Note(EmpNo, QStringLiteral("  今日台票已买!")));
        return;
    }

    // The deposit must stay on the card; equality passes.
    auto coversDeposit = [&](double balance) {
        return static_cast<double>(Deposit) <= core::RoundCents(balance - TicketMoney);
    };
    auto refuseForDeposit = [&] {
        ShowHintText(QStringLiteral("一卡通余额不够买台票!"));
        AddLog(QStringLiteral("错误:") + EmpNo + QStringLiteral("  一卡通余额不够买台票!"));
    };
    if (!coversDeposit(oneCard)) {
        refuseForDeposit();
        return;
    }

    // The pay bill's counter is the business date's, read afresh: a date that cannot be read
    // is no key, and nothing is booked.
    const QString businessDate = core::Sysset->GetSysDate();
    if (businessDate.isEmpty())
        throw platform::EConvertError(QStringLiteral("No business date for the ticket's pay bill"));
    // Numbers are drawn before the booking's lock is taken, both in one commit; a refused
    // booking leaves a gap.
    const std::vector<int32_t> numbers =
        core::GetAutoSerialNos({businessDate + QStringLiteral("_KouKuan_") + QStringLiteral("02"),
                                QStringLiteral("GGD_TaiPiao_FolioID")});
    const int32_t payBillNo = numbers[0];
    const int32_t folioId = numbers[1];
    const QString period = PeriodOf(SysDate);

    {
        platform::TWriteTransaction booking(connection);
        // Another station may have sold the ticket, or spent the card, since the first look.
        query.Reopen(kBoughtTodayLocked.For(connection), dayKey);
        if (query.FirstInt("HasRec") > 0) {
            booking.Commit();
            AddLog(Note(EmpNo, QStringLiteral("  今日台票已买!")));
            return;
        }
        const double balance = core::GetYKTBalance(connection, SysDate, QString(), DangAnID, false);
        if (!coversDeposit(balance)) {
            booking.Commit();
            refuseForDeposit();
            return;
        }
        const double remaining = core::RoundCents(balance - TicketMoney);

        InsertTicketRow(DangAnID, SysDate, ClockTime, TicketMoney, 3, TicketMoney, payBillNo,
                        folioId, QStringLiteral("台票充值"));
        // The day's ticket replaces what was left, it is not added to it.
        core::SetCommand(*core::Sysset->acCmd, kSetTicketBalance,
                         {{"DA_TicketBalance", TicketMoney}, {"DA_ID", key}})
            .Execute();
        if (TicketMoney > 0)
            BookOneCard(kInsertPurchaseDebit, DangAnID, key,
                        {.sysDate = SysDate,
                         .period = period,
                         .clockTime = ClockTime,
                         .debit = TicketMoney,
                         .balance = remaining,
                         .kind = kTicketKind,
                         .descript = QStringLiteral("买台票"),
                         .location = QStringLiteral("考勤"),
                         .clerk = core::Sysset->ClerkName,
                         .bills = {{"YKTD_XFBillID", folioId}, {"YKTD_XFBillNo", payBillNo}}});
        booking.Commit();
    }
    AddLog(Note(EmpNo, QStringLiteral("  买台票执行成功!")));
    if (TicketMoney > 0)
        AddLog(Note(EmpNo, QStringLiteral("  一卡通扣款成功!")));

    if (core::Sysset->PrintTicketAfterTopUp)
        PrintTicket(*this, DangAnID, EmpNo, payBillNo, folioId, QStringLiteral("台票充值单"));
}

void TfrmRSKaoQinDaKa::RefundTableTicket(const QString& DangAnID, const QString& EmpNo,
                                         const QString& SysDate, platform::TDateTime ClockTime) {
    const QVariant key = core::KeyValue(DangAnID);
    platform::TADOConnection& connection = MainConnection();

    ScratchQuery query(this);
    query.Reopen(kRefundPlan, {{"DA_ID", key}});
    if (query->RecordCount() <= 0)
        return;
    if (query.FirstInt("GGTMP_JiFeiFangShi") != 2)
        return;
    if (static_cast<uint8_t>(query.FirstInt("GGTMP_XiaBanKaoQinTuiTaiPiao")) == 0)
        return;
    // The refund gives back what the purchase took, not the plan's amount now; a plan of a
    // negative amount is a fault of the plan, not a ticket to refund.
    if (query.FirstInt("GGTMP_FirstTicketMoney") < 0) {
        AddLog(QStringLiteral("错误:") + EmpNo + QStringLiteral("  台票方案金额为负,不退台票!"));
        return;
    }

    if (!RefundablePurchase(query, kPurchaseToRefund, SysDate, key).found)
        return;

    // The money goes back into the period open now: the ticket day's period may have been
    // carried forward since, and a row booked there would reach no later balance.
    const QString businessDate = core::Sysset->GetSysDate();
    const QString period = PeriodOf(businessDate);
    core::GetYKTBalance(connection, businessDate, QString(), DangAnID, false);

    // Numbers are drawn before the booking's lock is taken, both in one commit; a refused
    // booking leaves a gap.
    const std::vector<int32_t> numbers = core::GetAutoSerialNos(
        {QStringLiteral("GGD_PayFolioID"), QStringLiteral("YKTD_PayBillNo")});
    const int32_t folioId = numbers[0];
    const int32_t oneCardBillNo = numbers[1];

    Purchase purchase;
    {
        platform::TWriteTransaction booking(connection);
        // Another station's departure may have refunded it since the first look.
        purchase = RefundablePurchase(query, kPurchaseToRefundLocked.For(connection), SysDate, key);
        if (!purchase.found) {
            booking.Commit();
            return;
        }
        InsertTicketRow(DangAnID, SysDate, ClockTime, Negated(purchase.money), -1, 0,
                        purchase.payBillNo, folioId, QStringLiteral("退台票"));
        core::SetCommand(*core::Sysset->acCmd, kClearTicketBalance, {{"DA_ID", key}}).Execute();

        const double oneCard = core::RoundCents(
            core::GetYKTBalance(connection, businessDate, QString(), DangAnID, false) +
            purchase.money);
        BookOneCard(kInsertRefundCredit, DangAnID, key,
                    {.sysDate = SysDate,
                     .period = period,
                     .clockTime = ClockTime,
                     .debit = Negated(purchase.money),
                     .balance = oneCard,
                     .kind = kTicketKind,
                     .descript = QStringLiteral("退台票"),
                     .location = QStringLiteral("台票"),
                     .clerk = core::Sysset->ClerkName,
                     .bills = {{"YKTD_PayBillNo", oneCardBillNo}}});
        booking.Commit();
    }
    AddLog(Note(EmpNo, QStringLiteral("  退台票成功.....")));
    AddLog(Note(EmpNo, QStringLiteral("  台票费已返回一卡通.....")));

    // Every refund prints its slip, whatever the purchase's slip setting.
    PrintTicket(*this, DangAnID, EmpNo, purchase.payBillNo, folioId, QStringLiteral("退台票单"));
}

} // namespace terminal
