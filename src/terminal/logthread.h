#pragma once
// The device log thread: connects the attendance devices assigned to this computer, then in
// cycles reads each device's new records, journals them, clears them on the device and hands
// what the journal holds, in punch-time order, to the clock-in on the main thread; between
// cycles it sleeps until it is woken by a device's real-time event, by the window's tmKQ
// timer or by the main database coming back. A device is cleared only when all it holds was
// read and is in the journal file; devices that fail are connected again at later cycles. A
// record the database could not take stays in the journal for the next cycles; the thread
// never logs in to the main database itself.

#include "platform/datetime.h"
#include "platform/device/device.h"
#include "platform/thread/synccall.h"
#include "terminal/backoff.h"
#include "terminal/logjournal.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace terminal {

class TfrmRSKaoQinDaKa;

// One attendance record taken from a device.
class TKQLog {
public:
    QString EnrollNo;
    platform::TDateTime LogTime = 0;
};

// Connection attempts of a device that is not connected: the first at the next cycle, then
// after these delays, doubling up to the longest.
constexpr uint32_t kDeviceRetryFirstMs = 10000;
constexpr uint32_t kDeviceRetryLongestMs = 300000;

// One device of this computer.
struct TKQJ {
    QString IP;
    platform::TCZKEM* CZKEM = nullptr; // null while not connected
    int Port = 0;
    uint32_t RetryAt = 0; // tick count of the next connection attempt
    TBackOff Retry{kDeviceRetryFirstMs, kDeviceRetryLongestMs}; // after failed attempts
    bool Reported = false;                                      // the failure is in the thread log
    bool RegisterReported = false; // a refused event registration was shown in a box
};

// Finished records marked done in the journal together.
constexpr int kJournalDoneBatch = 64;
// Records are handed to the main thread several in one call, the call ending once this long
// has passed: fewer thread switches per record, and a card swipe waits at most this long
// plus one clock-in.
constexpr int kHandOverMs = 40;

// File name of the journal in its folder.
inline const QString kKQJournalFileName = QStringLiteral("AttLogJournal.db");

class TLogThread : public QThread {
public:
    // Starts running at once. journalFile: the journal of fetched records.
    TLogThread(TfrmRSKaoQinDaKa* form, const QString& journalFile);
    // Main thread: stops the thread and frees the device controls.
    ~TLogThread() override;

    // Wakes the thread when it is suspended. Otherwise no effect, unless remember: then
    // the thread runs one more cycle at once after the current one (a device reported a
    // record that the running cycle may have missed).
    void Resume(bool remember = false);
    // Asks the loop to end at its next test, and wakes the thread.
    void Terminate();
    bool Terminated() const;
    // Main thread: Terminate, release a synchronised call the thread is waiting for, and wait
    // until it has ended. From the start of Stop on, the thread touches the window no more.
    void Stop();

    TfrmRSKaoQinDaKa* Form() const { return form_; }
    bool Suspended() const;
    int CycleCount() const { return cycles_.load(); }
    QString JournalFile() const { return journalFile_; }

protected:
    void run() override;
    virtual void Execute();

private:
    void Synchronize(const std::function<void()>& method);
    void DoLog();
    void Log(const QString& text);
    // What became of a record handed to the clock-in.
    enum class TClockInOutcome {
        Done,
        AlreadyPunched, // its punch exists: an earlier run clocked it in
        Refused,        // refused for good (unknown employee and the like): failed
        DatabaseDown,   // the main database is not connected: kept for the reconnect
        NotProcessed,   // the database could not finish it: kept for the next cycles
        Raised,         // the clock-in raised an error
    };
    struct TClockInReport {
        TClockInOutcome Outcome = TClockInOutcome::Done;
        QString Reason; // the clock-in's words, for NotProcessed and Refused
    };
    // Hands the records from `first` on to the clock-in in one synchronised call, as many as
    // end within kHandOverMs; stops after the first record kept or raised. What became of
    // the records handled, in order; a Raised one's error in `error`.
    std::vector<TClockInReport> DoClockIns(const std::shared_ptr<const std::vector<TKQLog>>& logs,
                                           size_t first, std::exception_ptr& error);
    TClockInReport clockInOne(const TKQLog& log); // main thread
    void CreateDeviceControl();

    void OpenJournal();
    void RetryJournalFile();
    TKQJournal& Journal() { return fileJournal_ ? *fileJournal_ : *memoryJournal_; }
    bool ConnectDevices();
    bool ConnectDevice(TKQJ& device);
    void Disconnect(TKQJ& device);
    void Cycle();
    void ReadDeviceLogs(const QString& ip);
    void ProcessJournal();
    void processPending(const std::vector<TKQJournal::Entry>& pending);
    // Clocks in records that passed their checks; false when the rest of the pass is held.
    bool clockInAll(const std::vector<qint64>& ids, const std::vector<TKQLog>& logs);
    void MarkDone(qint64 id);
    void FlushDone();
    void MarkFailed(qint64 id, const QString& error);
    // A main database found closed is brought back by the intake's reconnect, never here.
    void AskForDatabase();
    void SetLastReadTick(uint32_t value);
    void Suspend();

    TfrmRSKaoQinDaKa* const form_;
    const QString journalFile_;
    platform::TSynchronizer sync_;
    // The journal file; while it cannot be used, records are held in memory and no device
    // is cleared.
    std::unique_ptr<TKQJournal> fileJournal_;
    std::unique_ptr<TKQJournal> memoryJournal_;
    QString journalProblem_;
    QList<qint64> doneBatch_; // finished records not yet marked in the journal
    QSet<qint64> doneIds_;    // finished records the journal could not mark
    bool driverReported_ = false;
    bool journalHeld_ = false; // the database is lost: no more clock-ins this cycle

    // The fields the synchronised methods read, written only while the main thread waits.
    QString FMsg;
    std::vector<TKQJ> FDevices;
    platform::TCZKEM* FCZKEM = nullptr;

    mutable std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool suspended_ = false;
    bool woken_ = false;
    bool pendingWake_ = false;
    bool terminated_ = false;
    std::atomic<int> cycles_{0};
};

} // namespace terminal
