/*
 * Wraps the two reader libraries: the first call of any wrapper dlopens its library, and every
 * call resolves the wrapped function by name again. The folder comes from a process-wide
 * SharedValue read at load time, so a later SetM1ReaderSettings affects only loads after
 * UnloadM1ReaderLibraries. g_loadMutex serializes loading, unloading and symbol lookup. The
 * function found is called only after that lock is released.
 */
#include "platform/m1reader/library.h"

#include "platform/ini/inifile.h"
#include "platform/m1reader/abi.h"
#include "platform/shared_value.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <dlfcn.h>

#include <initializer_list>
#include <mutex>

namespace platform {

namespace {

SharedValue<M1ReaderSettings> g_settings;
// Guards loading and unloading of the libraries.
std::mutex g_loadMutex;

struct Library {
    const char* file;
    // All of these are checked at load, and a library lacking any one is unloaded and refused.
    std::initializer_list<const char*> functions; // every one the station calls
    void* handle = nullptr;
};

Library g_symif{
    symif::kLibraryFile,
    {"open_reader", "close_reader", "check_card", "sleep_card", "mif_reset", "cmd_beep"}};
Library g_mwrf32{mwrf32::kLibraryFile, {"rf_init", "rf_exit", "rf_card", "rf_reset", "rf_beep"}};

// An empty folder falls back to the application folder when a QCoreApplication exists, else to the
// current working directory.
QString folderOf(const M1ReaderSettings& s) {
    if (!s.libraryFolder.isEmpty())
        return s.libraryFolder;
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                        : QDir::currentPath();
}

// The handle is set to null in either case, so the next resolve loads the library again.
void unload(Library& lib) {
    if (lib.handle)
        dlclose(lib.handle);
    lib.handle = nullptr;
}

// The address of a function of the library, loading the library first.
template <typename Fn> Fn resolve(Library& lib, const char* name) {
    std::lock_guard lock(g_loadMutex);
    if (!lib.handle) {
        const QString path =
            QDir(folderOf(g_settings.Get())).filePath(QString::fromLatin1(lib.file));
        // RTLD_NOW makes unresolved dependencies fail here rather than at a later call; RTLD_LOCAL
        // keeps the library's symbols out of the global namespace.
        lib.handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!lib.handle) {
            const char* why = dlerror();
            throw EM1ReaderError(QStringLiteral("无法加载读卡器动态库 %1: %2")
                                     .arg(path, QString::fromLocal8Bit(why ? why : "")));
        }
        // A library without one of the functions is no reader library at all: refused
        // here, once, instead of failing at every later call of the missing one.
        QStringList missing;
        for (const char* function : lib.functions)
            if (!dlsym(lib.handle, function))
                missing.append(QString::fromLatin1(function));
        if (!missing.isEmpty()) {
            unload(lib);
            throw EM1ReaderError(QStringLiteral("读卡器动态库 %1 中找不到函数 %2")
                                     .arg(path, missing.join(QStringLiteral(", "))));
        }
    }
    // Clears any pending loader error so that a failed dlsym below is not confused with an older
    // one.
    dlerror();
    void* address = dlsym(lib.handle, name);
    // After the load-time check, this fails only for a name missing from the library's functions
    // list.
    if (!address)
        throw EM1ReaderError(QStringLiteral("读卡器动态库 %1 中找不到函数 %2")
                                 .arg(QString::fromLatin1(lib.file), QString::fromLatin1(name)));
    return reinterpret_cast<Fn>(address);
}

} // namespace

void SetM1ReaderSettings(const M1ReaderSettings& settings) {
    g_settings.Set(settings);
}

M1ReaderSettings GetM1ReaderSettings() {
    return g_settings.Get();
}

// absoluteFilePath of an empty or missing key gives programFolder itself. A relative folder such
// as "lib" under "/opt/st" becomes "/opt/st/lib", an absolute one is kept, and cleanPath folds
// away "..". The result is therefore never empty, so folderOf's fallback does not apply to it.
M1ReaderSettings ReadM1ReaderSettings(const TIniFile& ini, const QString& section,
                                      const QString& programFolder) {
    M1ReaderSettings s;
    const QString folder = ini.ReadString(section, QStringLiteral("M1ReaderLibFolder"), QString());
    s.libraryFolder = QDir::cleanPath(QDir(programFolder).absoluteFilePath(folder));
    return s;
}

// Holding g_loadMutex keeps the unload from overlapping a load or symbol lookup in resolve.
void UnloadM1ReaderLibraries() {
    std::lock_guard lock(g_loadMutex);
    unload(g_symif);
    unload(g_mwrf32);
}

namespace symif {

// Each wrapper looks up its symbol anew on every call, so after an unload the next call loads the
// library from the folder then set.
int32_t open_reader(int32_t port, int32_t baud) {
    return resolve<m1_open_reader_fn>(g_symif, "open_reader")(port, baud);
}
void close_reader(int32_t handle) {
    resolve<m1_close_reader_fn>(g_symif, "close_reader")(handle);
}
int16_t check_card(int32_t handle, int32_t mode, uint32_t* serial) {
    return resolve<m1_check_card_fn>(g_symif, "check_card")(handle, mode, serial);
}
void sleep_card(int32_t handle) {
    resolve<m1_sleep_card_fn>(g_symif, "sleep_card")(handle);
}
void mif_reset(int32_t handle, int32_t ms) {
    resolve<m1_mif_reset_fn>(g_symif, "mif_reset")(handle, ms);
}
int16_t cmd_beep(int32_t handle, int32_t length, int32_t times) {
    return resolve<m1_cmd_beep_fn>(g_symif, "cmd_beep")(handle, length, times);
}

} // namespace symif

namespace mwrf32 {

int32_t rf_init(int32_t port, int32_t baud) {
    return resolve<m1_rf_init_fn>(g_mwrf32, "rf_init")(port, baud);
}
void rf_exit(int32_t handle) {
    resolve<m1_rf_exit_fn>(g_mwrf32, "rf_exit")(handle);
}
int16_t rf_card(int32_t handle, int32_t mode, uint32_t* serial) {
    return resolve<m1_rf_card_fn>(g_mwrf32, "rf_card")(handle, mode, serial);
}
void rf_reset(int32_t handle, int32_t ms) {
    resolve<m1_rf_reset_fn>(g_mwrf32, "rf_reset")(handle, ms);
}
void rf_beep(int32_t handle, int32_t length) {
    resolve<m1_rf_beep_fn>(g_mwrf32, "rf_beep")(handle, length);
}

} // namespace mwrf32

} // namespace platform
