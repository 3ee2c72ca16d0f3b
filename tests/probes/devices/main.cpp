// A station whose process dies inside the clock-in of the first device record, after the
// device was cleared: what the journal holds then is all that is left of the records.
//
//   devices_probe DBFOLDER WORKDIR COMPUTERNAME ADDRESS PORT ENROLL,YYYY-MM-DD,HH:MM:SS...
//
// The main database is DBFOLDER/DAZuz.db; the journal goes to WORKDIR (the current
// directory, the executable's folder being unset). Exit code 42: died in the clock-in.
#include "core/sysset.h"
#include "foundation/pubs.h"
#include "platform/db/settings.h"
#include "platform/device/simulated.h"
#include "platform/system/system.h"
#include "terminal/rskaoqindaka.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {
class SilentBox : public platform::MessageBoxBackend {
public:
    int Show(const QString&, const QString&, unsigned) override { return platform::IDOK; }
};
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6)
        return 2;
    SilentBox box;
    platform::SetMessageBoxBackend(&box);
    platform::FormatSettings().ShortDateFormat = QStringLiteral("yyyy-MM-dd");
    platform::FormatSettings().LongTimeFormat = QStringLiteral("hh:mm");

    platform::DbSettings db;
    db.sqliteFolder = args[1];
    platform::SetDbSettings(db);
    QDir::setCurrent(args[2]);

    platform::TSimulatedDevices devices;
    auto device = devices.Add(args[4], args[5].toInt());
    for (int i = 6; i < args.size(); ++i) {
        const QStringList f = args[i].split(QLatin1Char(','));
        const QStringList d = f.value(1).split(QLatin1Char('-'));
        const QStringList t = f.value(2).split(QLatin1Char(':'));
        device->AddRecord(f.value(0), d.value(0).toInt(), d.value(1).toInt(), d.value(2).toInt(),
                          t.value(0).toInt(), t.value(1).toInt(), t.value(2).toInt());
    }

    core::TSysset sysset;
    core::Sysset = &sysset;
    sysset.ComputerName = args[3];
    sysset.acDaZuz->SetConnectionString(
        foundation::GetConnectionString(QStringLiteral("127.0.0.1"), QStringLiteral("DAZuz"),
                                        QStringLiteral("SQL"), QStringLiteral("pw")));
    sysset.acDaZuz->SetConnected(true);

    terminal::TfrmRSKaoQinDaKa window;
    window.Timer1->stop();
    window.DeviceClockIn = [](const QString&, platform::TDateTime) -> terminal::TClockInResult {
        std::fflush(nullptr);
        _exit(42); // no destructor, no clean-up: as a crash
    };
    window.StartLogThread();
    QTimer::singleShot(20000, [] { QCoreApplication::exit(3); });
    return app.exec();
}
