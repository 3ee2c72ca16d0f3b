#pragma once
// Start-up: from the data module to the main window. Each failure that stops start-up
// says so in a message box and returns without a main window; errors it does not handle
// (a port that is no number, a broadcast that cannot go, a version or parameter query
// that fails, the server clock) leave StartApp as exceptions for the program block.

#include <QString>
#include <QWidget>

#include <functional>

namespace core {

// Creates the main window; the program block supplies it, since the window belongs to the
// terminal, which this library cannot see.
using MainWindowFactory = std::function<QWidget*()>;
void SetMainWindowFactory(MainWindowFactory factory);

// The window start-up created, or nullptr after a stop (or before start-up). The program
// block owns it once created.
QWidget* MainWindow();

// Where the program file lies, for ExePath and Sysconf.ini. Empty (the default) means
// QCoreApplication::applicationDirPath(); a test points it at a folder of its own.
void SetProgramFolder(const QString& folder);

// Runs once, on the main thread, after core::Sysset exists.
void StartApp();

// Sets the PC's local time to the database server's (unless the SetPcClock setting is
// off). The server-time query's errors propagate; a refusal of the system goes unreported.
void SyncLocalClock();

} // namespace core
