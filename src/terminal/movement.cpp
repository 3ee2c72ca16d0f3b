/*
 * Holds the pieces the ledger movements share: a scratch query on the main connection, the
 * ticket-balance lookup, the one-card ledger insert with its cached balance, slip printing that
 * turns failures into log lines, feedback queued until commit, and counter numbers drawn ahead of
 * the lock. UnderLock runs a movement's work in one write transaction. When the work raises
 * TNeedNumbers, the transaction is rolled back, the feedback it queued is dropped back to a mark,
 * the missing numbers are drawn in their own commit and the work runs again. RunAlone strings
 * these together for one movement: Needs, Draw, UnderLock with Book, then Show.
 */
#include "terminal/movement.h"

#include "core/sysset.h"
#include "foundation/pubs.h"
#include "platform/db/transaction.h"
#include "terminal/rskaoqindaka.h"

#include <algorithm>
#include <exception>

namespace terminal::movement {

namespace {

// ---- Statements every ledger movement shares ----
// clang-format off

const QString kTicketBalanceOfEmployee = QStringLiteral(R"(Select DA_TicketBalance
From RS_DangAn
Where DA_ID=:DA_ID)");

const QString kStoreOneCardBalance = QStringLiteral(R"(Update RS_DangAn
Set DA_YKT_Balance=:DA_YKT_Balance
Where DA_ID=:DA_ID)");

// clang-format on

// Tries of one transaction whose numbers another station's work made too few.
constexpr int kTries = 3;

} // namespace

ScratchQuery::ScratchQuery(QObject* owner) {
    foundation::SafeGuard(new platform::TADOQuery(owner), query_, guard_);
    // The same connection as MainConnection, so reads made through this query during Book see the
    // writes of the open transaction.
    query_->SetConnection(core::Sysset->acDaZuz);
}

void ScratchQuery::Reopen(const QString& sql, core::BoundValues values) const {
    core::OpenStatement(*query_, sql, values);
}

int32_t ScratchQuery::FirstInt(const char* column) const {
    // No row gives 0 rather than reading a field of an empty result.
    if (query_->RecordCount() <= 0)
        return 0;
    return query_->FieldByName(QString::fromLatin1(column)).AsInteger();
}

platform::TADOConnection& MainConnection() {
    return *core::Sysset->acDaZuz;
}

QString PeriodOf(const QString& sysDate) {
    return platform::FormatDateTime(QStringLiteral("yyyymm"), platform::StrToDate(sysDate));
}

QString Note(const QString& empNo, const QString& text) {
    return QStringLiteral("提示:") + empNo + text;
}

int64_t TicketBalanceOf(const ScratchQuery& query, const QVariant& key) {
    query.Reopen(kTicketBalanceOfEmployee, {{"DA_ID", key}});
    if (query->RecordCount() <= 0)
        return 0;
    return query->FieldByName(QStringLiteral("DA_TicketBalance")).AsLargeInt();
}

void BookOneCard(const QString& insertSql, const QString& dangAnId, const QVariant& key,
                 const OneCardRow& row) {
    std::vector<core::Bound> values = {{"YKTD_DangAnID", dangAnId},
                                       {"YKTD_Flag", QStringLiteral("D")},
                                       {"YKTD_SysDate", row.sysDate},
                                       {"YKTD_ZhangQi", row.period},
                                       {"YKTD_DateTime", core::DateTimeValue(row.clockTime)},
                                       {"YKTD_CRMoney", 0},
                                       {"YKTD_DRMoney", row.debit},
                                       {"YKTD_Balance", row.balance},
                                       {"YKTD_XiaoFeiFenLei", row.kind},
                                       {"YKTD_Descript", row.descript},
                                       {"YKTD_Location", row.location},
                                       {"YKTD_ClerkName", row.clerk}};
    // The bill-number columns follow the fixed ones, so insertSql must bind a placeholder for each
    // entry of row.bills.
    for (const auto& [column, number] : row.bills)
        values.push_back({column, number});
    core::SetCommand(*core::Sysset->acCmd, insertSql, values).Execute();

    // The cached balance goes with the row that changes it.
    core::SetCommand(*core::Sysset->acCmd, kStoreOneCardBalance,
                     {{"DA_YKT_Balance", row.balance}, {"DA_ID", key}})
        .Execute();
}

void PrintBooked(TfrmRSKaoQinDaKa& form, const QString& empNo, const QString& reportName,
                 const QString& bill, const std::function<void()>& print) {
    QString reason;
    // Only platform and standard exceptions become a log line; an exception of any other type
    // passes on to the caller.
    try {
        print();
        return;
    } catch (const platform::Exception& e) {
        reason = e.message();
    } catch (const std::exception& e) {
        reason = QString::fromLocal8Bit(e.what());
    }
    form.AddLog(QStringLiteral("错误:") + empNo + QStringLiteral("  ") + reportName +
                QStringLiteral("(") + bill + QStringLiteral(")打印失败: ") + reason);
}

// ---- Feedback ----

void TFeedback::Show(TfrmRSKaoQinDaKa& form) {
    // A hint lets events run, and one of them may hold a run of its own: this list is taken
    // out first.
    const std::vector<Item> items = std::exchange(items_, {});
    for (const Item& item : items) {
        switch (item.kind) {
        case Kind::Hint:
            form.ShowHintText(item.text);
            break;
        case Kind::Log:
            form.AddLog(item.text);
            break;
        case Kind::Step:
            item.step();
            break;
        }
    }
}

// ---- Numbers ----

void TNumbers::Draw(const std::vector<core::TSerialKey>& keys) {
    std::vector<core::TSerialKey> missing;
    for (const core::TSerialKey& key : keys) {
        const bool drawn = std::any_of(drawn_.begin(), drawn_.end(),
                                       [&key](const auto& have) { return have.first == key; });
        // AddKeys also drops duplicates within keys, so each counter is drawn once.
        if (!drawn)
            AddKeys(missing, {key});
    }
    if (missing.empty())
        return;
    // numbers[i] is paired with missing[i], so GetSerialNos must give one number per key in the
    // order asked.
    const std::vector<int32_t> numbers = core::GetSerialNos(missing);
    for (size_t i = 0; i < missing.size(); ++i)
        drawn_.emplace_back(missing[i], numbers[i]);
}

void TNumbers::Require(const std::vector<core::TSerialKey>& keys) const {
    TNeedNumbers need;
    // Every missing key is gathered before raising, so one rollback draws them all instead of one
    // per try.
    for (const core::TSerialKey& key : keys) {
        const bool drawn = std::any_of(drawn_.begin(), drawn_.end(),
                                       [&key](const auto& have) { return have.first == key; });
        if (!drawn)
            need.keys.push_back(key);
    }
    if (!need.keys.empty())
        throw need;
}

int32_t TNumbers::Of(const core::TSerialKey& key) const {
    for (const auto& [have, number] : drawn_)
        if (have == key)
            return number;
    // Raises for the single key, which sends UnderLock round again just as Require does.
    throw TNeedNumbers{{key}};
}

void AddKeys(std::vector<core::TSerialKey>& keys, const std::vector<core::TSerialKey>& more) {
    for (const core::TSerialKey& key : more)
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(key);
}

// ---- The transaction ----

void UnderLock(TNumbers& numbers, TFeedback& feedback, const std::function<void()>& work) {
    // The mark is taken once, before the first try, so each rollback drops everything queued since
    // the run began.
    const size_t mark = feedback.Mark();
    for (int tries = 1;; ++tries) {
        std::vector<core::TSerialKey> wanted;
        try {
            // The transaction lives inside the try, so it is gone, rolled back by its scope,
            // before the numbers are drawn below.
            platform::TWriteTransaction transaction(MainConnection());
            work();
            transaction.Commit();
            return;
        } catch (const TNeedNumbers& need) {
            wanted = need.keys;
        }
        feedback.DropFrom(mark);
        // With kTries at 3, work runs at most three times and Draw at most twice; the third
        // TNeedNumbers raises instead.
        if (tries >= kTries)
            throw platform::EOleException(
                QStringLiteral("The counter numbers the booking needs kept changing"),
                platform::DB_E_ABORTLIMITREACHED);
        // Drawn outside the booking's lock, in a commit of their own: a counter stays locked
        // only while it is drawn.
        numbers.Draw(wanted);
    }
}

void RunAlone(TfrmRSKaoQinDaKa& form, TMovement& movement) {
    ScratchQuery query(&form);
    TNumbers numbers;
    TFeedback feedback;
    std::vector<core::TSerialKey> keys;
    // When Needs settles the case without a lock, no transaction runs, but its notes are still
    // shown.
    if (movement.Needs(query, keys, feedback)) {
        numbers.Draw(keys);
        UnderLock(numbers, feedback, [&] { movement.Book(query, numbers, feedback); });
    }
    // Reached only after a commit or a settled first look; an error from UnderLock skips it, so
    // the queued feedback is not shown.
    feedback.Show(form);
}

} // namespace terminal::movement
