/*
 * Keeps the process-wide device settings and an optional backend factory, and builds TCZKEM on top
 * of them. Each control picks its backend once, when it is constructed: the installed factory if
 * there is one, otherwise a backend for the driver library named in the settings. The control
 * operations pass straight to that backend. Attendance events come from the backend's sink on
 * whatever thread the driver uses; raise turns each one into a queued call on the control's own
 * thread. That queued call reads the handler under handlerMutex_, so the handler can be replaced
 * from any thread.
 */
#include "platform/device/device.h"

#include "platform/shared_value.h"

#include <QDir>

namespace platform {

namespace {

// Both values are read only when a control is constructed, so a later Set changes only the
// controls made after it.
SharedValue<DeviceSettings> g_settings;
SharedValue<DeviceBackendFactory> g_factory;

} // namespace

void SetDeviceSettings(const DeviceSettings& settings) {
    g_settings.Set(settings);
}

DeviceSettings GetDeviceSettings() {
    return g_settings.Get();
}

// An empty key stays empty, which means no driver or the executable's folder. Any other value is
// resolved against programFolder and cleaned: "drv/../lib/a.so" with folder "/opt/st" gives
// "/opt/st/lib/a.so". A bare file name read here therefore also becomes a path inside
// programFolder.
DeviceSettings ReadDeviceSettings(const TIniFile& ini, const QString& programFolder) {
    const QString section = QStringLiteral("Station");
    auto path = [&](const QString& key) {
        const QString value = ini.ReadString(section, key, QString());
        if (value.isEmpty())
            return value;
        return QDir::cleanPath(QDir(programFolder).absoluteFilePath(value));
    };
    DeviceSettings s;
    s.driverLibrary = path(QStringLiteral("DeviceDriver"));
    s.journalFolder = path(QStringLiteral("DeviceJournalFolder"));
    return s;
}

void SetDeviceBackendFactory(DeviceBackendFactory factory) {
    g_factory.Set(std::move(factory));
}

// An installed factory alone is enough for an empty answer. Otherwise the answer comes from
// DriverLibraryProblem, which also loads and caches the library as a side effect.
QString DeviceDriverProblem() {
    if (g_factory.Get())
        return QString();
    return DriverLibraryProblem(GetDeviceSettings().driverLibrary);
}

// The sink captures this. That is sound only because the destructor removes the sink before the
// object's members go away.
TCZKEM::TCZKEM(QObject* owner) : QObject(owner) {
    const DeviceBackendFactory factory = g_factory.Get();
    backend_ = factory ? factory() : CreateDriverBackend(GetDeviceSettings().driverLibrary);
    backend_->SetEventSink(
        [this](const TAttRecord& record, int isInvalid) { raise(record, isInvalid); });
}

TCZKEM::~TCZKEM() {
    // No sink call is running or to come once this returns; events already queued to
    // this object go with it.
    backend_->SetEventSink({});
    // The reset runs the backend's destructor, which closes the driver handle, before the QObject
    // base is torn down.
    backend_.reset();
}

bool TCZKEM::ConnectNet(const QString& IPAdd, int Port) {
    return backend_->Connect(IPAdd, Port);
}

bool TCZKEM::EnableDevice(int MachineNumber, bool Flag) {
    return backend_->EnableDevice(MachineNumber, Flag);
}

bool TCZKEM::RegisterEvents(int MachineNumber, int EventMask) {
    return backend_->RegisterEvents(MachineNumber, EventMask);
}

void TCZKEM::GetLastError(int& ErrorCode) {
    ErrorCode = backend_->LastError();
}

bool TCZKEM::GetDeviceStatus(int MachineNumber, int Status, int& Value) {
    return backend_->GetDeviceStatus(MachineNumber, Status, Value);
}

bool TCZKEM::ReadAllAttendance(int MachineNumber) {
    return backend_->ReadAllAttendance(MachineNumber);
}

// When the backend reports no record, every output argument is left as the caller passed it.
bool TCZKEM::FetchNextAttendance(int MachineNumber, QString& EnrollNumber, int& VerifyMethod,
                                 int& AttState, int& Year, int& Month, int& Day, int& Hour,
                                 int& Minute, int& Second, int& WorkCode) {
    TAttRecord r;
    if (!backend_->FetchNextAttendance(MachineNumber, r))
        return false;
    EnrollNumber = r.EnrollNumber;
    VerifyMethod = r.VerifyMethod;
    AttState = r.AttState;
    Year = r.Year;
    Month = r.Month;
    Day = r.Day;
    Hour = r.Hour;
    Minute = r.Minute;
    Second = r.Second;
    WorkCode = r.WorkCode;
    return true;
}

bool TCZKEM::ClearAttendance(int MachineNumber) {
    return backend_->ClearAttendance(MachineNumber);
}

void TCZKEM::SetOnAttTransactionEx(TCZKEMOnAttTransactionEx handler) {
    // The lock pairs with the one in the queued call of raise, which may read the handler on
    // another thread at the same time.
    std::lock_guard lock(handlerMutex_);
    onAttTransactionEx_ = std::move(handler);
}

// This is called on the driver's thread. The record is captured by value, so the queued call does
// not depend on the sink's argument staying alive.
void TCZKEM::raise(const TAttRecord& record, int isInvalid) {
    QMetaObject::invokeMethod(
        this,
        [this, record, isInvalid] {
            // The handler is read when the call is delivered, not when the event arrived. A
            // handler set in between receives the event, and clearing it drops the events still
            // pending.
            TCZKEMOnAttTransactionEx handler;
            {
                std::lock_guard lock(handlerMutex_);
                handler = onAttTransactionEx_;
            }
            if (handler)
                handler(this, record.EnrollNumber, isInvalid, record.AttState, record.VerifyMethod,
                        record.Year, record.Month, record.Day, record.Hour, record.Minute,
                        record.Second, record.WorkCode);
        },
        Qt::QueuedConnection);
}

} // namespace platform
