#pragma once
// Attendance devices: the control TCZKEM with the operations the device log thread uses and
// the real-time attendance event. The work is done by a backend: the driver library named
// by the settings (attdev_abi.h, docs/devices.md), or what a test installs.

#include "platform/errors.h"
#include "platform/ini/inifile.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace platform {

// The driver itself failed (not the device saying no); carries the driver's code.
class EDeviceError : public Exception {
public:
    EDeviceError(const QString& message, int code) : Exception(message), code_(code) {}
    int ErrorCode() const { return code_; }

private:
    int code_;
};

// Status number whose value is the number of attendance records the device holds.
constexpr int kStatusAttendanceCount = 6;
// Event mask with every event.
constexpr int kAllEvents = 65535;

// One attendance record as a device delivers it.
struct TAttRecord {
    QString EnrollNumber;
    int VerifyMethod = 0;
    int AttState = 0;
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
    int WorkCode = 0;
};

// What a backend does for one control. The log thread calls it; the event sink may be
// called on any thread. Results: true = yes; failures of the backend itself raise
// EDeviceError.
class DeviceBackend {
public:
    using EventSink = std::function<void(const TAttRecord& record, int isInvalid)>;
    virtual ~DeviceBackend() = default;
    virtual bool Connect(const QString& address, int port) = 0;
    virtual bool EnableDevice(int machine, bool enabled) = 0;
    // An empty sink removes it; once that returns, the old sink is not running.
    virtual void SetEventSink(EventSink sink) = 0;
    virtual bool RegisterEvents(int machine, int mask) = 0;
    virtual int LastError() = 0;
    virtual bool GetDeviceStatus(int machine, int status, int& value) = 0;
    virtual bool ReadAllAttendance(int machine) = 0;
    virtual bool FetchNextAttendance(int machine, TAttRecord& record) = 0;
    virtual bool ClearAttendance(int machine) = 0;
};

// Settings of the device layer and the device log thread (section [Station]).
struct DeviceSettings {
    // The driver library (absolute, or relative to the executable's folder). Empty: no
    // driver, and no device connects.
    QString driverLibrary;
    // Folder of the journal of fetched records; empty = the executable's folder.
    QString journalFolder;
};
void SetDeviceSettings(const DeviceSettings& settings);
DeviceSettings GetDeviceSettings();
// DeviceDriver and DeviceJournalFolder of [Station]; relative paths from programFolder.
DeviceSettings ReadDeviceSettings(const TIniFile& ini, const QString& programFolder);

// Makes the backend of each new control. Empty = the driver of the settings. Tests put
// the simulated devices here.
using DeviceBackendFactory = std::function<std::unique_ptr<DeviceBackend>()>;
void SetDeviceBackendFactory(DeviceBackendFactory factory);

// The backend of a driver library (a path, or a bare file name that the system loader
// looks up); a missing or unusable library gives a backend that never connects (the reason
// goes to the warning log once per library).
std::unique_ptr<DeviceBackend> CreateDriverBackend(const QString& library);
// Why the controls made now cannot reach any device: empty when a backend factory is
// installed or the driver library of the settings loads; otherwise "no driver set" (an
// empty text is never returned then) or the loader's reason (dlerror) or the interface's.
QString DeviceDriverProblem();
// Why a driver library cannot be used; empty when it loads.
QString DriverLibraryProblem(const QString& library);

// The device control. Created on the main thread; its operations are called by the log
// thread; its event is raised on the thread the control lives on.
class TCZKEM : public QObject {
public:
    using TCZKEMOnAttTransactionEx =
        std::function<void(QObject* ASender, const QString& EnrollNumber, int IsInValid,
                           int AttState, int VerifyMethod, int Year, int Month, int Day, int Hour,
                           int Minute, int Second, int WorkCode)>;

    explicit TCZKEM(QObject* owner = nullptr);
    ~TCZKEM() override;

    bool ConnectNet(const QString& IPAdd, int Port);
    bool EnableDevice(int MachineNumber, bool Flag);
    bool RegisterEvents(int MachineNumber, int EventMask);
    void GetLastError(int& ErrorCode);
    bool GetDeviceStatus(int MachineNumber, int Status, int& Value);
    bool ReadAllAttendance(int MachineNumber);
    // Out in this order: enroll number, verify method, state, the date and time, work code.
    bool FetchNextAttendance(int MachineNumber, QString& EnrollNumber, int& VerifyMethod,
                             int& AttState, int& Year, int& Month, int& Day, int& Hour, int& Minute,
                             int& Second, int& WorkCode);
    bool ClearAttendance(int MachineNumber);

    void SetOnAttTransactionEx(TCZKEMOnAttTransactionEx handler);

private:
    void raise(const TAttRecord& record, int isInvalid);

    std::unique_ptr<DeviceBackend> backend_;
    std::mutex handlerMutex_;
    TCZKEMOnAttTransactionEx onAttTransactionEx_;
};

} // namespace platform
