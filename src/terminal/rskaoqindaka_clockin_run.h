#pragma once
// The stages of one clock-in, shared by the files that hold them:
//   rskaoqindaka_clockin.cpp           the call as a whole: one at a time, its outcome
//   rskaoqindaka_clockin_employee.cpp  employee check, card fields, photo, month figures, guard
//   rskaoqindaka_clockin_schedule.cpp  today's schedule row and the special-day plan
//   rskaoqindaka_clockin_windows.cpp   repeat warning, arrival, departure, pay state, closing
//   rskaoqindaka_clockin_tickets.cpp   the late-fine, ticket purchase and refund calls, and
//                                      the first look that tells which numbers they take
// Only these files include this header.
//
// An identification is one unit: it reads and decides without a lock (employee, month
// figures, guard, which rows and windows it falls in, what the ticket plan asks), draws the
// counter numbers its movements will take, and then writes everything in one write
// transaction, in which every stage looks again under the lock. Its hints and log lines are
// held until the commit.

#include "terminal/movement.h"
#include "terminal/rskaoqindaka.h"

#include "core/statement.h"
#include "core/sysset.h"
#include "platform/datetime.h"
#include "platform/db/db.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace terminal::clockin {

using platform::TDateTime;

// Attendance states of a schedule row (YGPB_KaoQingZhuangTai).
namespace state {
inline const QString kFullDay = QStringLiteral("01");             // on time, left normally
inline const QString kLateLeftNormally = QStringLiteral("02");    // late, left normally
inline const QString kLeftEarly = QStringLiteral("03");           // on time, left early
inline const QString kOnTime = QStringLiteral("04");              // arrived on time
inline const QString kLateLeftEarly = QStringLiteral("05");       // late, left early
inline const QString kNotArrived = QStringLiteral("06");          // nothing recorded yet
inline const QString kHalfDay = QStringLiteral("07");             // not arrived, left normally
inline const QString kLate = QStringLiteral("08");                // arrived late
inline const QString kNotArrivedLeftEarly = QStringLiteral("09"); // not arrived, left early
} // namespace state

// Time helpers. Differences are taken in whole milliseconds, so that exactly half a
// minute or exactly 30 minutes is not lost to floating-point noise, and on the wall
// clock, as the date-time values count it: a daylight-saving change of the machine's
// time zone must not shorten or stretch a shift.
int64_t MsBetween(TDateTime from, TDateTime to);
bool Earlier(TDateTime a, TDateTime b);
// Minutes from one date-time to a later one, a remainder of half a minute or more
// counting as a whole minute.
int32_t MinutesBetween(TDateTime from, TDateTime to);

// What the stages need to know of a schedule row.
struct RowFacts {
    QString day;   // YGPB_RiQi
    QString state; // empty for NULL
    bool stateNull = true;
    TDateTime start = 0, end = 0; // YGPB_ShangBanShiJian, YGPB_XiaBanShiJian
    TDateTime arrivalOpens = 0, arrivalCloses = 0, departureOpens = 0, departureCloses = 0;
    std::optional<TDateTime> arrival, departure; // recorded
};

// What an identification inside a row's arrival window does to it.
struct ArrivalStep {
    enum class Kind {
        First,  // no arrival yet: recorded, on time ("04") or late ("08")
        FillIn, // an arrival older than the departure already recorded: the day as in order
        Again,  // the row is past its arrival: it stays
    } kind = Kind::Again;
    QString newState; // the row's state after it (FillIn, First)
    int32_t lateMinutes = 0;
    bool onTime = false;        // the arrival the day's money follows was on time
    TDateTime moneyArrival = 0; // that arrival: the late fine is decided by it
    bool refundsTicket = false; // a fill-in after a normal departure: the ticket goes back
};
ArrivalStep DecideArrival(const RowFacts& row, TDateTime clockTime);

// One identification on its way through the stages; it lives as long as the call.
class ClockInRun {
public:
    ClockInRun(TfrmRSKaoQinDaKa& w, const QString& dangAnId, TDateTime clockTime,
               TClockInSource source)
        : w_(w), dangAnId_(dangAnId), clockTime_(clockTime), source_(source), scratch_(&w) {}

    TClockInResult Run();
    // The call ended in an error: a swipe of this key is not held back by this one.
    void ForgetGuard();
    // Why Run gave NotProcessed without an error, in the station's words.
    const QString& Failure() const { return failure_; }

private:
    platform::TADOConnection& Conn() { return *core::Sysset->acDaZuz; }
    platform::TADOCommand& Cmd() { return *core::Sysset->acCmd; }
    // Sets the query's text and values and opens it; errors raise (a lost connection is
    // noted in SQLError.log and closed first).
    void Open(const QString& text, core::BoundValues values);
    // Held until the identification committed (dropped when it did not).
    void Hint(const QString& text) { feedback_.Hint(text); }
    void Log(const QString& text) { feedback_.Log(text); }
    // Shows what was held, then (closing) the balances the identification left, and paints
    // the photo.
    void Finish(bool closing);

    // Employee (rskaoqindaka_clockin_employee.cpp). Stages that can stop the call give
    // the outcome to stop with, or nothing to go on.
    std::optional<TClockInResult> EmployeeCheck();
    void ShowPhoto(const QByteArray& bytes);
    void MonthFigures();
    bool SameEmployeeGuard();

    // Schedule row (rskaoqindaka_clockin_schedule.cpp).
    struct NewRow {
        QString shiftName, start, arrivalOpens, arrivalCloses, end, departureOpens,
            departureCloses; // the shift's times placed on their dates
    };
    // The row of the business date still to be made from the default shift; nothing when
    // it is there.
    std::optional<NewRow> PlanTodaysRow();
    void InsertRow(const NewRow& row);
    struct SpecialTimes {
        QString shiftName, start, arrivalOpens, arrivalCloses;
    };
    // The special-day plan of the business date (its fine and description kept), if any.
    std::optional<SpecialTimes> PlanSpecialDay();
    void ApplySpecialDay(const SpecialTimes& times);
    // The business date's row as the identification will find it, when it is to be made.
    std::optional<RowFacts> NewRowFacts(const std::optional<NewRow>& row,
                                        const std::optional<SpecialTimes>& special) const;

    // Windows (rskaoqindaka_clockin_windows.cpp).
    // The first row whose arrival (departure) window holds the clock time, as the database
    // has it now, or the business date's row still to be made.
    std::optional<RowFacts> RowInWindow(bool arrival, const std::optional<RowFacts>& newRow);
    RowFacts FactsOfRow();
    bool PunchExists();
    void RepeatWarning();
    void ArrivalWindow();
    void DepartureWindow();
    void PayState();
    void Closing();

    // Ticket-plan calls (rskaoqindaka_clockin_tickets.cpp).
    struct TicketPlan {
        bool fines = false, buys = false, refunds = false;
        int32_t deposit = 0, ticketMoney = 0;
    };
    std::optional<TicketPlan> ReadTicketPlan();
    // The counter numbers the movements of this identification will take, from a first
    // look without the lock.
    std::vector<core::TSerialKey> NumbersToDraw();
    void ArrivalTicketCalls(const RowFacts& row, const ArrivalStep& step);
    void LateFine(const RowFacts& row, const ArrivalStep& step);
    void BuyTicket(const TicketPlan& plan, const QString& ticketDay);
    void RefundTicket(const QString& ticketDay, TDateTime when);
    // What the movements are called with.
    movement::TEmployee Employee() const { return {id_, key_, empNo_}; }
    movement::TLateFine::Call FineCall(const RowFacts& row, const ArrivalStep& step) const;
    movement::TPurchase::Call PurchaseCall(const TicketPlan& plan, const QString& ticketDay) const;
    movement::TRefund::Call RefundCall(const QString& ticketDay, TDateTime when,
                                       bool purchaseOfThisRun) const;

    // Everything the identification writes, under the lock; run again from the start when
    // the numbers drawn were too few.
    void Identify();

    TfrmRSKaoQinDaKa& w_;
    const QString dangAnId_;
    const TDateTime clockTime_;
    const TClockInSource source_;
    bool passedGuard_ = false;
    QString failure_;
    QString id_;   // the key as checked
    QVariant key_; // the key as the statements bind it
    QString sysDate_;
    std::unique_ptr<platform::TADOQuery> q_;
    movement::ScratchQuery scratch_; // the movements' query
    movement::TNumbers numbers_;
    movement::TFeedback feedback_;
    bool photoShown_ = false;

    QString empNo_;
    QString planId_;
    QString defaultShift_;
    // Of one try under the lock.
    bool handled_ = false;
    bool alreadyPunched_ = false;
    bool specialDay_ = false;
    int32_t specialFine_ = 0;
    QString specialDescr_;
};

} // namespace terminal::clockin
