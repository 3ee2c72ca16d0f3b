// The device log thread's records: the journal file that holds them (or memory while the
// file cannot be used), and each record's hand-over to the clock-in on the main thread.

#include "terminal/logthread.h"
#include "terminal/logthread_helpers.h"

#include "core/sysset.h"
#include "platform/application.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "terminal/rskaoqindaka.h"

#include <QThread>

#include <exception>
#include <utility>

namespace terminal {

namespace {

// ---- Statements of the records ----
// clang-format off

// The punch a clock-in of this employee at this time writes. The SQLite schema keeps
// punch times in canonical text.
const platform::DialectSql kPunchExistsSql{
    QStringLiteral(R"(Select Count(*)
From RS_KaoQinMingXi
Where DA_ID=:DA_ID
  And KQMX_Time=:KQMX_Time)"),
    QStringLiteral(R"(Select Count(*)
From RS_KaoQinMingXi
Where DA_ID=:DA_ID
  And KQMX_Time=datetime(:KQMX_Time))")};

// clang-format on

// A connection-level database failure: the clock-in may work once the database is back.
bool isConnectionFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::EOleException& e) {
        return e.ErrorCode() == platform::EOleException::E_FAIL_CODE;
    } catch (...) {
        return false;
    }
}

// Main thread.
bool PunchExists(const QString& enrollNo, platform::TDateTime time) {
    platform::TADOConnection* db = core::Sysset ? core::Sysset->acDaZuz : nullptr;
    if (!db)
        return false;
    platform::TADOQuery query;
    query.SetConnection(db);
    query.SQL().SetText(kPunchExistsSql.For(*db));
    query.Parameters().ParamByName(QStringLiteral("DA_ID")).SetAsString(enrollNo);
    query.Parameters().ParamByName(QStringLiteral("KQMX_Time")).SetAsDateTime(time);
    query.Open();
    return query.Fields(0).AsInteger() > 0;
}

} // namespace

using namespace logthread;

TLogThread::TClockInOutcome TLogThread::DoClockIn() {
    TClockInOutcome outcome = TClockInOutcome::Done;
    // A clock-in under way on the window lets this call in while it shows a hint: the
    // record then waits here until that one has ended, never nested in it.
    for (bool busy = true; busy;) {
        busy = false;
        Synchronize([this, &outcome, &busy] {
            if (form_->ClockInRunning()) {
                busy = true;
                return;
            }
            // The clock-in's guarded queries give up silently on a closed connection, so a
            // record handed over then would count as processed and be lost.
            platform::TADOConnection* db = core::Sysset ? core::Sysset->acDaZuz : nullptr;
            if (db && !db->Connected()) {
                try {
                    db->SetConnected(true);
                } catch (const platform::Exception&) {
                }
                if (!db->Connected()) {
                    outcome = TClockInOutcome::DatabaseDown;
                    return;
                }
            }
            // A record replayed after a crash between its clock-in and its done mark: its
            // punch is there already.
            if (PunchExists(FEnrollNo, FLogTime)) {
                outcome = TClockInOutcome::AlreadyPunched;
                form_->AddThreadLog(
                    QStringLiteral("%1的考勤记录已有打卡，不再处理：%2")
                        .arg(FEnrollNo, platform::FormatDateTime(
                                            QStringLiteral("yyyy-mm-dd hh:nn:ss"), FLogTime)));
                return;
            }
            const TClockInResult result =
                form_->DeviceClockIn ? form_->DeviceClockIn(FEnrollNo, FLogTime)
                                     : form_->ClockIn(FEnrollNo, FLogTime, TClockInSource::Device);
            if (result == TClockInResult::NotProcessed || (db && !db->Connected())) {
                outcome = TClockInOutcome::DatabaseDown;
                return;
            }
            // In the same call: one hand-over to the main thread per record.
            form_->AddThreadLog(QStringLiteral("处理考勤记录成功"));
        });
        if (busy)
            QThread::msleep(20);
    }
    return outcome;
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
    for (const TKQJournal::Entry& entry : pending) {
        if (doneIds_.contains(entry.Id))
            continue;
        TKQLog log;
        log.EnrollNo = entry.EnrollNo;
        if (!ValidEnrollNo(entry.EnrollNo)) {
            Log(QStringLiteral("考勤记录的考勤号码无效：%1，时间：%2")
                    .arg(entry.EnrollNo, entry.LogTime));
            MarkFailed(entry.Id, kInvalidEnrollNo);
            continue;
        }
        if (!JournalTimeValue(entry.LogTime, log.LogTime)) {
            MarkFailed(entry.Id, kInvalidTime);
            continue;
        }
        FEnrollNo = log.EnrollNo;
        FLogTime = log.LogTime;
        TClockInOutcome outcome = TClockInOutcome::Done;
        try {
            outcome = DoClockIn();
        } catch (const platform::EThreadStopped&) {
            throw; // the record stays in the journal for the next start
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            Log(QStringLiteral("处理%1的考勤记录出错：%2").arg(entry.EnrollNo, errorText(error)));
            if (isConnectionFailure(error)) {
                // Kept, with the records after it, for the next cycle (after the
                // reconnect that follows the wake-up).
                journalHeld_ = true;
                return;
            }
            MarkFailed(entry.Id, errorText(error));
            continue;
        }
        if (outcome == TClockInOutcome::DatabaseDown) {
            Log(QStringLiteral("数据库未连接，%1的考勤记录已保留，稍后再处理").arg(entry.EnrollNo));
            journalHeld_ = true;
            return;
        }
        MarkDone(entry.Id); // its line is in the thread log already
    }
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
