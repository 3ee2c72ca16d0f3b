/*
 * Provides small system services through file-scope globals: message boxes, a test log file, the
 * screen cursor, a millisecond tick counter, event processing, the host name and the system clock.
 * Each Set* call replaces its global for all later calls. A null backend or an empty tick source
 * sends calls back to Qt or the POSIX calls. The backends are stored as plain pointers and are not
 * owned here. Only the test log is guarded by a mutex.
 */
#include "platform/system/system.h"
#include "platform/system/paint_pacing.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <mutex>

#include <ctime>
#include <unistd.h>

namespace platform {

namespace {

MessageBoxBackend* g_messageBox = nullptr;
ClockBackend* g_clock = nullptr;
std::function<uint32_t()> g_tickSource;
// Starting at crDefault makes a first SetScreenCursor(crDefault) a no-op.
int g_cursor = crDefault;
std::mutex g_testLogMutex;
QString g_testLog;

// Without a QApplication no box is shown and the negative answer is returned at once.
int showQtBox(const QString& text, const QString& caption, unsigned flags) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return flags & MB_YESNO ? IDNO : IDOK;
    QMessageBox box;
    box.setWindowTitle(caption);
    // Texts break lines with a bare carriage return, as the original boxes showed them.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    box.setText(shown);
    // The high nibble picks the icon. A combination such as 0x30 matches no case and shows no
    // icon.
    switch (flags & 0xF0) {
    case MB_ICONHAND:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        box.setIcon(QMessageBox::NoIcon);
    }
    // The low nibble picks the buttons. For example, 0x24 gives Yes/No with a question icon, and
    // any other low nibble gives a lone OK that returns IDOK.
    if ((flags & 0x0F) == MB_YESNO) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return IDOK;
}

} // namespace

void SetMessageBoxBackend(MessageBoxBackend* backend) {
    g_messageBox = backend;
}

int MessageBox(const QString& text, const QString& caption, unsigned flags) {
    if (g_messageBox)
        return g_messageBox->Show(text, caption, flags);
    return showQtBox(text, caption, flags);
}

void SetTestLog(const QString& file) {
    std::lock_guard lock(g_testLogMutex);
    g_testLog = file;
}

// The file is opened per line under the mutex, so lines from different threads do not interleave.
// For example, kind "HINT" with text "a\r\nb" writes HINT a\r\nb as literal backslashes, and an
// empty text writes the kind alone. If the file fails to open, the line is dropped.
void WriteTestLog(const QString& kind, const QString& text) {
    std::lock_guard lock(g_testLogMutex);
    if (g_testLog.isEmpty())
        return;
    QString line = text;
    line.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    line.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    QFile f(g_testLog);
    if (f.open(QIODevice::Append))
        f.write((line.isEmpty() ? kind : kind + QLatin1Char(' ') + line).toUtf8() + '\n');
}

// The value is recorded even without a QApplication, so ScreenCursor reports it. Only crHourGlass
// shows a visible override; every other value just removes overrides.
void SetScreenCursor(int cursor) {
    if (cursor == g_cursor)
        return;
    g_cursor = cursor;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // One override at most: the platform's screen cursor does not nest.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    if (cursor == crHourGlass)
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

int ScreenCursor() {
    return g_cursor;
}

uint32_t GetTickCount() {
    if (g_tickSource)
        return g_tickSource();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void SetTickSource(std::function<uint32_t()> source) {
    g_tickSource = std::move(source);
}

void ProcessMessages() {
    if (!QCoreApplication::instance())
        return;
    EnsureWindowPaintPacing();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The local timer's timeout event is what wakes the blocking processEvents. If another event wakes
// it first, the timer is destroyed unfired.
void WaitForMessages(int32_t ms) {
    if (!QCoreApplication::instance() || ms <= 0)
        return;
    // The timer only wakes the event loop; any other event wakes it sooner.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(ms);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

bool GetComputerName(QString& name) {
    // The buffer is zeroed and only 255 bytes are offered, so the name stays NUL-terminated even
    // when truncated.
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0)
        return false;
    QString host = QString::fromLocal8Bit(buf);
    // Only the first label of a qualified name is the computer's name.
    host = host.section(QLatin1Char('.'), 0, 0);
    if (host.isEmpty() || host.size() > 15)
        return false;
    name = host;
    return true;
}

void SetClockBackend(ClockBackend* backend) {
    g_clock = backend;
}

bool SetLocalTime(const QDateTime& local) {
    if (g_clock)
        return g_clock->SetLocalTime(local);
    // The epoch milliseconds are split into parts, for example 1500 becomes tv_sec 1 and tv_nsec
    // 500000000.
    const qint64 ms = local.toMSecsSinceEpoch();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    return clock_settime(CLOCK_REALTIME, &ts) == 0;
}

} // namespace platform
