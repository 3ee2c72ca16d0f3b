// Clock-in, ticket-plan calls: inside an arrival window the late fine and the table-ticket
// purchase as the employee's plan says; at a normal departure the refund. Before the lock,
// a first look at the same rows tells which counter numbers these will take.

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

std::optional<ClockInRun::TicketPlan> ClockInRun::ReadTicketPlan() {
    Open(kTicketPlan, {{"DA_ID", key_}});
    if (q_->RecordCount() == 0)
        return std::nullopt;
    auto integer = [this](const char* column) {
        return q_->FieldByName(QString::fromLatin1(column)).AsInteger();
    };
    TicketPlan plan;
    plan.fines = integer("GGTMP_FaKuanFangShi") == 1;
    plan.buys = integer("GGTMP_JiFeiFangShi") == 2 && integer("GGTMP_FirstTicketMoney") >= 0 &&
                platform::LowUInt8(integer("GGTMP_ShangBanKaoQinMaiTaiPiao")) != 0;
    plan.refunds = integer("GGTMP_JiFeiFangShi") == 2 &&
                   platform::LowUInt8(integer("GGTMP_XiaBanKaoQinTuiTaiPiao")) != 0;
    plan.deposit = integer("DA_YaJin");
    plan.ticketMoney = integer("GGTMP_FirstTicketMoney");
    return plan;
}

movement::TLateFine::Call ClockInRun::FineCall(const RowFacts& row, const ArrivalStep& step) const {
    return {.who = Employee(),
            .arrival = step.moneyArrival,
            .specialDay = specialDay_,
            // An arrival on time is fined nothing, whatever the special day says.
            .specialFine = step.onTime ? 0 : specialFine_,
            .specialDescr = specialDescr_,
            .sysDate = sysDate_,
            .payDay = row.day};
}

movement::TPurchase::Call ClockInRun::PurchaseCall(const TicketPlan& plan,
                                                   const QString& ticketDay) const {
    return {.who = Employee(),
            .deposit = plan.deposit,
            .ticketMoney = plan.ticketMoney,
            .ticketDay = ticketDay,
            .businessDate = sysDate_,
            .clockTime = clockTime_};
}

movement::TRefund::Call ClockInRun::RefundCall(const QString& ticketDay, TDateTime when,
                                               bool purchaseOfThisRun) const {
    return {.who = Employee(),
            .ticketDay = ticketDay,
            .businessDate = sysDate_,
            .clockTime = when,
            .purchaseOfThisRun = purchaseOfThisRun};
}

std::vector<core::TSerialKey> ClockInRun::NumbersToDraw() {
    std::vector<core::TSerialKey> keys;
    const std::optional<TicketPlan> plan = ReadTicketPlan();
    if (!plan)
        return keys;
    // Only the fine of the one-card ledger, the purchase and the refund take numbers; a
    // movement a test observes in its place takes none.
    const bool fine = plan->fines && core::Sysset->ModelTicketMode != 0 && !w_.OnClockInLateFine;
    const bool buy = plan->buys && !w_.OnClockInBuyTicket;
    const bool refund = plan->refunds && !w_.OnClockInRefundTicket;
    if (!fine && !buy && !refund)
        return keys;

    // The business date's row as it will be found, when it is still to be made.
    const std::optional<NewRow> newRow = PlanTodaysRow();
    const std::optional<SpecialTimes> special = PlanSpecialDay();
    const std::optional<RowFacts> made = NewRowFacts(newRow, special);
    // What the movements note at this look is said, if at all, under the lock.
    movement::TFeedback notes;

    std::optional<QString> purchaseDay;
    if (const std::optional<RowFacts> row = RowInWindow(true, made)) {
        const ArrivalStep step = DecideArrival(*row, clockTime_);
        if (fine) {
            movement::TLateFine lateFine(w_, FineCall(*row, step));
            lateFine.Needs(scratch_, keys, notes);
        }
        if (buy) {
            const size_t before = keys.size();
            movement::TPurchase purchase(w_, PurchaseCall(*plan, row->day));
            purchase.Needs(scratch_, keys, notes);
            if (keys.size() > before)
                purchaseDay = row->day;
        }
        if (refund && step.refundsTicket) {
            movement::TRefund refundOfDay(
                w_, RefundCall(row->day, *row->departure, purchaseDay.has_value()));
            refundOfDay.Needs(scratch_, keys, notes);
        }
    }
    if (refund) {
        const std::optional<RowFacts> row = RowInWindow(false, made);
        if (row && !Earlier(clockTime_, row->end)) {
            movement::TRefund refundOfDay(
                w_, RefundCall(row->day, clockTime_, purchaseDay && *purchaseDay == row->day));
            refundOfDay.Needs(scratch_, keys, notes);
        }
    }
    return keys;
}

void ClockInRun::ArrivalTicketCalls(const RowFacts& row, const ArrivalStep& step) {
    const std::optional<TicketPlan> plan = ReadTicketPlan();
    if (!plan) {
        Log(empNo_ + QStringLiteral(" 未设置台票方案!"));
        return;
    }
    if (plan->fines)
        LateFine(row, step);
    if (plan->buys)
        BuyTicket(*plan, row.day);
    // The departure came first and found nothing to refund: the ticket just bought goes
    // back with it.
    if (step.refundsTicket)
        RefundTicket(row.day, *row.departure);
}

void ClockInRun::LateFine(const RowFacts& row, const ArrivalStep& step) {
    const movement::TLateFine::Call call = FineCall(row, step);
    if (w_.OnClockInLateFine) {
        TfrmRSKaoQinDaKa& w = w_;
        const QString dangAnId = dangAnId_;
        feedback_.Then([&w, dangAnId, call] {
            w.OnClockInLateFine(dangAnId, call.who.empNo, call.arrival, call.specialDay,
                                call.specialFine, call.specialDescr);
        });
        return;
    }
    movement::TLateFine(w_, call).Book(scratch_, numbers_, feedback_);
}

void ClockInRun::BuyTicket(const TicketPlan& plan, const QString& ticketDay) {
    const movement::TPurchase::Call call = PurchaseCall(plan, ticketDay);
    if (w_.OnClockInBuyTicket) {
        TfrmRSKaoQinDaKa& w = w_;
        const QString dangAnId = dangAnId_;
        feedback_.Then([&w, dangAnId, call] {
            w.OnClockInBuyTicket(dangAnId, call.who.empNo, call.deposit, call.ticketMoney,
                                 call.ticketDay, call.clockTime);
        });
        return;
    }
    movement::TPurchase(w_, call).Book(scratch_, numbers_, feedback_);
}

void ClockInRun::RefundTicket(const QString& ticketDay, TDateTime when) {
    const movement::TRefund::Call call = RefundCall(ticketDay, when, false);
    if (w_.OnClockInRefundTicket) {
        TfrmRSKaoQinDaKa& w = w_;
        const QString dangAnId = dangAnId_;
        feedback_.Then([&w, dangAnId, call] {
            w.OnClockInRefundTicket(dangAnId, call.who.empNo, call.ticketDay, call.clockTime);
        });
        return;
    }
    movement::TRefund(w_, call).Book(scratch_, numbers_, feedback_);
}

} // namespace terminal::clockin
