#pragma once
// The application object. An error that escapes an event handler is shown in an error box
// captioned with the application title, and the event loop goes on.

#include <QApplication>
#include <QString>

#include <exception>

namespace platform {

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The title of the application's task-bar entry and of its error boxes.
    QString Title;

    // Shows the error box for an error no handler took.
    void ShowException(const std::exception& e);
};

// The text an error box shows for an exception of any kind.
QString ExceptionText(const std::exception& e);

// The error box for an error no handler took, captioned title. A database error that
// SQLite words in English (locked, disk full, file cannot be opened) is shown in the
// station's own words under the system caption; its own text goes to the log.
void ShowErrorBox(const std::exception& e, const QString& title);

// Without a desktop login there is no XDG_RUNTIME_DIR: the station then takes a folder of
// its own, <temp>/station-runtime-<uid> with mode 0700, and names it there, so that Qt and
// the single-instance guard find one without a warning. Call it before the application
// object exists. Returns the folder in use; empty when none could be made safely (a
// folder of another user or a link in its place), and the variable stays unset.
QString PrepareRuntimeFolder();

} // namespace platform
