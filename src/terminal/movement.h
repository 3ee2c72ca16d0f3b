#pragma once
// What the ledger movements (late fine, ticket purchase, ticket refund) share: the form's
// scratch query, the shared command, and the slip printed once a movement is booked.
//
// A movement runs as: a first look without a lock (so a refused movement draws no number),
// the numbers drawn, then one write transaction that looks again under the lock, writes
// the rows of both ledgers and the cached balances, and commits. Log lines that say a
// movement succeeded come after the commit; the slip after that, and a slip that cannot be
// printed never undoes a booking.

#include "core/statement.h"
#include "foundation/safeobj.h"
#include "platform/datetime.h"
#include "platform/db/db.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>

#include <functional>

namespace terminal {

class TfrmRSKaoQinDaKa;

namespace movement {

// A temporary query owned by the form on the main connection, freed on every way out.
class ScratchQuery {
public:
    explicit ScratchQuery(QObject* owner);
    platform::TADOQuery& operator*() const { return *query_; }
    platform::TADOQuery* operator->() const { return query_; }

    // Closes the query, sets its text, binds the values of its placeholders and opens it;
    // errors raise.
    void Reopen(const QString& sql, core::BoundValues values) const;
    // The same through the guarded open: false when it did not open (already reported).
    bool ReopenGuarded(const QString& sql, core::BoundValues values) const;
    // An integer column of the first row, or 0 without a row.
    int32_t FirstInt(const char* column) const;

private:
    platform::TADOQuery* query_ = nullptr;
    foundation::ISafeGuard guard_;
};

// The shared command with a fresh parameter list for sql.
platform::TADOCommand& Command(const QString& sql);
platform::TParameter& Param(platform::TADOCommand& cmd, const char* name);

// The main connection, where every movement's transaction runs.
platform::TADOConnection& MainConnection();

// The accounting period ("yyyymm") of a business date.
QString PeriodOf(const QString& sysDate);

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

// "提示:" + the employee number + text, the swipe log's note of a step done.
QString Note(const QString& empNo, const QString& text);

// Prints the slip of a booked movement. A failure (no printer, a broken design, the design
// query) becomes one swipe-log line that names the slip and its bill, and the caller goes on.
void PrintBooked(TfrmRSKaoQinDaKa& form, const QString& empNo, const QString& reportName,
                 const QString& bill, const std::function<void()>& print);

} // namespace movement
} // namespace terminal
