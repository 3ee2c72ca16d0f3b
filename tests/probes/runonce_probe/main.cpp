// A station stand-in for the single-instance tests: asks the guard, opens a window when it
// is the first instance (optionally minimised, optionally with a modal dialog) and writes
// what happens to a log file, one line per event, flushed at once.
//
//   runonce_probe LOG [--minimized] [--modal] [--no-window] [--elsewhere]
//
// --elsewhere moves the focus away from the probe's widgets once they are up, to a plain
// window standing in for another program, so that bringing them forward is visible.
// It ends when the file LOG.quit appears.
#include "foundation/runonce.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWindow>

namespace {

QString gLogPath;
QPointer<QMainWindow> gMain;
int gRestores = 0;

void log(const QString& line) {
    QFile f(gLogPath);
    if (f.open(QIODevice::Append | QIODevice::Text)) {
        f.write(line.toUtf8() + '\n');
        f.flush();
    }
}

QString nameOf(QObject* o) {
    return o ? o->objectName() : QStringLiteral("-");
}

// The window states the tests look at, after pending window-system events are handled.
void logState(const QString& tag) {
    QCoreApplication::processEvents();
    log(QStringLiteral(
            "%1 restores=%2 windows=%3 minimized=%4 visible=%5 active=%6 modal=%7 focus=%8")
            .arg(tag)
            .arg(gRestores)
            .arg(QApplication::topLevelWidgets().size())
            .arg(gMain && gMain->isMinimized() ? 1 : 0)
            .arg(gMain && gMain->isVisible() ? 1 : 0)
            .arg(nameOf(QApplication::activeWindow()))
            .arg(nameOf(QApplication::activeModalWidget()))
            .arg(nameOf(QGuiApplication::focusWindow())));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    gLogPath = args.at(1);
    const bool minimized = args.contains(QStringLiteral("--minimized"));
    const bool modal = args.contains(QStringLiteral("--modal"));
    const bool noWindow = args.contains(QStringLiteral("--no-window"));
    const bool elsewhere = args.contains(QStringLiteral("--elsewhere"));

    foundation::SetRunOnceRestoreObserver([] {
        ++gRestores;
        // Recorded once the restore has taken effect.
        QTimer::singleShot(0, [] { logState(QStringLiteral("restored")); });
    });

    const bool already = foundation::AppAlreadyRunning();
    log(QStringLiteral("already=%1 windows=%2")
            .arg(already ? 1 : 0)
            .arg(QApplication::topLevelWidgets().size()));
    if (already)
        return 0;

    QTimer quitPoll;
    QObject::connect(&quitPoll, &QTimer::timeout, [] {
        if (QFile::exists(gLogPath + QStringLiteral(".quit")))
            QCoreApplication::exit(0);
    });
    quitPoll.start(10);

    if (!noWindow) {
        gMain = new QMainWindow;
        gMain->setObjectName(QStringLiteral("main"));
        gMain->resize(320, 200);
        gMain->show();
        gMain->activateWindow();
    }
    QWindow other;
    other.setObjectName(QStringLiteral("elsewhere"));
    other.resize(100, 100);
    auto putAway = [&](QDialog* dialog) {
        if (minimized) {
            if (dialog)
                dialog->showMinimized();
            if (gMain)
                gMain->showMinimized();
        }
        if (elsewhere) {
            other.show();
            other.requestActivate();
        }
        logState(QStringLiteral("ready"));
    };
    QTimer::singleShot(0, [&] {
        if (modal && gMain) {
            auto* dialog = new QDialog(gMain);
            dialog->setObjectName(QStringLiteral("dialog"));
            dialog->setModal(true);
            // Put away once the dialog is up, inside its own loop.
            QTimer::singleShot(0, [&putAway, dialog] { putAway(dialog); });
            dialog->exec();
            return;
        }
        putAway(nullptr);
    });
    const int rc = app.exec();
    delete gMain;
    log(QStringLiteral("finished"));
    return rc;
}
