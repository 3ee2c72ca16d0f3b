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

#include <utility>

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
    core::SetCommand(*core::Sysset->acCmd, kInsertTicketRow,
                     {{"GGD_DangAnID", dangAnId},
                      {"GGD_TheDate", sysDate},
                      {"GGD_RegistDateTime", core::DateTimeValue(clockTime)},
                      {"GGD_RegistClerk", core::Sysset->ClerkName},
                      {"GGD_Times", 0},
                      {"GGD_PayedMoney", payedMoney},
                      {"GGD_TicketMoney", 0},
                      {"GGD_State", state},
                      {"GGD_Balance", balance},
                      {"GGD_CancelFlag", 0},
                      {"GGD_PayBillNo", payBillNo},
                      {"GGD_PayFolioID", folioId},
                      {"GGD_Descript", descript}})
        .Execute();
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

// The business date, read afresh: a date that cannot be read is no key, and nothing is
// booked.
QString BusinessDate() {
    const QString date = core::Sysset->GetSysDate();
    if (date.isEmpty())
        throw platform::EConvertError(QStringLiteral("No business date for the ticket's bills"));
    return date;
}

const QString kBoughtAlready = QStringLiteral("  今日台票已买!");

} // namespace

namespace movement {

// ---- Purchase ----

TPurchase::TPurchase(TfrmRSKaoQinDaKa& form, Call call) : form_(form), call_(std::move(call)) {}

std::vector<core::TSerialKey> TPurchase::Keys() const {
    return {{call_.businessDate + QStringLiteral("_KouKuan_") + QStringLiteral("02"), QString()},
            {QStringLiteral("GGD_TaiPiao_FolioID"), QString()}};
}

// The deposit must stay on the card; equality passes.
bool TPurchase::CoversDeposit(double oneCardBalance) const {
    return static_cast<double>(call_.deposit) <=
           core::RoundCents(oneCardBalance - call_.ticketMoney);
}

bool TPurchase::Needs(const ScratchQuery& query, std::vector<core::TSerialKey>& keys, TFeedback&) {
    const TEmployee& who = call_.who;
    query.Reopen(kBoughtToday, {{"SysDate", call_.ticketDay}, {"DangAnID", who.key}});
    if (query.FirstInt("HasRec") <= 0 &&
        CoversDeposit(core::PeekYKTBalance(MainConnection(), call_.ticketDay, QString(),
                                           who.dangAnId, false)))
        AddKeys(keys, Keys());
    // The one-card balance is read under the lock in any case: it may open the period.
    return true;
}

void TPurchase::Book(const ScratchQuery& query, const TNumbers& numbers, TFeedback& feedback) {
    const TEmployee& who = call_.who;
    platform::TADOConnection& connection = MainConnection();
    // Read before the tests, so the period's carry-forward row is written also when the
    // purchase is then refused.
    const double balance =
        core::GetYKTBalance(connection, call_.ticketDay, QString(), who.dangAnId, false);
    // Another station may have sold the ticket, or spent the card, since the first look.
    query.Reopen(kBoughtTodayLocked.For(connection),
                 {{"SysDate", call_.ticketDay}, {"DangAnID", who.key}});
    if (query.FirstInt("HasRec") > 0) {
        feedback.Log(Note(who.empNo, kBoughtAlready));
        return;
    }
    if (!CoversDeposit(balance)) {
        feedback.Hint(QStringLiteral("一卡通余额不够买台票!"));
        feedback.Log(QStringLiteral("错误:") + who.empNo +
                     QStringLiteral("  一卡通余额不够买台票!"));
        return;
    }
    numbers.Require(Keys());
    const int32_t payBillNo = numbers.Of(Keys()[0]);
    const int32_t folioId = numbers.Of(Keys()[1]);
    const int32_t money = call_.ticketMoney;

    InsertTicketRow(who.dangAnId, call_.ticketDay, call_.clockTime, money, kPurchaseState, money,
                    payBillNo, folioId, QStringLiteral("台票充值"));
    // The day's ticket replaces what was left, it is not added to it.
    core::SetCommand(*core::Sysset->acCmd, kSetTicketBalance,
                     {{"DA_TicketBalance", money}, {"DA_ID", who.key}})
        .Execute();
    if (money > 0)
        BookOneCard(kInsertPurchaseDebit, who.dangAnId, who.key,
                    {.sysDate = call_.ticketDay,
                     .period = PeriodOf(call_.ticketDay),
                     .clockTime = call_.clockTime,
                     .debit = money,
                     .balance = core::RoundCents(balance - money),
                     .kind = kTicketKind,
                     .descript = QStringLiteral("买台票"),
                     .location = QStringLiteral("考勤"),
                     .clerk = core::Sysset->ClerkName,
                     .bills = {{"YKTD_XFBillID", folioId}, {"YKTD_XFBillNo", payBillNo}}});

    feedback.Log(Note(who.empNo, QStringLiteral("  买台票执行成功!")));
    if (money > 0)
        feedback.Log(Note(who.empNo, QStringLiteral("  一卡通扣款成功!")));
    if (core::Sysset->PrintTicketAfterTopUp) {
        TfrmRSKaoQinDaKa& form = form_;
        feedback.Then([&form, who, payBillNo, folioId] {
            PrintTicket(form, who.dangAnId, who.empNo, payBillNo, folioId,
                        QStringLiteral("台票充值单"));
        });
    }
}

// ---- Refund ----

TRefund::TRefund(TfrmRSKaoQinDaKa& form, Call call) : form_(form), call_(std::move(call)) {}

std::vector<core::TSerialKey> TRefund::Keys() {
    return {{QStringLiteral("GGD_PayFolioID"), QString()},
            {QStringLiteral("YKTD_PayBillNo"), QString()}};
}

std::optional<int32_t> TRefund::PlanMoney(const ScratchQuery& query, TFeedback& feedback) const {
    query.Reopen(kRefundPlan, {{"DA_ID", call_.who.key}});
    if (query->RecordCount() <= 0)
        return std::nullopt;
    if (query.FirstInt("GGTMP_JiFeiFangShi") != 2)
        return std::nullopt;
    if (static_cast<uint8_t>(query.FirstInt("GGTMP_XiaBanKaoQinTuiTaiPiao")) == 0)
        return std::nullopt;
    // The refund gives back what the purchase took, not the plan's amount now; a plan of a
    // negative amount is a fault of the plan, not a ticket to refund.
    const int32_t money = query.FirstInt("GGTMP_FirstTicketMoney");
    if (money < 0) {
        feedback.Log(QStringLiteral("错误:") + call_.who.empNo +
                     QStringLiteral("  台票方案金额为负,不退台票!"));
        return std::nullopt;
    }
    return money;
}

bool TRefund::Needs(const ScratchQuery& query, std::vector<core::TSerialKey>& keys,
                    TFeedback& feedback) {
    if (!PlanMoney(query, feedback))
        return false;
    if (!call_.purchaseOfThisRun &&
        !RefundablePurchase(query, kPurchaseToRefund, call_.ticketDay, call_.who.key).found)
        return false;
    AddKeys(keys, Keys());
    return true;
}

void TRefund::Book(const ScratchQuery& query, const TNumbers& numbers, TFeedback& feedback) {
    const TEmployee& who = call_.who;
    platform::TADOConnection& connection = MainConnection();
    TFeedback notes; // the plan's note was given at the first look
    if (!PlanMoney(query, notes))
        return;
    // Another station's departure may have refunded it since the first look.
    const Purchase purchase = RefundablePurchase(query, kPurchaseToRefundLocked.For(connection),
                                                 call_.ticketDay, who.key);
    if (!purchase.found)
        return;
    numbers.Require(Keys());
    const int32_t folioId = numbers.Of(Keys()[0]);
    const int32_t oneCardBillNo = numbers.Of(Keys()[1]);

    InsertTicketRow(who.dangAnId, call_.ticketDay, call_.clockTime, Negated(purchase.money),
                    kRefundState, 0, purchase.payBillNo, folioId, QStringLiteral("退台票"));
    core::SetCommand(*core::Sysset->acCmd, kClearTicketBalance, {{"DA_ID", who.key}}).Execute();

    // The money goes back into the period open now: the ticket day's period may have been
    // carried forward since, and a row booked there would reach no later balance.
    const double oneCard = core::RoundCents(
        core::GetYKTBalance(connection, call_.businessDate, QString(), who.dangAnId, false) +
        purchase.money);
    BookOneCard(kInsertRefundCredit, who.dangAnId, who.key,
                {.sysDate = call_.ticketDay,
                 .period = PeriodOf(call_.businessDate),
                 .clockTime = call_.clockTime,
                 .debit = Negated(purchase.money),
                 .balance = oneCard,
                 .kind = kTicketKind,
                 .descript = QStringLiteral("退台票"),
                 .location = QStringLiteral("台票"),
                 .clerk = core::Sysset->ClerkName,
                 .bills = {{"YKTD_PayBillNo", oneCardBillNo}}});

    feedback.Log(Note(who.empNo, QStringLiteral("  退台票成功.....")));
    feedback.Log(Note(who.empNo, QStringLiteral("  台票费已返回一卡通.....")));
    // Every refund prints its slip, whatever the purchase's slip setting.
    TfrmRSKaoQinDaKa& form = form_;
    const int32_t payBillNo = purchase.payBillNo;
    feedback.Then([&form, who, payBillNo, folioId] {
        PrintTicket(form, who.dangAnId, who.empNo, payBillNo, folioId, QStringLiteral("退台票单"));
    });
}

} // namespace movement

void TfrmRSKaoQinDaKa::BuyTableTicket(const QString& DangAnID, const QString& EmpNo,
                                      int32_t Deposit, int32_t TicketMoney, const QString& SysDate,
                                      platform::TDateTime ClockTime) {
    // A key that is no number is refused before any work.
    TEmployee who{DangAnID, core::KeyValue(DangAnID), EmpNo};
    TPurchase purchase(*this, {.who = who,
                               .deposit = Deposit,
                               .ticketMoney = TicketMoney,
                               .ticketDay = SysDate,
                               .businessDate = BusinessDate(),
                               .clockTime = ClockTime});
    RunAlone(*this, purchase);
}

void TfrmRSKaoQinDaKa::RefundTableTicket(const QString& DangAnID, const QString& EmpNo,
                                         const QString& SysDate, platform::TDateTime ClockTime) {
    TEmployee who{DangAnID, core::KeyValue(DangAnID), EmpNo};
    TRefund refund(
        *this,
        {.who = who, .ticketDay = SysDate, .businessDate = BusinessDate(), .clockTime = ClockTime});
    RunAlone(*this, refund);
}

} // namespace terminal
