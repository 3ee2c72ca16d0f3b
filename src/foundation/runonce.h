#pragma once
// Keeps a second copy of the station from running in the same user session. The first
// instance holds a lock that the kernel drops when the process ends, however it ends, and
// listens on a local socket beside it; a later instance asks the first, over that socket,
// to bring its windows back and then reports that it should not start.
//
// Program block:
//     QApplication app(argc, argv);
//     if (foundation::AppAlreadyRunning())
//         return 0; // the other instance is in front now; no window here
//
// Any failure of the guard's own setup leaves it inactive: AppAlreadyRunning then answers
// false and the program starts normally.

#include <QString>

#include <functional>

namespace foundation {

// The name the lock and the socket are called after.
inline const QString kRunOnceName = QStringLiteral("{1BACE333-74F6-453D-B0E2-CF497CB1FDF8}");
// Environment variable with another name for the guard, so that a test never meets a
// running station. Read only by the guard.
inline constexpr char kRunOnceNameVariable[] = "STATION_RUNONCE_NAME";

// Before the guard opens: the name to use instead of the variable or the built-in name.
void SetRunOnceName(const QString& name);
// The lock file and the socket of the guard's name, in the user's runtime folder (the
// temporary folder with the user id in the name when there is none).
QString RunOnceLockPath();
QString RunOnceSocketPath();

// Decides whether this process is the first instance, by taking the lock. Needs no
// application object; AppAlreadyRunning opens the guard itself when nobody did.
// Returns whether the guard is active.
bool OpenRunOnceMapping();
// Stops listening, removes the socket and releases the lock. Runs by itself when the
// application object is destroyed; calling it again does nothing.
void CloseRunOnceMapping();

// The first instance: starts listening for later ones (needs the application object, on
// the main thread) and answers false. A later instance: asks the first to restore its
// windows, waits a bounded time for the answer, and answers true, also when the first
// does not answer in time. Inactive guard: false.
bool AppAlreadyRunning();

// What the first instance does for a later one: un-minimises and shows its top-level
// windows that are on screen or minimised, raises them, and activates the modal dialog
// when one is open, otherwise the window that was active or the first main window.
void RestoreApplicationWindows();
// Called after each restore that a later instance asked for (logging, tests).
void SetRunOnceRestoreObserver(std::function<void()> observer);

} // namespace foundation
