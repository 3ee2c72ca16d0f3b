#include "terminal/rskaoqindaka.h"

#include "core/sysset.h"
#include "platform/device/device.h"
#include "platform/ini/inifile.h"
#include "platform/system/system.h"
#include "terminal/logthread.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

#include <atomic>

namespace terminal {

namespace {

constexpr uint32_t kForcedWakeAfterMs = 60000;
// FLastReadTick is written by both threads, whole.
static_assert(std::atomic_ref<uint32_t>::required_alignment <= alignof(uint32_t));

} // namespace

void TfrmRSKaoQinDaKa::tmKQTimer() {
    std::atomic_ref<uint32_t> lastRead(FLastReadTick);
    // Unsigned difference: right across the counter's wrap.
    if (static_cast<uint32_t>(platform::GetTickCount() - lastRead.load()) > kForcedWakeAfterMs) {
        lastRead.store(0);
        AddThreadLog(QStringLiteral("强制唤醒读取考勤记录线程"));
        if (LogThread)
            LogThread->Resume();
    }
}

void TfrmRSKaoQinDaKa::CZKEM1AttTransactionEx(QObject*, const QString& EnrollNumber, int IsInValid,
                                              int, int, int, int, int, int, int, int, int) {
    AddThreadLog(
        QStringLiteral("得到%1的考勤通知，状态：%2").arg(EnrollNumber, QString::number(IsInValid)));
    // Remembered when a cycle is running: that cycle may have read the device already.
    if (LogThread)
        LogThread->Resume(true);
}

void TfrmRSKaoQinDaKa::StartLogThread() {
    if (LogThread)
        return;
    const QString exePath = core::Sysset ? core::Sysset->ExePath : QString();
    const platform::TIniFile ini(exePath + QStringLiteral("Sysconf.ini"));
    const platform::DeviceSettings settings = platform::ReadDeviceSettings(ini, exePath);
    platform::SetDeviceSettings(settings);
    QString folder = settings.journalFolder;
    if (folder.isEmpty())
        folder = exePath.isEmpty() ? QDir::currentPath() : exePath;

    auto* thread = new TLogThread(this, QDir(folder).filePath(kKQJournalFileName));
    LogThread = thread;
    // The window never outlives its thread: once the window goes, the thread is stopped
    // before anything of the window is freed.
    connect(this, &QObject::destroyed, [guard = QPointer<TLogThread>(thread)] {
        if (!guard)
            return;
        if (LogThread == guard)
            LogThread = nullptr;
        delete guard.data();
    });
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, thread, [thread] { thread->Terminate(); });
}

void TfrmRSKaoQinDaKa::StopLogThread() {
    if (!LogThread || LogThread->Form() != this)
        return;
    TLogThread* thread = LogThread;
    LogThread = nullptr;
    delete thread;
}

} // namespace terminal
