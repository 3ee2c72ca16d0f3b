#pragma once
// Small operating-system services behind replaceable backends: message boxes, the screen
// cursor, the millisecond tick counter, message processing, the computer name and the clock.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>

namespace platform {

// Message box flags and results, with the values the station passes and tests.
constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_YESNO = 0x04;
constexpr unsigned MB_ICONHAND = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class MessageBoxBackend {
public:
    virtual ~MessageBoxBackend() = default;
    virtual int Show(const QString& text, const QString& caption, unsigned flags) = 0;
};

// nullptr restores the real, modal box.
void SetMessageBoxBackend(MessageBoxBackend* backend);
int MessageBox(const QString& text, const QString& caption, unsigned flags);

// The record of an automated run: every line the employee and the operator are shown
// (hints, lines of the two on-screen logs, message boxes), appended to a file as
// "<kind> <text>", one line each; line breaks inside a text are written as \r and \n.
// An empty file name (the default) records nothing. Safe from any thread.
void SetTestLog(const QString& file);
void WriteTestLog(const QString& kind, const QString& text);

// Screen cursor values of the platform.
constexpr int crDefault = 0;
constexpr int crHourGlass = -11;
void SetScreenCursor(int cursor);
int ScreenCursor();

// 32-bit millisecond tick counter; a test may supply its own source to reach the wrap.
uint32_t GetTickCount();
void SetTickSource(std::function<uint32_t()> source); // empty = the monotonic clock

// Lets the main thread's pending events run (timers, sockets, queued calls).
void ProcessMessages();
// Sleeps until an event arrives or ms have passed, then lets what arrived run.
void WaitForMessages(int32_t ms);

// The host name when it fits in 15 characters; false otherwise.
bool GetComputerName(QString& name);

// Sets the PC's local time. Returns false when the system refuses (no right); nothing else.
class ClockBackend {
public:
    virtual ~ClockBackend() = default;
    virtual bool SetLocalTime(const QDateTime& local) = 0;
};
void SetClockBackend(ClockBackend* backend); // nullptr = clock_settime
bool SetLocalTime(const QDateTime& local);

} // namespace platform
