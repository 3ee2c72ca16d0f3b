// Clock-in, ticket-plan calls: inside an arrival window the late fine and the table-ticket
// purchase as the employee's plan says; at a normal departure the refund.

#include "terminal/rskaoqindaka_clockin_run.h"

#include "platform/convert.h"

namespace terminal::clockin {

namespace {

// ---- Statements of the ticket-plan calls ----
// clang-format off

const QString kTicketPlan = QStringLiteral(R"(Select DA.DA_KaoQinBiaoZhi,DA_YKT_Balance,DA_TicketBalance,DA_YaJin,GGTMP_GuanLianKaoQin,
 GGTMP_FaKuanFangShi,GGTMP_FirstTicketMoney,GGTMP_JiFeiFangShi,GGTMP_ShangBanKaoQinMaiTaiPiao,GGTMP_XiaBanKaoQinTuiTaiPiao
From RS_DangAn DA,GongGuanTicketMoneyPlan GGTMP
Where (DA.GGTMP_ID=GGTMP.GGTMP_ID) And (DA.DA_ID=:DA_ID))");

// clang-format on

} // namespace

// False when the late fine could not be decided for a database failure.
bool ClockInRun::ArrivalTicketCalls() {
    SetSql(kTicketPlan, {{"DA_ID", key_}});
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

} // namespace terminal::clockin
