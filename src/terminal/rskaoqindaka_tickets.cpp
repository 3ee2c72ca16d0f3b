// The day's table ticket: bought out of the one-card balance at arrival, refunded to it at
// a normal departure. Each movement is booked in the ticket ledger and the one-card ledger.

#include "core/modulepubs.h"
#include "core/sysset.h"
#include "core/ykt.h"
#include "foundation/safeobj.h"
#include "platform/db/db.h"
#include "terminal/rskaoqindaka.h"

namespace terminal {

using platform::TADOQuery;

namespace {

// ---- Statements of the purchase and the refund ----

const QString kBoughtToday =
    QStringLiteral("Select Count(GGD_DangAnID) HasRec  From GongGuanDetail Where (GGD_State=%1) "
                   "And (GGD_TheDate=%2) And (GGD_DangAnID=%3)");
const QString kInsertTicketRow = QStringLiteral(
    "insert into GongGuanDetail (GGD_DangAnID,GGD_TheDate,GGD_RegistDateTime,GGD_RegistClerk,"
    "GGD_Times,GGD_PayedMoney,GGD_TicketMoney,GGD_State,GGD_Balance,GGD_CancelFlag,GGD_PayBillNo,"
    "GGD_PayFolioID,GGD_Descript) values (:GGD_DangAnID,:GGD_TheDate,:GGD_RegistDateTime,"
    ":GGD_RegistClerk,:GGD_Times,:GGD_PayedMoney,:GGD_TicketMoney,:GGD_State,:GGD_Balance,"
    ":GGD_CancelFlag,:GGD_PayBillNo,:GGD_PayFolioID,:GGD_Descript)");
const QString kSetTicketBalance =
    QStringLiteral("Update RS_DangAn set DA_TicketBalance=%1 Where DA_ID=%2");
const QString kInsertPurchaseDebit = QStringLiteral(
    "Insert Into RS_YKT_Detail (YKTD_DangAnID,YKTD_Flag,YKTD_SysDate,YKTD_ZhangQi,YKTD_DateTime,"
    "YKTD_CRMoney,YKTD_DRMoney,  YKTD_Balance,YKTD_XiaoFeiFenLei,YKTD_XFBillID,YKTD_XFBillNo,"
    "YKTD_Descript,YKTD_Location,YKTD_ClerkName) Values  (:YKTD_DangAnID,:YKTD_Flag,"
    ":YKTD_SysDate,:YKTD_ZhangQi,:YKTD_DateTime,:YKTD_CRMoney,:YKTD_DRMoney,  :YKTD_Balance,"
    ":YKTD_XiaoFeiFenLei,:YKTD_XFBillID,:YKTD_XFBillNo,:YKTD_Descript,:YKTD_Location,"
    ":YKTD_ClerkName)");
const QString kStoreOneCardBalance =
    QStringLiteral("Update RS_DangAn Set DA_YKT_Balance=:DA_YKT_Balance Where DA_ID=%1");

const QString kRefundPlan = QStringLiteral(
    "Select DA_TicketBalance,GGTMP_JiFeiFangShi,GGTMP_FirstTicketMoney,"
    "GGTMP_XiaBanKaoQinTuiTaiPiao  From RS_DangAn DA INNER JOIN GongGuanTicketMoneyPlan GGTMP ON "
    "DA.GGTMP_ID=GGTMP.GGTMP_ID Where DA.DA_ID=%1");
const QString kPurchaseOfDay = QStringLiteral(
    "Select GGD_ID,GGD_PayBillNo From GongGuanDetail  Where (GGD_TheDate=%1) And (GGD_State=%2) "
    "And (GGD_DangAnID=%3)");
const QString kOtherMovementsOfDay = QStringLiteral(
    "Select Count(GGD_ID) HasRec From GongGuanDetail  Where (GGD_TheDate=%1) And (GGD_State=%2"
    "     Or GGD_State=%3) And (GGD_DangAnID=%4)");
const QString kClearTicketBalance =
    QStringLiteral("Update RS_DangAn Set DA_TicketBalance=0  Where DA_ID=%1");
const QString kInsertRefundCredit = QStringLiteral(
    "Insert Into RS_YKT_Detail (YKTD_DangAnID,YKTD_Flag,YKTD_SysDate,YKTD_ZhangQi,YKTD_DateTime,"
    "YKTD_CRMoney,YKTD_DRMoney,  YKTD_Balance,YKTD_XiaoFeiFenLei,YKTD_PayBillNo,YKTD_Descript,"
    "YKTD_Location,YKTD_ClerkName) Values  (:YKTD_DangAnID,:YKTD_Flag,:YKTD_SysDate,"
    ":YKTD_ZhangQi,:YKTD_DateTime,:YKTD_CRMoney,:YKTD_DRMoney,  :YKTD_Balance,"
    ":YKTD_XiaoFeiFenLei,:YKTD_PayBillNo,:YKTD_Descript,:YKTD_Location,:YKTD_ClerkName)");

void Reopen(TADOQuery& query, const QString& sql) {
    query.Close();
    query.SQL().Clear();
    query.SQL().Add(sql);
    query.Open();
}

// The shared command with a fresh parameter list for the next statement.
platform::TADOCommand& Command(const QString& sql) {
    platform::TADOCommand& cmd = *core::Sysset->acCmd;
    cmd.Parameters().Clear();
    cmd.SetCommandText(sql);
    return cmd;
}

platform::TParameter& Param(platform::TADOCommand& cmd, const char* name) {
    return cmd.Parameters().ParamByName(QString::fromLatin1(name));
}

// Minus an amount, wrapping as the 32-bit amounts of the ledgers do.
int32_t Negated(int32_t amount) {
    return static_cast<int32_t>(-static_cast<int64_t>(amount));
}

QString PeriodOf(const QString& sysDate) {
    return platform::FormatDateTime(QStringLiteral("yyyymm"), platform::StrToDate(sysDate));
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

void StoreOneCardBalance(const QString& id, double balance) {
    platform::TADOCommand& cmd = Command(kStoreOneCardBalance.arg(id));
    Param(cmd, "DA_YKT_Balance").SetAsFloat(balance);
    cmd.Execute();
}

} // namespace

void TfrmRSKaoQinDaKa::BuyTableTicket(const QString& DangAnID, const QString& EmpNo,
                                      int32_t Deposit, int32_t TicketMoney, const QString& SysDate,
                                      platform::TDateTime ClockTime) {
    // The key goes into SQL text unquoted: refuse anything but digits before any work.
    const QString id = platform::SqlInt(DangAnID);
    platform::TADOConnection& connection = *core::Sysset->acDaZuz;

    // Read before the tests, so the period's carry-forward row is written also when the
    // purchase is then refused.
    const double oneCard = core::GetYKTBalance(connection, SysDate, QString(), DangAnID, false);

    TADOQuery* query = nullptr;
    foundation::ISafeGuard guard;
    foundation::SafeGuard(new TADOQuery(this), query, guard);
    query->SetConnection(&connection);

    // A cancelled purchase of the day counts as bought too.
    Reopen(*query, kBoughtToday.arg(QStringLiteral("3"), platform::QuotedStr(SysDate), id));
    if (query->RecordCount() > 0 && query->FieldByName(QStringLiteral("HasRec")).AsInteger() > 0) {
        AddLog(QStringLiteral("提示:") + EmpNo + QStringLiteral("  今日台票已买!"));
        return;
    }

    // The deposit must stay on the card; equality passes.
    const double remaining = core::RoundCents(oneCard - TicketMoney);
    if (static_cast<double>(Deposit) > remaining) {
        ShowHintText(QStringLiteral("一卡通余额不够买台票!"));
        AddLog(QStringLiteral("错误:") + EmpNo + QStringLiteral("  一卡通余额不够买台票!"));
        return;
    }

    const int32_t payBillNo = core::GetAutoSerialNo(
        core::Sysset->GetSysDate() + QStringLiteral("_KouKuan_") + QStringLiteral("02"));
    const int32_t folioId = core::GetAutoSerialNo(QStringLiteral("GGD_TaiPiao_FolioID"));
    const QString period = PeriodOf(SysDate);

    InsertTicketRow(DangAnID, SysDate, ClockTime, TicketMoney, 3, TicketMoney, payBillNo, folioId,
                    QStringLiteral("台票充值"));
    AddLog(QStringLiteral("提示:") + EmpNo + QStringLiteral("  买台票执行成功!"));

    // The day's ticket replaces what was left, it is not added to it.
    Command(kSetTicketBalance.arg(QString::number(TicketMoney), id)).Execute();

    if (TicketMoney > 0) {
        platform::TADOCommand& cmd = Command(kInsertPurchaseDebit);
        Param(cmd, "YKTD_DangAnID").SetAsString(DangAnID);
        Param(cmd, "YKTD_Flag").SetAsString(QStringLiteral("D"));
        Param(cmd, "YKTD_SysDate").SetAsString(SysDate);
        Param(cmd, "YKTD_ZhangQi").SetAsString(period);
        Param(cmd, "YKTD_DateTime").SetAsDateTime(ClockTime);
        Param(cmd, "YKTD_CRMoney").SetAsInteger(0);
        Param(cmd, "YKTD_DRMoney").SetAsInteger(TicketMoney);
        Param(cmd, "YKTD_Balance").SetAsFloat(remaining);
        Param(cmd, "YKTD_XiaoFeiFenLei").SetAsString(QStringLiteral("02"));
        Param(cmd, "YKTD_XFBillID").SetAsInteger(folioId);
        Param(cmd, "YKTD_XFBillNo").SetAsInteger(payBillNo);
        Param(cmd, "YKTD_Descript").SetAsString(QStringLiteral("买台票"));
        Param(cmd, "YKTD_Location").SetAsString(QStringLiteral("考勤"));
        Param(cmd, "YKTD_ClerkName").SetAsString(core::Sysset->ClerkName);
        cmd.Execute();

        StoreOneCardBalance(id, remaining);
        AddLog(QStringLiteral("提示:") + EmpNo + QStringLiteral("  一卡通扣款成功!"));
    }

    if (core::Sysset->PrintTicketAfterTopUp)
        PrintTicketSlip(DangAnID, QString::number(payBillNo), QString::number(folioId),
                        QStringLiteral("台票充值单"));
}

void TfrmRSKaoQinDaKa::RefundTableTicket(const QString& DangAnID, const QString& EmpNo,
                                         const QString& SysDate, platform::TDateTime ClockTime) {
    const QString id = platform::SqlInt(DangAnID);
    platform::TADOConnection& connection = *core::Sysset->acDaZuz;
    const QString quotedDay = platform::QuotedStr(SysDate);

    TADOQuery* query = nullptr;
    foundation::ISafeGuard guard;
    foundation::SafeGuard(new TADOQuery(this), query, guard);
    query->SetConnection(&connection);

    Reopen(*query, kRefundPlan.arg(id));
    if (query->RecordCount() <= 0)
        return;
    if (query->FieldByName(QStringLiteral("GGTMP_JiFeiFangShi")).AsInteger() != 2)
        return;
    if (static_cast<uint8_t>(
            query->FieldByName(QStringLiteral("GGTMP_XiaBanKaoQinTuiTaiPiao")).AsInteger()) == 0)
        return;
    // The plan's amount now, not the purchase row's.
    const int32_t ticketMoney =
        query->FieldByName(QStringLiteral("GGTMP_FirstTicketMoney")).AsInteger();
    const int32_t ticketBalance =
        query->FieldByName(QStringLiteral("DA_TicketBalance")).AsInteger();

    bool refund = false;
    int32_t payBillNo = 0;
    auto lookUpPurchase = [&] {
        Reopen(*query, kPurchaseOfDay.arg(quotedDay, QStringLiteral("3"), id));
        refund = query->RecordCount() > 0;
        if (refund)
            payBillNo = query->FieldByName(QStringLiteral("GGD_PayBillNo")).AsInteger();
    };
    if (ticketMoney == 0) {
        lookUpPurchase();
        // Movements of the wider system on the day block the refund of a free ticket.
        Reopen(*query,
               kOtherMovementsOfDay.arg(quotedDay, QStringLiteral("1"), QStringLiteral("2"), id));
        if (query->RecordCount() > 0 &&
            query->FieldByName(QStringLiteral("HasRec")).AsInteger() > 0)
            refund = false;
    } else if (ticketBalance >= ticketMoney) {
        lookUpPurchase();
    }
    if (!refund)
        return;

    const int32_t folioId = core::GetAutoSerialNo(QStringLiteral("GGD_PayFolioID"));
    InsertTicketRow(DangAnID, SysDate, ClockTime, Negated(ticketMoney), -1, 0, payBillNo, folioId,
                    QStringLiteral("退台票"));
    AddLog(QStringLiteral("提示:") + EmpNo + QStringLiteral("  退台票成功....."));

    Command(kClearTicketBalance.arg(id)).Execute();

    const QString period = PeriodOf(SysDate);
    const int32_t oneCardBillNo = core::GetAutoSerialNo(QStringLiteral("YKTD_PayBillNo"));
    const double oneCard = core::RoundCents(
        core::GetYKTBalance(connection, SysDate, QString(), DangAnID, false) + ticketMoney);

    platform::TADOCommand& cmd = Command(kInsertRefundCredit);
    Param(cmd, "YKTD_DangAnID").SetAsString(DangAnID);
    Param(cmd, "YKTD_Flag").SetAsString(QStringLiteral("D"));
    Param(cmd, "YKTD_SysDate").SetAsString(SysDate);
    Param(cmd, "YKTD_ZhangQi").SetAsString(period);
    Param(cmd, "YKTD_DateTime").SetAsDateTime(ClockTime);
    Param(cmd, "YKTD_CRMoney").SetAsInteger(0);
    Param(cmd, "YKTD_DRMoney").SetAsInteger(Negated(ticketMoney));
    Param(cmd, "YKTD_Balance").SetAsFloat(oneCard);
    Param(cmd, "YKTD_XiaoFeiFenLei").SetAsString(QStringLiteral("02"));
    Param(cmd, "YKTD_PayBillNo").SetAsInteger(oneCardBillNo);
    Param(cmd, "YKTD_Descript").SetAsString(QStringLiteral("退台票"));
    Param(cmd, "YKTD_Location").SetAsString(QStringLiteral("台票"));
    Param(cmd, "YKTD_ClerkName").SetAsString(core::Sysset->ClerkName);
    cmd.Execute();
    AddLog(QStringLiteral("提示:") + EmpNo + QStringLiteral("  台票费已返回一卡通....."));

    StoreOneCardBalance(id, oneCard);

    // Every refund prints its slip, whatever the purchase's slip setting.
    PrintTicketSlip(DangAnID, QString::number(payBillNo), QString::number(folioId),
                    QStringLiteral("退台票单"));
}

} // namespace terminal
