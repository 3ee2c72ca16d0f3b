#pragma once
// The device log thread: connects the attendance devices assigned to this computer, then in
// cycles reads each device's new records, journals them, clears them on the device and hands
// each to the clock-in on the main thread; between cycles it sleeps until it is woken by a
// device's real-time event or by the window's tmKQ timer.

#include "platform/datetime.h"
#include "platform/device/device.h"
#include "platform/thread/synccall.h"
#include "terminal/logjournal.h"

#include <QSet>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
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

// One connected device.
struct TKQJ {
    QString IP;
    platform::TCZKEM* CZKEM = nullptr;
};

// File name of the journal in its folder.
inline const QString kKQJournalFileName = QStringLiteral("AttLogJournal.db");

class TLogThread : public QThread {
public:
    // Starts running at once. journalFile: the journal of fetched records.
    TLogThread(TfrmRSKaoQinDaKa* form, const QString& journalFile);
    // Main thread: stops the thread and frees the device controls.
    ~TLogThread() override;

    // Wakes the thread when it is suspended; no effect otherwise (nor after its end).
    void Resume();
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
    struct DeviceRow {
        QString IP;
        int Port = 0;
    };

    void Synchronize(const std::function<void()>& method);
    void DoLog();
    void Log(const QString& text);
    // What became of a record handed to the clock-in.
    enum class TClockInOutcome {
        Done,
        DatabaseDown, // the main database was or became unreachable: keep the record
    };
    TClockInOutcome DoClockIn();
    void CreateDeviceControl();

    void OpenJournal();
    bool ConnectDevices();
    void ConnectDevice(const DeviceRow& row);
    void Cycle();
    void ReadDeviceLogs(const QString& ip);
    void ProcessJournal();
    void MarkDone(qint64 id);
    void MarkFailed(qint64 id, const QString& error);
    void ReconnectDatabase();
    void SetLastReadTick(uint32_t value);
    void Suspend();
    void Pause(int ms); // ends early when told to terminate

    TfrmRSKaoQinDaKa* const form_;
    const QString journalFile_;
    platform::TSynchronizer sync_;
    std::unique_ptr<TKQJournal> journal_;
    QSet<qint64> doneIds_;     // finished records the journal could not mark
    bool journalHeld_ = false; // the database is lost: no more clock-ins this cycle
    QSet<qint64> retryIds_;    // records kept back once because the database was lost

    // The fields the synchronised methods read, written only while the main thread waits.
    QString FMsg;
    std::vector<TKQJ> FDevices;
    platform::TCZKEM* FCZKEM = nullptr;
    QString FEnrollNo;
    platform::TDateTime FLogTime = 0;

    mutable std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool suspended_ = false;
    bool woken_ = false;
    bool terminated_ = false;
    std::atomic<int> cycles_{0};
};

} // namespace terminal
