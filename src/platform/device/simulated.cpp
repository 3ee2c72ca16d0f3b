/*
 * Implements the scripted fake devices and the backend that the device layer builds through the
 * factory a TSimulatedDevices installs. The TSimulatedDevices and every SimulatedBackend share one
 * Registry that maps "address:port" to a device. On Connect a backend finds its device and appends
 * its own Session to the device's sessions_. Each later operation checks that the session is not
 * broken, then logs itself through TSimulatedDevice::call, which runs the hook and may throw, and
 * only then applies the scripted flags under the device mutex. Locks are always taken in the same
 * order: the device mutex first, then a session's sinkMutex.
 */
#include "platform/device/simulated.h"

#include <QHash>

namespace platform {

namespace {
// The code carried by every EDeviceError thrown here, both scripted driver failures in call and
// broken links in checkLink.
constexpr int kSimulatedDriverFailure = -100;

// The registry key, also used in the "connect" log entry; for example, host "h" and port 4370 give
// "h:4370".
QString keyOf(const QString& address, int port) {
    return address + QLatin1Char(':') + QString::number(port);
}
} // namespace

// Per-backend state that the device reaches through the raw pointer in sessions_. sinkMutex guards
// sink, registered and broken, which RaiseEvent and Drop change from the test's side. buffer is
// read and changed only while the device mutex is held.
struct TSimulatedDevice::Session {
    std::mutex sinkMutex;
    DeviceBackend::EventSink sink;
    bool registered = false;
    bool broken = false;
    QList<TAttRecord> buffer; // what the last read-all delivered, not yet fetched
};

// Shared by TSimulatedDevices and every backend its factory creates, so a backend keeps the map
// alive on its own.
struct TSimulatedDevices::Registry {
    mutable std::mutex mutex;
    QHash<QString, std::shared_ptr<TSimulatedDevice>> devices;
};

void TSimulatedDevice::AddRecord(const TAttRecord& record) {
    std::lock_guard lock(mutex_);
    records_.append(record);
}

// Fills only the enroll number, the date and time, and VerifyMethod 1; every other field keeps
// TAttRecord's default.
void TSimulatedDevice::AddRecord(const QString& enroll, int year, int month, int day, int hour,
                                 int minute, int second) {
    TAttRecord r;
    r.EnrollNumber = enroll;
    r.VerifyMethod = 1;
    r.Year = year;
    r.Month = month;
    r.Day = day;
    r.Hour = hour;
    r.Minute = minute;
    r.Second = second;
    AddRecord(r);
}

QList<TAttRecord> TSimulatedDevice::Records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

int TSimulatedDevice::RecordCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(records_.size());
}

void TSimulatedDevice::SetConnectable(bool value) {
    std::lock_guard lock(mutex_);
    connectable_ = value;
}

void TSimulatedDevice::SetRegisterFails(bool fails, int lastError) {
    std::lock_guard lock(mutex_);
    registerFails_ = fails;
    lastError_ = lastError;
}

void TSimulatedDevice::SetStatusFails(bool fails) {
    std::lock_guard lock(mutex_);
    statusFails_ = fails;
}

void TSimulatedDevice::SetReadAllFails(bool fails) {
    std::lock_guard lock(mutex_);
    readAllFails_ = fails;
}

void TSimulatedDevice::SetClearRefused(bool refused) {
    std::lock_guard lock(mutex_);
    clearRefused_ = refused;
}

void TSimulatedDevice::SetReadLimit(int limit) {
    std::lock_guard lock(mutex_);
    readLimit_ = limit;
}

// Marks every live session broken and unregistered, then forgets them all. Connections() drops to
// 0, RaiseEvent reaches none of them, and each backend's next checked operation throws. A
// session's broken flag is cleared only by its own backend's disconnect, which runs at the next
// Connect or in the backend's destructor.
void TSimulatedDevice::Drop() {
    std::lock_guard lock(mutex_);
    for (Session* s : sessions_) {
        std::lock_guard sinkLock(s->sinkMutex);
        s->broken = true;
        s->registered = false;
    }
    sessions_.clear();
}

void TSimulatedDevice::SetDriverFailure(const QString& operation) {
    std::lock_guard lock(mutex_);
    driverFailure_ = operation;
}

void TSimulatedDevice::SetHook(std::function<void(const QString&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

// The event takes its date and time from the newest stored record; with no records, those fields
// keep their defaults. The event is not added to records_. Only sessions that are registered and
// have a sink are counted: with two connections of which one registered, the result is 1. Each
// sink runs while both the device mutex and its sinkMutex are held.
int TSimulatedDevice::RaiseEvent(const QString& enroll, int isInvalid, int attState) {
    TAttRecord r;
    r.EnrollNumber = enroll;
    r.AttState = attState;
    std::lock_guard lock(mutex_);
    if (!records_.isEmpty()) {
        const TAttRecord& last = records_.last();
        r.Year = last.Year;
        r.Month = last.Month;
        r.Day = last.Day;
        r.Hour = last.Hour;
        r.Minute = last.Minute;
        r.Second = last.Second;
    }
    int delivered = 0;
    for (Session* s : sessions_) {
        std::lock_guard sinkLock(s->sinkMutex);
        if (s->registered && s->sink) {
            s->sink(r, isInvalid);
            ++delivered;
        }
    }
    return delivered;
}

QStringList TSimulatedDevice::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

bool TSimulatedDevice::Enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

int TSimulatedDevice::Connections() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(sessions_.size());
}

// The log entry, the hook and the failure flag are read under the lock, but the hook runs and the
// throw happens after it is released. A hook may therefore block or call Calls() without holding
// the device mutex. The entry is logged even when the call then throws. An empty failureName, as
// connect and lasterror pass, never fails.
void TSimulatedDevice::call(const QString& text, const QString& failureName) {
    std::function<void(const QString&)> hook;
    bool fail = false;
    {
        std::lock_guard lock(mutex_);
        calls_.append(text);
        hook = hook_;
        fail = !failureName.isEmpty() && driverFailure_ == failureName;
    }
    if (hook)
        hook(text);
    if (fail)
        throw EDeviceError(QStringLiteral("Simulated driver failure in %1").arg(failureName),
                           kSimulatedDriverFailure);
}

// Created once per factory call; a backend is linked to at most one device at a time.
class SimulatedBackend : public DeviceBackend {
public:
    explicit SimulatedBackend(std::shared_ptr<TSimulatedDevices::Registry> registry)
        : registry_(std::move(registry)) {}
    ~SimulatedBackend() override { disconnect(); }

    // Any earlier link is dropped first. An unknown address returns false with nothing logged. A
    // known but unconnectable device still logs "connect" and runs the hook before refusing.
    bool Connect(const QString& address, int port) override {
        disconnect();
        std::shared_ptr<TSimulatedDevice> device;
        {
            std::lock_guard lock(registry_->mutex);
            device = registry_->devices.value(keyOf(address, port));
        }
        if (!device)
            return false;
        device->call(QStringLiteral("connect %1").arg(keyOf(address, port)), QString());
        std::lock_guard lock(device->mutex_);
        if (!device->connectable_)
            return false;
        device->sessions_.append(&session_);
        device_ = device;
        return true;
    }

    // This order holds for every operation below: with no device it returns false without logging;
    // with a broken link it throws before logging; otherwise it logs, may fail as scripted, and
    // then takes effect.
    bool EnableDevice(int machine, bool enabled) override {
        if (!device_)
            return false;
        checkLink();
        device_->call(QStringLiteral("enable %1 %2").arg(machine).arg(enabled ? 1 : 0),
                      QStringLiteral("enable"));
        std::lock_guard lock(device_->mutex_);
        device_->enabled_ = enabled;
        return true;
    }

    void SetEventSink(EventSink sink) override {
        std::lock_guard lock(session_.sinkMutex);
        session_.sink = std::move(sink);
    }

    // A mask of 0 unregisters the session. When registration is scripted to fail, registered keeps
    // its old value and LastError then reports the scripted code.
    bool RegisterEvents(int machine, int mask) override {
        if (!device_)
            return false;
        checkLink();
        device_->call(QStringLiteral("register %1 %2").arg(machine).arg(mask),
                      QStringLiteral("register"));
        std::lock_guard lock(device_->mutex_);
        if (device_->registerFails_)
            return false;
        std::lock_guard sinkLock(session_.sinkMutex);
        session_.registered = mask != 0;
        return true;
    }

    int LastError() override {
        if (!device_)
            return 0;
        checkLink();
        device_->call(QStringLiteral("lasterror"), QString());
        std::lock_guard lock(device_->mutex_);
        return device_->lastError_;
    }

    // Only kStatusAttendanceCount gets a real answer, and it counts all records regardless of
    // readLimit_; any other status number yields 0.
    bool GetDeviceStatus(int machine, int status, int& value) override {
        if (!device_)
            return false;
        checkLink();
        device_->call(QStringLiteral("status %1 %2").arg(machine).arg(status),
                      QStringLiteral("status"));
        std::lock_guard lock(device_->mutex_);
        if (device_->statusFails_)
            return false;
        value = status == kStatusAttendanceCount ? static_cast<int>(device_->records_.size()) : 0;
        return true;
    }

    // Replaces any unfetched buffer with a snapshot of the records, so later AddRecord calls are
    // not seen until the next read-all. With 5 records and a limit of 2, the buffer holds the
    // oldest two; a limit of 0 leaves it empty. A scripted failure keeps the old buffer.
    bool ReadAllAttendance(int machine) override {
        if (!device_)
            return false;
        checkLink();
        device_->call(QStringLiteral("readall %1").arg(machine), QStringLiteral("readall"));
        std::lock_guard lock(device_->mutex_);
        if (device_->readAllFails_)
            return false;
        session_.buffer = device_->records_;
        if (device_->readLimit_ >= 0)
            session_.buffer = session_.buffer.mid(0, device_->readLimit_);
        return true;
    }

    // Hands out the buffer oldest first and returns false once it is empty. The device's own
    // records stay until ClearAttendance.
    bool FetchNextAttendance(int machine, TAttRecord& record) override {
        if (!device_)
            return false;
        checkLink();
        device_->call(QStringLiteral("next %1").arg(machine), QStringLiteral("next"));
        std::lock_guard lock(device_->mutex_);
        if (session_.buffer.isEmpty())
            return false;
        record = session_.buffer.takeFirst();
        return true;
    }

    // Empties the device's records for all connections; buffers already filled by read-all in any
    // session keep their copies.
    bool ClearAttendance(int machine) override {
        if (!device_)
            return false;
        checkLink();
        device_->call(QStringLiteral("clear %1").arg(machine), QStringLiteral("clear"));
        std::lock_guard lock(device_->mutex_);
        if (device_->clearRefused_)
            return false;
        device_->records_.clear();
        return true;
    }

private:
    void checkLink() {
        bool broken;
        {
            std::lock_guard lock(session_.sinkMutex);
            broken = session_.broken;
        }
        if (broken)
            throw EDeviceError(QStringLiteral("Simulated connection lost"),
                               kSimulatedDriverFailure);
    }

    // The session's pointer must leave sessions_ before the backend dies, because the device holds
    // only a raw pointer to session_; the destructor depends on this. Resetting broken lets the
    // next Connect start with a working link.
    void disconnect() {
        if (!device_)
            return;
        std::lock_guard lock(device_->mutex_);
        device_->sessions_.removeAll(&session_);
        device_.reset();
        std::lock_guard sinkLock(session_.sinkMutex);
        session_.broken = false;
    }

    std::shared_ptr<TSimulatedDevices::Registry> registry_;
    std::shared_ptr<TSimulatedDevice> device_;
    TSimulatedDevice::Session session_;
};

// The lambda keeps its own copy of the registry pointer, and each backend it creates receives a
// copy as well.
TSimulatedDevices::TSimulatedDevices() : registry_(std::make_shared<Registry>()) {
    std::shared_ptr<Registry> registry = registry_;
    SetDeviceBackendFactory([registry]() -> std::unique_ptr<DeviceBackend> {
        return std::make_unique<SimulatedBackend>(registry);
    });
}

// Clears the factory so that later backends are no longer simulated; backends already made keep
// their registry and device.
TSimulatedDevices::~TSimulatedDevices() {
    SetDeviceBackendFactory({});
}

// A device already stored under the same address and port is replaced in the map; backends already
// connected to it keep the old one.
std::shared_ptr<TSimulatedDevice> TSimulatedDevices::Add(const QString& address, int port) {
    auto device = std::make_shared<TSimulatedDevice>(address, port);
    std::lock_guard lock(registry_->mutex);
    registry_->devices.insert(keyOf(address, port), device);
    return device;
}

// Returns an empty pointer when nothing is registered under the key.
std::shared_ptr<TSimulatedDevice> TSimulatedDevices::Find(const QString& address, int port) const {
    std::lock_guard lock(registry_->mutex);
    return registry_->devices.value(keyOf(address, port));
}

} // namespace platform
