#include "platform/db/settings.h"

#include <mutex>

namespace platform {

namespace {

std::mutex g_mutex;
DbSettings g_settings;
std::function<QDateTime()> g_serverClock;

} // namespace

void SetDbSettings(const DbSettings& settings) {
    std::lock_guard lock(g_mutex);
    g_settings = settings;
}

DbSettings GetDbSettings() {
    std::lock_guard lock(g_mutex);
    return g_settings;
}

void SetServerClock(std::function<QDateTime()> source) {
    std::lock_guard lock(g_mutex);
    g_serverClock = std::move(source);
}

QDateTime ServerClockNow() {
    std::function<QDateTime()> source;
    {
        std::lock_guard lock(g_mutex);
        source = g_serverClock;
    }
    return source ? source() : QDateTime::currentDateTime();
}

} // namespace platform
