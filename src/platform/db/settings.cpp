/*
 * Holds the process-wide database settings and the GetDate clock source in shared holders. Reading
 * the clock falls back to the local time while no source is set.
 */
#include "platform/db/settings.h"

#include "platform/shared_value.h"

namespace platform {

namespace {

SharedValue<DbSettings> g_settings;
SharedValue<std::function<QDateTime()>> g_serverClock;

} // namespace

void SetDbSettings(const DbSettings& settings) {
    g_settings.Set(settings);
}

DbSettings GetDbSettings() {
    return g_settings.Get();
}

void SetServerClock(std::function<QDateTime()> source) {
    g_serverClock.Set(std::move(source));
}

QDateTime ServerClockNow() {
    const std::function<QDateTime()> source = g_serverClock.Get();
    return source ? source() : QDateTime::currentDateTime();
}

} // namespace platform
