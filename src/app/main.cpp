// The station's program block.
#include "core/startapp.h"
#include "core/sysset.h"
#include "foundation/runonce.h"
#include "platform/application.h"
#include "platform/system/system.h"
#include "terminal/rskaoqindaka.h"

#include <exception>
#include <memory>

namespace {

// Automated runs: with STATION_TEST_LOG naming a file, message boxes are written there
// instead of shown (and answered OK, or No to a question), and so are the opening of the
// main window, each restore another instance asked for, and every hint and line of the two
// on-screen logs (platform::WriteTestLog). Nothing else changes.
class LoggedMessageBox : public platform::MessageBoxBackend {
public:
    int Show(const QString& text, const QString& caption, unsigned flags) override {
        platform::WriteTestLog(
            QStringLiteral("box"),
            QStringLiteral("flags=%1 caption=%2 text=%3").arg(flags).arg(caption, text));
        return (flags & 0x0F) == platform::MB_YESNO ? platform::IDNO : platform::IDOK;
    }
};

} // namespace

int main(int argc, char* argv[]) {
    // Without a display the station still runs, offscreen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // FreeTDS would write its protocol dump, the database password included, in the clear.
    qunsetenv("TDSDUMP");
    qunsetenv("TDSDUMPCONFIG");
    platform::PrepareRuntimeFolder();
    platform::TApplication app(argc, argv);

    std::unique_ptr<LoggedMessageBox> logged;
    if (const QString log = qEnvironmentVariable("STATION_TEST_LOG"); !log.isEmpty()) {
        platform::SetTestLog(log);
        logged = std::make_unique<LoggedMessageBox>();
        platform::SetMessageBoxBackend(logged.get());
        foundation::SetRunOnceRestoreObserver(
            [] { platform::WriteTestLog(QStringLiteral("restored"), QString()); });
    }

    if (foundation::AppAlreadyRunning())
        return 0;

    app.Title = QString();
    std::unique_ptr<core::TSysset> sysset = std::make_unique<core::TSysset>();
    core::Sysset = sysset.get();
    core::SetMainWindowFactory([&logged]() -> QWidget* {
        terminal::frmRSKaoQinDaKa = new terminal::TfrmRSKaoQinDaKa();
        if (logged)
            platform::WriteTestLog(QStringLiteral("window"),
                                   terminal::frmRSKaoQinDaKa->objectName());
        return terminal::frmRSKaoQinDaKa;
    });

    int rc = 0;
    try {
        core::StartApp();
    } catch (const std::exception& e) {
        app.ShowException(e);
        rc = 1;
    } catch (...) {
        platform::MessageBox(QStringLiteral("Unknown error"), app.Title,
                             platform::MB_ICONHAND | platform::MB_OK);
        rc = 1;
    }

    // The message loop runs only while there is a main window.
    std::unique_ptr<QWidget> window(core::MainWindow());
    if (rc == 0 && window) {
        window->show();
        rc = app.exec();
    }
    window.reset();
    terminal::frmRSKaoQinDaKa = nullptr;
    core::Sysset = nullptr;
    sysset.reset();
    platform::SetMessageBoxBackend(nullptr);
    platform::SetTestLog(QString());
    return rc;
}
