#include "terminal/logthread.h"

#include "core/sysset.h"
#include "platform/application.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/db/sqltext.h"
#include "platform/system/system.h"
#include "platform/text/encoding.h"
#include "terminal/rskaoqindaka.h"

#include <QCoreApplication>
#include <QThread>

#include <exception>

namespace terminal {

namespace {

constexpr int kMachine = 1;

// The device list of this computer, run as it stands on the server (the name is quoted).
const QString kDevicesSql =
    QStringLiteral("SELECT * FROM BioGateSet where BGS_FaceSourceFlag=0  and BGS_PcName=");

QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return platform::ExceptionText(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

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

QString applicationTitle() {
    if (auto* app = dynamic_cast<platform::TApplication*>(QCoreApplication::instance()))
        return app->Title;
    return QString();
}

// Runs body, then finally, whatever body raised; the first error goes on.
template <class Body, class Finally> void tryFinally(Body body, Finally finally) {
    std::exception_ptr error;
    try {
        body();
    } catch (...) {
        error = std::current_exception();
    }
    try {
        finally();
    } catch (...) {
        if (!error)
            error = std::current_exception();
    }
    if (error)
        std::rethrow_exception(error);
}

} // namespace

TLogThread::TLogThread(TfrmRSKaoQinDaKa* form, const QString& journalFile)
    : form_(form), journalFile_(journalFile), sync_(this) {
    setObjectName(QStringLiteral("LogThread"));
    start();
}

TLogThread::~TLogThread() {
    Stop();
    // The device controls are children of this object and go with it.
}

void TLogThread::Resume() {
    std::lock_guard lock(wakeMutex_);
    if (suspended_) {
        woken_ = true;
        wake_.notify_all();
    }
}

void TLogThread::Terminate() {
    std::lock_guard lock(wakeMutex_);
    terminated_ = true;
    wake_.notify_all();
}

bool TLogThread::Terminated() const {
    std::lock_guard lock(wakeMutex_);
    return terminated_;
}

bool TLogThread::Suspended() const {
    std::lock_guard lock(wakeMutex_);
    return suspended_;
}

void TLogThread::Stop() {
    Terminate();
    sync_.Cancel();
    wait();
}

void TLogThread::Synchronize(const std::function<void()>& method) {
    sync_.Call(method);
}

void TLogThread::DoLog() {
    Synchronize([this] { form_->AddThreadLog(FMsg); });
}

void TLogThread::Log(const QString& text) {
    FMsg = text;
    DoLog();
}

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
            const TClockInResult result =
                form_->DeviceClockIn ? form_->DeviceClockIn(FEnrollNo, FLogTime)
                                     : form_->ClockIn(FEnrollNo, FLogTime, TClockInSource::Device);
            if (result == TClockInResult::NotProcessed || (db && !db->Connected()))
                outcome = TClockInOutcome::DatabaseDown;
        });
        if (busy)
            QThread::msleep(20);
    }
    return outcome;
}

void TLogThread::CreateDeviceControl() {
    Synchronize([this] { FCZKEM = new platform::TCZKEM(this); });
}

void TLogThread::run() {
    Execute();
}

void TLogThread::Execute() {
    try {
        OpenJournal();
        bool listed = ConnectDevices();
        SetLastReadTick(0);
        Synchronize([this] { form_->tmKQ->start(); });

        while (!Terminated() && !QCoreApplication::closingDown()) {
            Cycle();
            SetLastReadTick(platform::GetTickCount());
            ++cycles_;
            Suspend();
            if (Terminated())
                break;
            ReconnectDatabase();
            // A device list that could not be read is read again after each wake-up.
            if (!listed)
                listed = ConnectDevices();
        }
    } catch (const platform::EThreadStopped&) {
        // Stopped while waiting for the main thread: the window may be gone.
    } catch (...) {
        const QString text = errorText(std::current_exception());
        try {
            Log(QStringLiteral("读取考勤记录线程出错：%1").arg(text));
        } catch (...) {
        }
    }
}

void TLogThread::OpenJournal() {
    try {
        journal_ = std::make_unique<TKQJournal>(journalFile_);
    } catch (const std::exception& e) {
        // Without the file the records are held in memory only, as long as the process runs.
        journal_ = std::make_unique<TKQJournal>(QStringLiteral(":memory:"));
        Log(QStringLiteral("考勤记录暂存文件不能使用：%1").arg(platform::ExceptionText(e)));
    }
    const int left = journal_->PendingCount();
    if (left > 0)
        Log(QStringLiteral("有%1个上次未处理的考勤记录").arg(left));
}

bool TLogThread::ConnectDevices() {
    std::vector<DeviceRow> rows;
    try {
        // On the main thread, which owns the main connection.
        Synchronize([&rows] {
            if (!core::Sysset)
                throw platform::Exception(QStringLiteral("No data module"));
            auto query = std::make_unique<platform::TADOQuery>();
            query->SetConnection(core::Sysset->acDaZuz);
            query->SQL().Add(kDevicesSql + platform::QuotedStr(core::Sysset->ComputerName));
            query->Open();
            while (!query->Eof()) {
                rows.push_back({query->FieldByName(QStringLiteral("BGS_IP")).AsString(),
                                query->FieldByName(QStringLiteral("BGS_Port")).AsInteger()});
                query->Next();
            }
            query->Close();
        });
    } catch (const platform::EThreadStopped&) {
        throw;
    } catch (...) {
        Log(QStringLiteral("读取考勤机设置出错：%1").arg(errorText(std::current_exception())));
        return false;
    }
    for (const DeviceRow& row : rows) {
        if (Terminated())
            break;
        ConnectDevice(row);
    }
    return true;
}

void TLogThread::ConnectDevice(const DeviceRow& row) {
    CreateDeviceControl();
    platform::TCZKEM* control = FCZKEM;
    bool connected = false;
    try {
        connected = control->ConnectNet(row.IP, row.Port);
    } catch (...) {
        Log(QStringLiteral("连接考勤机%1出错：%2")
                .arg(row.IP, errorText(std::current_exception())));
    }
    if (!connected) {
        Synchronize([control] { delete control; });
        FCZKEM = nullptr;
        return;
    }
    FDevices.push_back({row.IP, control});
    try {
        tryFinally(
            [&] {
                control->EnableDevice(kMachine, false);
                TfrmRSKaoQinDaKa* form = form_;
                control->SetOnAttTransactionEx([form](QObject* sender, const QString& enroll,
                                                      int isInvalid, int state, int verify,
                                                      int year, int month, int day, int hour,
                                                      int minute, int second, int workCode) {
                    form->CZKEM1AttTransactionEx(sender, enroll, isInvalid, state, verify, year,
                                                 month, day, hour, minute, second, workCode);
                });
                if (!control->RegisterEvents(kMachine, platform::kAllEvents)) {
                    int code = 0;
                    control->GetLastError(code);
                    Synchronize([code] {
                        platform::MessageBox(QString::number(code), applicationTitle(),
                                             platform::MB_OK);
                    });
                }
            },
            [&] { control->EnableDevice(kMachine, true); });
    } catch (const platform::EThreadStopped&) {
        throw;
    } catch (...) {
        // The device stays in the list: it is connected and is read in every cycle.
        Log(QStringLiteral("连接考勤机%1出错：%2")
                .arg(row.IP, errorText(std::current_exception())));
    }
}

void TLogThread::Cycle() {
    journalHeld_ = false;
    for (const TKQJ& device : FDevices) {
        Log(QStringLiteral("读取%1的考勤记录").arg(device.IP));
        FCZKEM = device.CZKEM;
        try {
            ReadDeviceLogs(device.IP);
        } catch (const platform::EThreadStopped&) {
            throw;
        } catch (...) {
            Log(QStringLiteral("读取%1的考勤记录出错：%2")
                    .arg(device.IP, errorText(std::current_exception())));
        }
        if (Terminated())
            return;
    }
    // What earlier cycles or an earlier run left, also when no device is connected.
    ProcessJournal();
}

void TLogThread::ReadDeviceLogs(const QString& ip) {
    QList<TKQJournal::Record> fetched;
    QList<TKQJournal::Rejected> rejected;
    FCZKEM->EnableDevice(kMachine, false);
    tryFinally(
        [&] {
            int count = 0;
            if (!FCZKEM->GetDeviceStatus(kMachine, platform::kStatusAttendanceCount, count)) {
                Log(QStringLiteral("没有新的考勤记录"));
                return;
            }
            Log(QStringLiteral("有%1个新的考勤记录").arg(count));
            if (!FCZKEM->ReadAllAttendance(kMachine))
                return;
            QString enroll;
            int verify = 0, state = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0,
                second = 0, workCode = 0;
            while (FCZKEM->FetchNextAttendance(kMachine, enroll, verify, state, year, month, day,
                                               hour, minute, second, workCode)) {
                // The enroll number as the system's 8-bit text.
                const QString enrollNo = platform::FromGbk(platform::ToGbk(enroll));
                const QString time = JournalTimeText(year, month, day, hour, minute, second);
                platform::TDateTime value = 0;
                if (JournalTimeValue(time, value))
                    fetched.append({enrollNo, time});
                else
                    rejected.append({enrollNo, time, QStringLiteral("无效的考勤时间")});
            }
            // Journaled before the clear: from the clear on, the journal is their only copy.
            journal_->Add(ip, fetched, rejected);
            FCZKEM->ClearAttendance(kMachine);
            Log(QStringLiteral("清楚考勤记录成功"));
        },
        [&] { FCZKEM->EnableDevice(kMachine, true); });
    for (const TKQJournal::Rejected& r : rejected)
        Log(QStringLiteral("%1的考勤记录时间无效：%2").arg(r.EnrollNo, r.LogTime));
    ProcessJournal();
}

void TLogThread::ProcessJournal() {
    if (journalHeld_)
        return;
    std::vector<TKQJournal::Entry> pending;
    try {
        pending = journal_->Pending();
    } catch (const platform::Exception& e) {
        Log(QStringLiteral("考勤记录暂存文件出错：%1").arg(e.message()));
        return;
    }
    for (const TKQJournal::Entry& entry : pending) {
        if (doneIds_.contains(entry.Id))
            continue;
        TKQLog log;
        log.EnrollNo = entry.EnrollNo;
        if (!JournalTimeValue(entry.LogTime, log.LogTime)) {
            MarkFailed(entry.Id, QStringLiteral("无效的考勤时间"));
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
                retryIds_.insert(entry.Id);
                journalHeld_ = true;
                return;
            }
            MarkFailed(entry.Id, errorText(error));
            continue;
        }
        if (outcome == TClockInOutcome::DatabaseDown) {
            Log(QStringLiteral("数据库未连接，%1的考勤记录已保留，稍后再处理").arg(entry.EnrollNo));
            retryIds_.insert(entry.Id);
            journalHeld_ = true;
            return;
        }
        retryIds_.remove(entry.Id);
        MarkDone(entry.Id);
        Log(QStringLiteral("处理考勤记录成功"));
    }
}

void TLogThread::MarkDone(qint64 id) {
    try {
        journal_->Done(id);
    } catch (const platform::Exception& e) {
        doneIds_.insert(id);
        Log(QStringLiteral("考勤记录暂存文件出错：%1").arg(e.message()));
    }
}

void TLogThread::MarkFailed(qint64 id, const QString& error) {
    try {
        journal_->Failed(id, error);
    } catch (const platform::Exception& e) {
        doneIds_.insert(id);
        Log(QStringLiteral("考勤记录暂存文件出错：%1").arg(e.message()));
    }
}

void TLogThread::ReconnectDatabase() {
    bool tried = false;
    // On the main thread, which owns the main connection.
    Synchronize([&tried] {
        platform::TADOConnection* connection = core::Sysset ? core::Sysset->acDaZuz : nullptr;
        if (!connection || connection->Connected())
            return;
        tried = true;
        try {
            connection->SetConnected(true);
        } catch (const std::exception&) {
        }
    });
    if (tried)
        Pause(500);
}

void TLogThread::SetLastReadTick(uint32_t value) {
    sync_.RunUnlessCancelled(
        [this, value] { std::atomic_ref<uint32_t>(form_->FLastReadTick).store(value); });
}

void TLogThread::Suspend() {
    std::unique_lock lock(wakeMutex_);
    suspended_ = true;
    woken_ = false;
    wake_.wait(lock, [this] { return woken_ || terminated_; });
    suspended_ = false;
}

void TLogThread::Pause(int ms) {
    std::unique_lock lock(wakeMutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return terminated_; });
}

} // namespace terminal
