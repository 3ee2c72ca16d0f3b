// The device log thread's records: the journal file that holds them (or memory while the
// file cannot be used), and each record's hand-over to the clock-in on the main thread.

#include "terminal/logthread.h"
#include "terminal/logthread_helpers.h"

#include "core/sysset.h"
#include "platform/application.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "terminal/punches.h"
#include "terminal/rskaoqindaka.h"
#include "terminal/rskaoqindaka_intake.h"

#include <QElapsedTimer>
#include <QThread>

#include <exception>
#include <memory>
#include <utility>

namespace terminal {

namespace {

// A database error: whatever it was (a lost link, a lock held past the time-out, a write
// refused), the record is not at fault and may go through at a later try.
bool isDatabaseError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::EOleException&) {
        return true;
    } catch (...) {
        return false;
    }
}

const QString kKeptForLater = QStringLiteral("，已保留，稍后再处理");

} // namespace

using namespace logthread;

std::vector<TLogThread::TClockInReport>
TLogThread::DoClockIns(const std::shared_ptr<const std::vector<TKQLog>>& logs, size_t first,
                       std::exception_ptr& error) {
    // Shared with the call: a call cancelled while it runs (the window closed from a hint's
    // event loop) may outlive this frame.
    struct Batch {
        std::shared_ptr<const std::vector<TKQLog>> logs;
        size_t first = 0;
        std::vector<TClockInReport> outcomes;
        std::exception_ptr error;
        bool busy = false;
    };
    auto batch = std::make_shared<Batch>();
    batch->logs = logs;
    batch->first = first;
    // A clock-in under way on the window lets this call in while it shows a hint: the
    // records then wait here until that one has ended, never nested in it.
    for (;;) {
        Synchronize([this, batch] {
            QElapsedTimer elapsed;
            elapsed.start();
            for (size_t i = batch->first; i < batch->logs->size(); ++i) {
                const TKQLog& log = (*batch->logs)[i];
                if (form_->ClockInRunning() || sync_.Cancelled()) {
                    batch->busy = batch->outcomes.empty();
                    return;
                }
                TClockInReport report;
                try {
                    report = clockInOne(log);
                } catch (...) {
                    batch->error = std::current_exception();
                    report.Outcome = TClockInOutcome::Raised;
                }
                batch->outcomes.push_back(report);
                const TClockInOutcome outcome = report.Outcome;
                if (outcome != TClockInOutcome::Done &&
                    outcome != TClockInOutcome::AlreadyPunched &&
                    outcome != TClockInOutcome::Refused)
                    return;
                if (elapsed.elapsed() >= kHandOverMs)
                    return;
            }
        });
        if (!batch->busy)
            break;
        batch->busy = false;
        QThread::msleep(20);
    }
    error = batch->error;
    return batch->outcomes;
}

// Main thread.
TLogThread::TClockInReport TLogThread::clockInOne(const TKQLog& log) {
    // Never a login here, on the window's thread: a closed database is the reconnect's,
    // which wakes this thread when it is back. (The clock-in's guarded queries would give
    // up silently on a closed connection, and the record would count as processed.)
    platform::TADOConnection* db = core::Sysset ? core::Sysset->acDaZuz : nullptr;
    if (!db)
        return {TClockInOutcome::DatabaseDown, QString()};
    auto down = [this] {
        TIntake::Of(*form_).MainLost(QString());
        return TClockInReport{TClockInOutcome::DatabaseDown, QString()};
    };
    if (!db->Connected())
        return down();
    TClockInResult result = TClockInResult::Processed;
    try {
        // A record replayed after a crash between its clock-in and its done mark, or tried
        // again after a clock-in that did not finish: its punch is there already.
        if (PunchExists(*db, log.EnrollNo, log.LogTime)) {
            form_->AddThreadLog(
                QStringLiteral("%1的考勤记录已有打卡，不再处理：%2")
                    .arg(log.EnrollNo, platform::FormatDateTime(
                                           QStringLiteral("yyyy-mm-dd hh:nn:ss"), log.LogTime)));
            return {TClockInOutcome::AlreadyPunched, QString()};
        }
        result = form_->DeviceClockIn
                     ? form_->DeviceClockIn(log.EnrollNo, log.LogTime)
                     : form_->ClockIn(log.EnrollNo, log.LogTime, TClockInSource::Device);
    } catch (const platform::EOleException& e) {
        // A lost link: closed for the reconnect; the error itself goes to the thread.
        TIntake::Of(*form_).MainFailed(e);
        throw;
    }
    if (!db->Connected())
        return down();
    if (result == TClockInResult::NotProcessed)
        return {TClockInOutcome::NotProcessed, form_->NotProcessedReason()};
    // In the same call as the clock-in: no hand-over of its own.
    if (result == TClockInResult::Refused) {
        const QString& why = form_->ClockInFailure();
        form_->AddThreadLog(
            QStringLiteral("%1的考勤记录未受理，不再处理%2")
                .arg(log.EnrollNo, why.isEmpty() ? QString() : QStringLiteral("：") + why));
        return {TClockInOutcome::Refused, why.isEmpty() ? QStringLiteral("未受理") : why};
    }
    form_->AddThreadLog(QStringLiteral("处理考勤记录成功"));
    return {TClockInOutcome::Done, QString()};
}

void TLogThread::OpenJournal() {
    try {
        fileJournal_ = std::make_unique<TKQJournal>(journalFile_);
    } catch (const std::exception& e) {
        // Without the file the records are held in memory, and the devices keep them: a
        // record cleared on its device would be lost with the process.
        journalProblem_ = platform::ExceptionText(e);
        memoryJournal_ = std::make_unique<TKQJournal>(QStringLiteral(":memory:"));
        Log(QStringLiteral("考勤记录暂存文件不能使用：%1，考勤机上的记录不清除")
                .arg(journalProblem_));
        return;
    }
    const int left = fileJournal_->PendingCount();
    if (left > 0)
        Log(QStringLiteral("有%1个上次未处理的考勤记录").arg(left));
}

void TLogThread::RetryJournalFile() {
    if (fileJournal_)
        return;
    std::unique_ptr<TKQJournal> file;
    try {
        file = std::make_unique<TKQJournal>(journalFile_);
        // What was read meanwhile, in its state: the devices still hold it, and it is not
        // clocked in again when they deliver it.
        file->TakeOver(*memoryJournal_);
    } catch (const std::exception& e) {
        journalProblem_ = platform::ExceptionText(e);
        Log(QStringLiteral("考勤记录暂存文件不能使用：%1，考勤机上的记录不清除")
                .arg(journalProblem_));
        return;
    }
    // Records in the memory journal waiting to be marked done are marked in the file.
    fileJournal_ = std::move(file);
    memoryJournal_.reset();
    journalProblem_.clear();
    Log(QStringLiteral("考勤记录暂存文件可以使用了：%1").arg(journalFile_));
}

void TLogThread::ProcessJournal() {
    if (journalHeld_)
        return;
    std::vector<TKQJournal::Entry> pending;
    try {
        pending = Journal().Pending();
    } catch (const platform::Exception& e) {
        Log(QStringLiteral("考勤记录暂存文件出错：%1").arg(e.message()));
        return;
    }
    // The done marks go to the journal in batches, each after the clock-ins' own commits; a
    // crash before a batch is written replays its records, which then find their punches.
    tryFinally([&] { processPending(pending); }, [&] { FlushDone(); });
}

void TLogThread::processPending(const std::vector<TKQJournal::Entry>& pending) {
    // Records that passed their checks wait here for their clock-ins, handed over several at
    // a time; a record failing its checks first sees those before it through, so the thread
    // log keeps the journal's order.
    std::vector<qint64> ids;
    std::vector<TKQLog> logs;
    for (const TKQJournal::Entry& entry : pending) {
        if (doneIds_.contains(entry.Id))
            continue;
        TKQLog log;
        log.EnrollNo = entry.EnrollNo;
        const bool validEnroll = ValidEnrollNo(entry.EnrollNo);
        if (validEnroll && JournalTimeValue(entry.LogTime, log.LogTime)) {
            ids.push_back(entry.Id);
            logs.push_back(log);
            continue;
        }
        if (!clockInAll(ids, logs))
            return;
        ids.clear();
        logs.clear();
        if (!validEnroll) {
            Log(QStringLiteral("考勤记录的考勤号码无效：%1，时间：%2")
                    .arg(entry.EnrollNo, entry.LogTime));
            MarkFailed(entry.Id, kInvalidEnrollNo);
        } else {
            MarkFailed(entry.Id, kInvalidTime);
        }
    }
    clockInAll(ids, logs);
}

bool TLogThread::clockInAll(const std::vector<qint64>& ids, const std::vector<TKQLog>& logs) {
    const auto shared = std::make_shared<const std::vector<TKQLog>>(logs);
    for (size_t next = 0; next < logs.size();) {
        std::exception_ptr error;
        const std::vector<TClockInReport> reports = DoClockIns(shared, next, error);
        for (const TClockInReport& report : reports) {
            const qint64 id = ids[next];
            const QString& enrollNo = logs[next].EnrollNo;
            ++next;
            switch (report.Outcome) {
            case TClockInOutcome::Done:
            case TClockInOutcome::AlreadyPunched:
                MarkDone(id); // its line is in the thread log already
                break;
            case TClockInOutcome::Refused:
                MarkFailed(id, report.Reason); // said in the call
                break;
            case TClockInOutcome::Raised:
                // EThreadStopped is raised by the hand-over itself, never in here.
                if (isDatabaseError(error)) {
                    // Kept, with the records after it, for the next cycles: a record the
                    // database could not take is never failed for good.
                    Log(QStringLiteral("处理%1的考勤记录出错：%2").arg(enrollNo, errorText(error)) +
                        kKeptForLater);
                    journalHeld_ = true;
                    return false;
                }
                Log(QStringLiteral("处理%1的考勤记录出错：%2").arg(enrollNo, errorText(error)));
                MarkFailed(id, errorText(error));
                break;
            case TClockInOutcome::DatabaseDown:
                Log(QStringLiteral("数据库未连接，%1的考勤记录已保留，稍后再处理").arg(enrollNo));
                journalHeld_ = true;
                return false;
            case TClockInOutcome::NotProcessed:
                // Each further record would wait out the same lock: the rest of the pass
                // waits too.
                Log(QStringLiteral("%1的考勤记录未能处理：%2").arg(enrollNo, report.Reason) +
                    kKeptForLater);
                journalHeld_ = true;
                return false;
            }
        }
    }
    return true;
}

void TLogThread::MarkDone(qint64 id) {
    doneBatch_.append(id);
    if (doneBatch_.size() >= kJournalDoneBatch)
        FlushDone();
}

void TLogThread::FlushDone() {
    if (doneBatch_.isEmpty())
        return;
    const QList<qint64> batch = std::exchange(doneBatch_, {});
    try {
        Journal().Done(batch);
    } catch (const platform::Exception& e) {
        for (qint64 id : batch)
            doneIds_.insert(id);
        Log(QStringLiteral("考勤记录暂存文件出错：%1").arg(e.message()));
    }
}

void TLogThread::MarkFailed(qint64 id, const QString& error) {
    try {
        Journal().Failed(id, error);
    } catch (const platform::Exception& e) {
        doneIds_.insert(id);
        Log(QStringLiteral("考勤记录暂存文件出错：%1").arg(e.message()));
    }
}

} // namespace terminal
