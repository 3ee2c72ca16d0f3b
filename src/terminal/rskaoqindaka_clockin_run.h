#pragma once
// The stages of one clock-in, shared by the files that hold them:
//   rskaoqindaka_clockin.cpp           the call as a whole: one at a time, its outcome
//   rskaoqindaka_clockin_employee.cpp  employee check, card fields, photo, month figures, guard
//   rskaoqindaka_clockin_schedule.cpp  today's schedule row and the special-day plan
//   rskaoqindaka_clockin_windows.cpp   repeat warning, arrival, departure, pay state, closing
//   rskaoqindaka_clockin_tickets.cpp   the late-fine, ticket purchase and refund calls
// Only these files include this header.

#include "terminal/rskaoqindaka.h"

#include "core/statement.h"
#include "core/sysset.h"
#include "platform/datetime.h"
#include "platform/db/db.h"
#include "platform/db/transaction.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>

namespace terminal::clockin {

using platform::TDateTime;

// Time helpers. Differences are taken in whole milliseconds, so that exactly half a
// minute or exactly 30 minutes is not lost to floating-point noise, and on the wall
// clock, as the date-time values count it: a daylight-saving change of the machine's
// time zone must not shorten or stretch a shift.
int64_t MsBetween(TDateTime from, TDateTime to);
bool Earlier(TDateTime a, TDateTime b);
// Minutes from one date-time to a later one, a remainder of half a minute or more
// counting as a whole minute.
int32_t MinutesBetween(TDateTime from, TDateTime to);

// One identification on its way through the stages; it lives as long as the call.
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
    void SetSql(const QString& text, core::BoundValues values) {
        core::SetStatement(*q_, text, values);
    }

    // Employee (rskaoqindaka_clockin_employee.cpp). Stages that can stop the call give
    // the outcome to stop with, or nothing to go on.
    std::optional<TClockInResult> EmployeeCheck();
    void ShowPhoto(const QByteArray& bytes);
    bool MonthFigures();
    bool SameEmployeeGuard();
    // Schedule row (rskaoqindaka_clockin_schedule.cpp).
    void TodaysRow();
    void SpecialDayPlan();
    // Windows (rskaoqindaka_clockin_windows.cpp).
    void RepeatWarning();
    bool ArrivalWindow();
    bool DepartureWindow();
    void PayState();
    void Closing();
    // The schedule row and the punch of this call commit together, before a ticket-plan
    // call: those draw counters on connections of their own, which must not wait for this
    // one's write lock.
    void CommitRowWrites() {
        if (rowWrites_)
            rowWrites_->Commit();
        rowWrites_.reset();
    }
    // Ticket-plan calls (rskaoqindaka_clockin_tickets.cpp).
    bool ArrivalTicketCalls();
    bool LateFine();
    void BuyTicket(int32_t deposit, int32_t ticketMoney);
    void RefundTicket(const QString& ticketDay);

    TfrmRSKaoQinDaKa& w_;
    const QString dangAnId_;
    const TDateTime clockTime_;
    const TClockInSource source_;
    bool passedGuard_ = false;
    QString id_;   // the key as checked
    QVariant key_; // the key as the statements bind it
    QString sysDate_;
    std::unique_ptr<platform::TADOQuery> q_;
    std::optional<platform::TWriteTransaction> rowWrites_;

    QString empNo_;
    QString planId_;
    QString defaultShift_;
    bool handled_ = false;
    bool specialDay_ = false;
    int32_t specialFine_ = 0;
    QString specialDescr_;
};

} // namespace terminal::clockin
