#include "terminal/logthread.h"
#include "terminal/logthread_helpers.h"

#include "core/sysset.h"
#include "platform/application.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/db/sqltext.h"
#include "platform/system/system.h"
#include "platform/text/encoding.h"
#include "terminal/rskaoqindaka.h"
#include "terminal/rskaoqindaka_intake.h"

#include <QCoreApplication>
#include <QThread>

#include <exception>
#include <utility>

namespace terminal {

namespace {

constexpr int kMachine = 1;

// ---- Statement of the device list (the punch check is in logthread_records.cpp) ----
// clang-format off

// The device list of this computer, run as it stands on the server; %1 the quoted name.
const QString kDevicesSql = QStringLiteral(R"(SELECT * FROM BioGateSet
where BGS_FaceSourceFlag=0 and BGS_PcName=%1)");

// clang-format on

// Whether tick `at` has come, right across the counter's wrap.
bool due(uint32_t now, uint32_t at) {
    return static_cast<int32_t>(now - at) >= 0;
}

QString applicationTitle() {
    if (auto* app = dynamic_cast<platform::TApplication*>(QCoreApplication::instance()))
        return app->Title;
    return QString();
}

} // namespace

namespace logthread {

QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return platform::ExceptionText(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// An enroll number is the employee key: digits only.
bool ValidEnrollNo(const QString& enrollNo) {
    if (enrollNo.isEmpty() || enrollNo.size() > 18)
        return false;
    for (QChar c : enrollNo)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

const QString kInvalidEnrollNo = QStringLiteral("无效的考勤号码");
const QString kInvalidTime = QStringLiteral("无效的考勤时间");

} // namespace logthread

using namespace logthread;

TLogThread::TLogThread(TfrmRSKaoQinDaKa* form, const QString& journalFile)
    : form_(form), journalFile_(journalFile), sync_(this) {
    setObjectName(QStringLiteral("LogThread"));
    start();
}

TLogThread::~TLogThread() {
    Stop();
    // The device controls are children of this object and go with it.
}

void TLogThread::Resume(bool remember) {
    std::lock_guard lock(wakeMutex_);
    if (suspended_) {
        woken_ = true;
        wake_.notify_all();
    } else if (remember) {
        pendingWake_ = true;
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
            AskForDatabase();
            // A device list that could not be read is read again after each wake-up.
            if (!listed)
                listed = ConnectDevices();
        }
    } catch (const platform::EThreadStopped&) {
        // Stopped while waiting for the main thread: the window may be gone. The records
        // whose clock-in finished are marked; the others wait for the next start.
        try {
            FlushDone();
        } catch (...) {
        }
    } catch (...) {
        const QString text = errorText(std::current_exception());
        try {
            Log(QStringLiteral("读取考勤记录线程出错：%1").arg(text));
        } catch (...) {
        }
    }
}

bool TLogThread::ConnectDevices() {
    std::vector<TKQJ> rows;
    try {
        // On the main thread, which owns the main connection; never a login there.
        Synchronize([this, &rows] {
            if (!core::Sysset)
                throw platform::Exception(QStringLiteral("No data module"));
            if (!core::Sysset->acDaZuz->Connected()) {
                TIntake::Of(*form_).MainLost(QString());
                throw platform::Exception(QStringLiteral("数据库未连接"));
            }
            auto query = std::make_unique<platform::TADOQuery>();
            query->SetConnection(core::Sysset->acDaZuz);
            query->SQL().SetText(kDevicesSql.arg(platform::QuotedStr(core::Sysset->ComputerName)));
            query->Open();
            while (!query->Eof()) {
                TKQJ row;
                row.IP = query->FieldByName(QStringLiteral("BGS_IP")).AsString();
                row.Port = query->FieldByName(QStringLiteral("BGS_Port")).AsInteger();
                rows.push_back(row);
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
    if (rows.empty())
        return true;
    // Without a usable driver no device can ever connect: said once, with the reason.
    const QString problem = platform::DeviceDriverProblem();
    if (!problem.isEmpty()) {
        const QString text = QStringLiteral("考勤机驱动程序不能使用，%1台考勤机无法连接：%2")
                                 .arg(rows.size())
                                 .arg(problem);
        Log(text);
        if (!driverReported_) {
            driverReported_ = true;
            Synchronize(
                [text] { platform::MessageBox(text, applicationTitle(), platform::MB_OK); });
        }
        return true;
    }
    FDevices = std::move(rows);
    for (TKQJ& device : FDevices) {
        if (Terminated())
            break;
        ConnectDevice(device);
    }
    return true;
}

bool TLogThread::ConnectDevice(TKQJ& device) {
    CreateDeviceControl();
    platform::TCZKEM* control = FCZKEM;
    bool connected = false;
    try {
        connected = control->ConnectNet(device.IP, device.Port);
    } catch (...) {
        Log(QStringLiteral("连接考勤机%1出错：%2")
                .arg(device.IP, errorText(std::current_exception())));
    }
    if (!connected) {
        Synchronize([control] { delete control; });
        FCZKEM = nullptr;
        device.RetryAt = platform::GetTickCount() + static_cast<uint32_t>(device.Retry.next());
        if (!device.Reported) {
            device.Reported = true;
            Log(QStringLiteral("考勤机%1连接不上，稍后再试").arg(device.IP));
        }
        return false;
    }
    device.CZKEM = control;
    device.Retry.tries = 0;
    if (device.Reported) {
        device.Reported = false;
        Log(QStringLiteral("考勤机%1已连接").arg(device.IP));
    }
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
                    // The box waits for a click: once per device, a reconnect logs it.
                    if (device.RegisterReported) {
                        Log(QStringLiteral("考勤机%1登记实时事件失败：%2")
                                .arg(device.IP)
                                .arg(code));
                    } else {
                        device.RegisterReported = true;
                        Synchronize([code] {
                            platform::MessageBox(QString::number(code), applicationTitle(),
                                                 platform::MB_OK);
                        });
                    }
                }
            },
            [&] { control->EnableDevice(kMachine, true); });
    } catch (const platform::EThreadStopped&) {
        throw;
    } catch (...) {
        // The device stays in the list: it is connected and is read in every cycle.
        Log(QStringLiteral("连接考勤机%1出错：%2")
                .arg(device.IP, errorText(std::current_exception())));
    }
    return true;
}

void TLogThread::Disconnect(TKQJ& device) {
    platform::TCZKEM* control = device.CZKEM;
    device.CZKEM = nullptr;
    if (FCZKEM == control)
        FCZKEM = nullptr;
    // Tried again at the next cycle.
    device.Retry.tries = 0;
    device.RetryAt = platform::GetTickCount();
    device.Reported = true;
    Synchronize([control] { delete control; });
}

void TLogThread::Cycle() {
    journalHeld_ = false;
    if (cycles_.load() > 0)
        RetryJournalFile();
    for (TKQJ& device : FDevices) {
        if (!device.CZKEM) {
            if (!due(platform::GetTickCount(), device.RetryAt) || !ConnectDevice(device))
                continue;
        }
        Log(QStringLiteral("读取%1的考勤记录").arg(device.IP));
        FCZKEM = device.CZKEM;
        try {
            ReadDeviceLogs(device.IP);
        } catch (const platform::EThreadStopped&) {
            throw;
        } catch (const platform::EDeviceError& e) {
            // The driver failed: the link is taken as lost and made again.
            Log(QStringLiteral("读取%1的考勤记录出错：%2").arg(device.IP, e.message()));
            Log(QStringLiteral("考勤机%1断开连接，稍后重新连接").arg(device.IP));
            Disconnect(device);
        } catch (...) {
            Log(QStringLiteral("读取%1的考勤记录出错：%2")
                    .arg(device.IP, errorText(std::current_exception())));
        }
        if (Terminated())
            return;
    }
    // What this cycle read, with what earlier cycles or an earlier run left, also when no
    // device is connected.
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
                if (!ValidEnrollNo(enrollNo))
                    rejected.append({enrollNo, time, kInvalidEnrollNo});
                else if (!JournalTimeValue(time, value))
                    rejected.append({enrollNo, time, kInvalidTime});
                else
                    fetched.append({enrollNo, time});
            }
            // Journaled before the clear: from the clear on, the journal is their only copy.
            Journal().Add(ip, fetched, rejected);
            const int read = static_cast<int>(fetched.size() + rejected.size());
            if (!fileJournal_) {
                Log(QStringLiteral("考勤记录暂存文件不能使用，%1的考勤记录不清除").arg(ip));
                return;
            }
            if (read < count) {
                // Cleared now, the records not delivered would be gone.
                Log(QStringLiteral("只读到%1个考勤记录，少于%2个，考勤机上的记录不清除")
                        .arg(read)
                        .arg(count));
                return;
            }
            if (!FCZKEM->ClearAttendance(kMachine)) {
                Log(QStringLiteral("清除%1的考勤记录失败，记录留在考勤机上").arg(ip));
                return;
            }
            try {
                fileJournal_->Cleared(ip);
            } catch (const platform::Exception& e) {
                // Its done records are then kept longer than needed, no harm.
                Log(QStringLiteral("考勤记录暂存文件出错：%1").arg(e.message()));
            }
            Log(QStringLiteral("清楚考勤记录成功"));
        },
        [&] { FCZKEM->EnableDevice(kMachine, true); });
    for (const TKQJournal::Rejected& r : rejected) {
        if (r.Error == kInvalidEnrollNo)
            Log(QStringLiteral("考勤记录的考勤号码无效：%1，时间：%2").arg(r.EnrollNo, r.LogTime));
        else
            Log(QStringLiteral("%1的考勤记录时间无效：%2").arg(r.EnrollNo, r.LogTime));
    }
    // Clocked in at the cycle's end, with the other devices' records in punch-time order.
}

void TLogThread::AskForDatabase() {
    // A login can take seconds: the reconnect makes it off the window's thread and wakes
    // this thread once the database is back.
    Synchronize([this] {
        platform::TADOConnection* connection = core::Sysset ? core::Sysset->acDaZuz : nullptr;
        if (connection && !connection->Connected())
            TIntake::Of(*form_).MainLost(QString());
    });
}

void TLogThread::SetLastReadTick(uint32_t value) {
    sync_.RunUnlessCancelled(
        [this, value] { std::atomic_ref<uint32_t>(form_->FLastReadTick).store(value); });
}

void TLogThread::Suspend() {
    std::unique_lock lock(wakeMutex_);
    if (pendingWake_ || terminated_) {
        pendingWake_ = false;
        return;
    }
    suspended_ = true;
    woken_ = false;
    wake_.wait(lock, [this] { return woken_ || terminated_; });
    suspended_ = false;
}

} // namespace terminal
