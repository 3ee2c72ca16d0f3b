// Without the fortified wrappers the C library's header would define open64 itself.
#undef _FORTIFY_SOURCE
#include "bench_testlog.h"

#include <QFile>

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>

namespace {

// Guards g_file and g_written; open64 copies the callback under it and calls it after unlocking,
// so a callback that opens files itself does not deadlock.
std::mutex g_mutex;
std::string g_file;
std::function<void()> g_written;

} // namespace

namespace bench {

void WatchTestLog(const QString& file, std::function<void()> written) {
    std::lock_guard lock(g_mutex);
    g_file = file.isEmpty() ? std::string() : QFile::encodeName(file).toStdString();
    g_written = std::move(written);
}

} // namespace bench

extern "C" int open64(const char* path, int flags, ...) {
    using Open = int (*)(const char*, int, ...);
    // RTLD_NEXT gives the C library's open64 behind this one, looked up once.
    static const auto real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open64"));
    mode_t mode = 0;
    // The mode argument exists only with O_CREAT or O_TMPFILE; O_TMPFILE is tested whole because
    // its bits include O_DIRECTORY.
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    const int fd = real(path, flags, mode);
    if (fd >= 0) {
        std::function<void()> written;
        {
            std::lock_guard lock(g_mutex);
            // The path text must match exactly, so another spelling of the same file is not seen.
            if (!g_file.empty() && g_file == path)
                written = g_written;
        }
        if (written)
            written();
    }
    return fd;
}
