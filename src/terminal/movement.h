#pragma once
// The ledger movements (late fine, ticket purchase, ticket refund) and what they share: the
// form's scratch query, the shared command, the numbers drawn ahead of a transaction, the
// one transaction that checks again under the lock and writes, and what is shown once it
// committed.
//
// A movement runs as: a first look without a lock (Needs: the counter numbers a booking
// would take, so that they are drawn before the lock is taken), the numbers drawn, then one
// write transaction (UnderLock) in which the movement looks again under the lock and writes
// the rows of both ledgers and the cached balances (Book). A clock-in books its movements in
// its own transaction the same way. Hints, log lines and slips wait in a TFeedback until the
// commit: a hint lets the window's events run, and none may run while the lock is held.

#include "core/modulepubs.h"
#include "core/statement.h"
#include "foundation/safeobj.h"
#include "platform/datetime.h"
#include "platform/db/db.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace terminal {

class TfrmRSKaoQinDaKa;

namespace movement {

// States of the ticket ledger's rows (GGD_State) that the station writes.
constexpr int32_t kPurchaseState = 3;
constexpr int32_t kFineState = 8;
constexpr int32_t kRefundState = -1;

// A temporary query owned by the form on the main connection, freed on every way out.
class ScratchQuery {
public:
    explicit ScratchQuery(QObject* owner);
    platform::TADOQuery& operator*() const { return *query_; }
    platform::TADOQuery* operator->() const { return query_; }

    // Closes the query, sets its text, binds the values of its placeholders and opens it;
    // errors raise.
    void Reopen(const QString& sql, core::BoundValues values) const;
    // An integer column of the first row, or 0 without a row.
    int32_t FirstInt(const char* column) const;

private:
    platform::TADOQuery* query_ = nullptr;
    foundation::ISafeGuard guard_;
};

// The main connection, where every movement's transaction runs.
platform::TADOConnection& MainConnection();

// The accounting period ("yyyymm") of a business date.
QString PeriodOf(const QString& sysDate);

// "提示:" + the employee number + text, the swipe log's note of a step done.
QString Note(const QString& empNo, const QString& text);

// The employee's cached ticket balance (key: core::KeyValue), 0 without the employee's row.
int64_t TicketBalanceOf(const ScratchQuery& query, const QVariant& key);

// A row of the one-card ledger (flag "D", no credit) and the cached balance it leaves.
struct OneCardRow {
    QString sysDate; // the day the movement belongs to
    QString period;  // the period it is booked in
    platform::TDateTime clockTime;
    int32_t debit;  // negative: money given back
    double balance; // the employee's one-card balance after the row, in whole cents
    QString kind;   // YKTD_XiaoFeiFenLei
    QString descript, location, clerk;
    QList<QPair<const char*, int32_t>> bills; // the row's bill-number columns
};

// Inserts the row through insertSql, which names the columns of OneCardRow and its bills,
// and stores the row's balance as the employee's (key: core::KeyValue).
void BookOneCard(const QString& insertSql, const QString& dangAnId, const QVariant& key,
                 const OneCardRow& row);

// Prints the slip of a booked movement. A failure (no printer, a broken design, the design
// query) becomes one swipe-log line that names the slip and its bill, and the caller goes on.
void PrintBooked(TfrmRSKaoQinDaKa& form, const QString& empNo, const QString& reportName,
                 const QString& bill, const std::function<void()>& print);

// Hints, log lines and later steps (a slip, a balance on screen) of a run, held in their
// order until its writes committed.
class TFeedback {
public:
    void Hint(const QString& text) { items_.push_back({Kind::Hint, text, {}}); }
    void Log(const QString& text) { items_.push_back({Kind::Log, text, {}}); }
    void Then(std::function<void()> step) { items_.push_back({Kind::Step, {}, std::move(step)}); }

    size_t Mark() const { return items_.size(); }
    // Forgets what came after mark (a try that was rolled back).
    void DropFrom(size_t mark) { items_.resize(std::min(mark, items_.size())); }
    void Clear() { items_.clear(); }
    // Shows the hints and log lines and runs the steps, in order, and empties the list.
    void Show(TfrmRSKaoQinDaKa& form);

private:
    enum class Kind { Hint, Log, Step };
    struct Item {
        Kind kind;
        QString text;
        std::function<void()> step;
    };
    std::vector<Item> items_;
};

// Counter numbers drawn ahead of a write transaction, by counter.
class TNumbers {
public:
    // Draws, in one commit, the numbers of the keys not drawn yet.
    void Draw(const std::vector<core::TSerialKey>& keys);
    // Raises TNeedNumbers when a key was not drawn: the transaction must make way for it.
    void Require(const std::vector<core::TSerialKey>& keys) const;
    // The number drawn for key (Require it first).
    int32_t Of(const core::TSerialKey& key) const;

private:
    std::vector<std::pair<core::TSerialKey, int32_t>> drawn_;
};

// Raised inside a write transaction whose work needs numbers not drawn before it.
struct TNeedNumbers {
    std::vector<core::TSerialKey> keys;
};

// Adds the keys not in keys yet.
void AddKeys(std::vector<core::TSerialKey>& keys, const std::vector<core::TSerialKey>& more);

// Runs work in one write transaction on the main connection and commits it. Work looks
// again under the lock and writes; when it needs numbers that were not drawn (another
// station changed what it decided on since the first look) it raises TNeedNumbers: the
// transaction rolls back, what work put into feedback is dropped, the numbers are drawn and
// work runs again, a few times at most. Every other error rolls back and raises.
void UnderLock(TNumbers& numbers, TFeedback& feedback, const std::function<void()>& work);

// Whom a movement is for: the key as text and as the statements bind it, and the employee
// number of the log lines.
struct TEmployee {
    QString dangAnId;
    QVariant key;
    QString empNo;
};

// A movement in its two steps. Needs gives false when the first look settles it without a
// lock (its notes put into feedback); otherwise it adds the counter numbers a booking would
// take to keys. Book runs under the lock: it looks again and writes, or notes why not.
class TMovement {
public:
    virtual ~TMovement() = default;
    virtual bool Needs(const ScratchQuery& query, std::vector<core::TSerialKey>& keys,
                       TFeedback& feedback) = 0;
    virtual void Book(const ScratchQuery& query, const TNumbers& numbers, TFeedback& feedback) = 0;
};

// A movement on its own: first look, numbers, one transaction, then what it shows.
void RunAlone(TfrmRSKaoQinDaKa& form, TMovement& movement);

// The late fine of an arrival, at most one per business date.
class TLateFine : public TMovement {
public:
    struct Call {
        TEmployee who;
        platform::TDateTime arrival; // the arrival the fine follows; the one-card row's time
        bool specialDay = false;
        int32_t specialFine = 0;
        QString specialDescr;
        QString sysDate; // the business date: the ledgers' day and the once-per-day key
        QString payDay;  // the schedule row day a counting window marks for pay
    };
    TLateFine(TfrmRSKaoQinDaKa& form, Call call);
    bool Needs(const ScratchQuery& query, std::vector<core::TSerialKey>& keys,
               TFeedback& feedback) override;
    void Book(const ScratchQuery& query, const TNumbers& numbers, TFeedback& feedback) override;

private:
    struct Decision {
        bool finedAlready = false;
        int64_t amount = 0;
        bool countsForPay = false;
    };
    Decision Decide(const ScratchQuery& query, bool locked) const;
    std::vector<core::TSerialKey> BillKeys() const;
    bool InRange(int64_t fine, int64_t balanceAfter, TFeedback& feedback) const;
    // The two ledgers' bookings of a fine decided under the lock.
    void BookInTicketLedger(const ScratchQuery& query, int64_t fine, TFeedback& feedback);
    void BookOnCard(double oneCardBalance, int64_t fine, const TNumbers& numbers,
                    TFeedback& feedback);

    TfrmRSKaoQinDaKa& form_;
    Call call_;
    bool ticketLedger_;
};

// The day's table ticket, bought out of the one-card balance at arrival.
class TPurchase : public TMovement {
public:
    struct Call {
        TEmployee who;
        int32_t deposit = 0;
        int32_t ticketMoney = 0;
        QString ticketDay;    // the day the ticket is for (GGD_TheDate)
        QString businessDate; // keys the pay bill's counter
        platform::TDateTime clockTime = 0;
    };
    TPurchase(TfrmRSKaoQinDaKa& form, Call call);
    bool Needs(const ScratchQuery& query, std::vector<core::TSerialKey>& keys,
               TFeedback& feedback) override;
    void Book(const ScratchQuery& query, const TNumbers& numbers, TFeedback& feedback) override;

private:
    std::vector<core::TSerialKey> Keys() const;
    bool CoversDeposit(double oneCardBalance) const;

    TfrmRSKaoQinDaKa& form_;
    Call call_;
};

// The refund of the ticket day's purchase at a normal departure.
class TRefund : public TMovement {
public:
    struct Call {
        TEmployee who;
        QString ticketDay;    // the day of the purchase to refund
        QString businessDate; // the money goes back into this date's period
        platform::TDateTime clockTime = 0;
        // The first look takes a purchase of this identification, not written yet, as bought.
        bool purchaseOfThisRun = false;
    };
    TRefund(TfrmRSKaoQinDaKa& form, Call call);
    bool Needs(const ScratchQuery& query, std::vector<core::TSerialKey>& keys,
               TFeedback& feedback) override;
    void Book(const ScratchQuery& query, const TNumbers& numbers, TFeedback& feedback) override;

private:
    // The ticket money of the plan when it refunds at departure; nothing when it does not
    // (a note when its amount is negative).
    std::optional<int32_t> PlanMoney(const ScratchQuery& query, TFeedback& feedback) const;
    static std::vector<core::TSerialKey> Keys();

    TfrmRSKaoQinDaKa& form_;
    Call call_;
};

} // namespace movement
} // namespace terminal
