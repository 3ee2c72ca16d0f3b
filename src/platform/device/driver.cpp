// The backend of a driver library loaded at run time (attdev_abi.h).
#include "platform/device/attdev_abi.h"
#include "platform/device/device.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtGlobal>

#include <cstring>
#include <dlfcn.h>

namespace platform {

namespace {

// Holds one entry per interface function. One table is filled by loadDriver for each library path,
// shared by every backend of that library, and kept for the life of the process.
struct DriverApi {
    int (*abi_version)();
    attdev_device* (*open)();
    void (*close)(attdev_device*);
    int (*connect)(attdev_device*, const char*, int);
    int (*enable)(attdev_device*, int, int);
    int (*set_event_handler)(attdev_device*, attdev_event_fn, void*);
    int (*register_events)(attdev_device*, int, int);
    int (*last_error)(attdev_device*, int*);
    int (*status)(attdev_device*, int, int, int*);
    int (*read_all)(attdev_device*, int);
    int (*next_record)(attdev_device*, int, attdev_record*);
    int (*clear)(attdev_device*, int);
};

// The symbol is cast to the pointer type of the field; the result is false when dlsym finds
// nothing.
template <class F> bool resolve(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    return out != nullptr;
}

// The loaded libraries stay loaded for the life of the process: a driver thread may still
// be finishing when its last handle closes. The tables are never destroyed, so their
// entries stay reachable up to the very end (no leak report at exit either).
std::mutex g_loadMutex;
QHash<QString, const DriverApi*>& g_loaded = *new QHash<QString, const DriverApi*>;
// Maps a path to the reason it failed. A failing library is therefore opened and warned about only
// once, and it is not retried later in the process.
QHash<QString, QString>& g_failed = *new QHash<QString, QString>;

// Runs entirely under g_loadMutex. RTLD_NOW makes unresolved symbols fail at open time instead of
// at the first call, and RTLD_LOCAL keeps the library's symbols to itself.
const DriverApi* loadDriver(const QString& path) {
    std::lock_guard lock(g_loadMutex);
    if (const DriverApi* api = g_loaded.value(path))
        return api;
    if (g_failed.contains(path))
        return nullptr;
    QString error;
    void* lib = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    auto* api = new DriverApi{};
    if (!lib) {
        error = QString::fromLocal8Bit(dlerror());
    } else if (!(resolve(lib, "attdev_abi_version", api->abi_version) &&
                 resolve(lib, "attdev_open", api->open) &&
                 resolve(lib, "attdev_close", api->close) &&
                 resolve(lib, "attdev_connect", api->connect) &&
                 resolve(lib, "attdev_enable", api->enable) &&
                 resolve(lib, "attdev_set_event_handler", api->set_event_handler) &&
                 resolve(lib, "attdev_register_events", api->register_events) &&
                 resolve(lib, "attdev_last_error", api->last_error) &&
                 resolve(lib, "attdev_status", api->status) &&
                 resolve(lib, "attdev_read_all", api->read_all) &&
                 resolve(lib, "attdev_next_record", api->next_record) &&
                 resolve(lib, "attdev_clear", api->clear))) {
        error = QStringLiteral("a function of the interface is missing");
    } else if (api->abi_version() != ATTDEV_ABI_VERSION) {
        error = QStringLiteral("interface version %1, expected %2")
                    .arg(api->abi_version())
                    .arg(ATTDEV_ABI_VERSION);
    }
    if (!error.isEmpty()) {
        delete api;
        // dlclose is called only when dlopen succeeded. A missing function or a wrong version
        // still unloads the library.
        if (lib)
            dlclose(lib);
        g_failed.insert(path, error);
        qWarning("attendance-device driver %s not usable: %s", qPrintable(path), qPrintable(error));
        return nullptr;
    }
    g_loaded.insert(path, api);
    return api;
}

// No driver: nothing connects.
class NoDriverBackend : public DeviceBackend {
public:
    bool Connect(const QString&, int) override { return false; }
    bool EnableDevice(int, bool) override { return false; }
    void SetEventSink(EventSink) override {}
    bool RegisterEvents(int, int) override { return false; }
    int LastError() override { return 0; }
    bool GetDeviceStatus(int, int, int&) override { return false; }
    bool ReadAllAttendance(int) override { return false; }
    bool FetchNextAttendance(int, TAttRecord&) override { return false; }
    bool ClearAttendance(int) override { return false; }
};

// The copy's last byte is forced to NUL, so a driver that fills all 64 bytes yields at most 63.
// The conversion stops at the first NUL.
TAttRecord fromAbi(const attdev_record& r) {
    TAttRecord out;
    char enroll[ATTDEV_ENROLL_SIZE];
    memcpy(enroll, r.enroll_number, sizeof enroll);
    enroll[ATTDEV_ENROLL_SIZE - 1] = '\0';
    out.EnrollNumber = QString::fromUtf8(enroll);
    out.VerifyMethod = r.verify_method;
    out.AttState = r.att_state;
    out.Year = r.year;
    out.Month = r.month;
    out.Day = r.day;
    out.Hour = r.hour;
    out.Minute = r.minute;
    out.Second = r.second;
    out.WorkCode = r.work_code;
    return out;
}

// Owns one driver handle. The constructor registers onEvent with this as its context, and the
// destructor removes the handler before closing the handle; the interface promises the handler is
// not running once that removal returns.
class DriverBackend : public DeviceBackend {
public:
    DriverBackend(const DriverApi* api, attdev_device* device) : api_(api), device_(device) {
        api_->set_event_handler(device_, &DriverBackend::onEvent, this);
    }
    ~DriverBackend() override {
        api_->set_event_handler(device_, nullptr, nullptr);
        api_->close(device_);
    }

    bool Connect(const QString& address, int port) override {
        // The UTF-8 temporary stays alive until the driver call returns.
        return check("connect", api_->connect(device_, address.toUtf8().constData(), port));
    }
    bool EnableDevice(int machine, bool enabled) override {
        return check("enable", api_->enable(device_, machine, enabled ? 1 : 0));
    }
    void SetEventSink(EventSink sink) override {
        std::lock_guard lock(sinkMutex_);
        sink_ = std::move(sink);
    }
    bool RegisterEvents(int machine, int mask) override {
        return check("register events", api_->register_events(device_, machine, mask));
    }
    // A negative result raises. Otherwise the function returns whatever the driver wrote into
    // code, or 0 if it wrote nothing.
    int LastError() override {
        int code = 0;
        check("last error", api_->last_error(device_, &code));
        return code;
    }
    // value is written only when the driver answers yes.
    bool GetDeviceStatus(int machine, int status, int& value) override {
        int v = 0;
        const bool ok = check("status", api_->status(device_, machine, status, &v));
        if (ok)
            value = v;
        return ok;
    }
    bool ReadAllAttendance(int machine) override {
        return check("read all", api_->read_all(device_, machine));
    }
    bool FetchNextAttendance(int machine, TAttRecord& record) override {
        // The record starts zeroed, and the caller's record is left untouched when the driver
        // reports no record.
        attdev_record r{};
        if (!check("next record", api_->next_record(device_, machine, &r)))
            return false;
        record = fromAbi(r);
        return true;
    }
    bool ClearAttendance(int machine) override {
        return check("clear", api_->clear(device_, machine));
    }

private:
    // A result of -3 raises EDeviceError carrying -3 with the text "Attendance-device driver
    // failed in connect (code -3)". A result of 0 gives false, and any positive result gives true.
    static bool check(const char* operation, int result) {
        if (result < 0)
            throw EDeviceError(QStringLiteral("Attendance-device driver failed in %1 (code %2)")
                                   .arg(QLatin1String(operation))
                                   .arg(result),
                               result);
        return result != 0;
    }

    // Runs on a driver thread and ignores a null context or a null record. The record is converted
    // during the call, because the driver's record is valid only for that call.
    static void onEvent(void* context, const attdev_record* record, int isInvalid) {
        if (!context || !record)
            return;
        auto* self = static_cast<DriverBackend*>(context);
        // Held while the sink runs, so that removing the sink waits for it.
        std::lock_guard lock(self->sinkMutex_);
        if (self->sink_)
            self->sink_(fromAbi(*record), isInvalid);
    }

    const DriverApi* api_;
    attdev_device* device_;
    std::mutex sinkMutex_;
    EventSink sink_;
};

} // namespace

namespace {
// A bare file name is looked up the way the system loader does.
QString loaderPath(const QString& library) {
    // A name containing '/' is made absolute from the current working directory: "./drv.so"
    // becomes a full path, while "libdrv.so" is passed on as it is. Both public functions use the
    // same key, so they share the cache.
    return library.contains(QLatin1Char('/')) ? QFileInfo(library).absoluteFilePath() : library;
}
} // namespace

// Loading here fills the same cache that CreateDriverBackend uses. On failure, the recorded reason
// is read under the lock and returned as "path: reason".
QString DriverLibraryProblem(const QString& library) {
    if (library.isEmpty())
        return QStringLiteral("no driver library is set (DeviceDriver)");
    const QString path = loaderPath(library);
    if (loadDriver(path))
        return QString();
    std::lock_guard lock(g_loadMutex);
    return QStringLiteral("%1: %2").arg(path, g_failed.value(path));
}

// Falls back to NoDriverBackend in three cases: no library set, a library that fails to load, or
// an open call that returns null. Only a load failure is recorded and warned about.
std::unique_ptr<DeviceBackend> CreateDriverBackend(const QString& library) {
    if (library.isEmpty())
        return std::make_unique<NoDriverBackend>();
    const DriverApi* api = loadDriver(loaderPath(library));
    if (!api)
        return std::make_unique<NoDriverBackend>();
    attdev_device* device = api->open();
    if (!device)
        return std::make_unique<NoDriverBackend>();
    return std::make_unique<DriverBackend>(api, device);
}

} // namespace platform
