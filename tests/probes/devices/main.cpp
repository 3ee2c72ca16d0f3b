// A station whose process dies at a chosen point of the device records' clock-ins, as a
// crash does: what the journal, the database and the device hold then is all that is left.
//
//   devices_probe DBFOLDER WORKDIR COMPUTERNAME KILLPOINT [ADDRESS PORT
//   ENROLL,YYYY-MM-DD,HH:MM:SS...]
//
// KILLPOINT is "before:K" (dies as the K-th clock-in starts, before it writes anything) or
// "after:K" (dies right after the K-th clock-in's writes, before it returns). Each clock-in
// writes the punch row as the real one does; with ":real" added it is the real ClockIn. With
// ADDRESS, PORT and records, the device is simulated inside the process (it dies with it); without
// them, the devices are those of BioGateSet through the driver of WORKDIR/Sysconf.ini (a stand-in
// process that outlives this one). The main database is DBFOLDER/DAZuz.db; the journal goes to
// WORKDIR (the current directory, the executable's folder being unset) unless Sysconf.ini says
// otherwise. At the kill point it writes the file "killed" into WORKDIR and sends itself
// SIGKILL.
#include "core/statement.h"
#include "core/sysset.h"
#include "foundation/pubs.h"
#include "platform/db/db.h"
#include "platform/db/settings.h"
#include "platform/device/simulated.h"
#include "platform/system/system.h"
#include "terminal/rskaoqindaka.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <QFile>

#include <csignal>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {
class SilentBox : public platform::MessageBoxBackend {
public:
    int Show(const QString&, const QString&, unsigned) override { return platform::IDOK; }
};

[[noreturn]] void die() {
    QFile marker(QStringLiteral("killed"));
    if (marker.open(QIODevice::WriteOnly))
        marker.close();
    std::fflush(nullptr);
    ::kill(::getpid(), SIGKILL); // no destructor, no clean-up
    _exit(3);
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5)
        return 2;
    SilentBox box;
    platform::SetMessageBoxBackend(&box);
    platform::FormatSettings().ShortDateFormat = QStringLiteral("yyyy-MM-dd");
    platform::FormatSettings().LongTimeFormat = QStringLiteral("hh:mm");
    platform::FormatSettings().DateSeparator = QLatin1Char('-');
    platform::FormatSettings().TimeSeparator = QLatin1Char(':');

    platform::DbSettings db;
    db.sqliteFolder = args[1];
    platform::SetDbSettings(db);
    QDir::setCurrent(args[2]);
    const QStringList killPoint = args[4].split(QLatin1Char(':'));
    const bool before = killPoint.value(0) == QLatin1String("before");
    const int killAt = killPoint.value(1).toInt();
    const bool real = killPoint.value(2) == QLatin1String("real");

    std::optional<platform::TSimulatedDevices> devices;
    if (args.size() > 6) {
        devices.emplace();
        auto device = devices->Add(args[5], args[6].toInt());
        for (int i = 7; i < args.size(); ++i) {
            const QStringList f = args[i].split(QLatin1Char(','));
            const QStringList d = f.value(1).split(QLatin1Char('-'));
            const QStringList t = f.value(2).split(QLatin1Char(':'));
            device->AddRecord(f.value(0), d.value(0).toInt(), d.value(1).toInt(),
                              d.value(2).toInt(), t.value(0).toInt(), t.value(1).toInt(),
                              t.value(2).toInt());
        }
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
    int calls = 0;
    window.DeviceClockIn = [&](const QString& id,
                               platform::TDateTime time) -> terminal::TClockInResult {
        ++calls;
        if (before && calls == killAt)
            die();
        if (real) {
            const terminal::TClockInResult result =
                window.ClockIn(id, time, terminal::TClockInSource::Device);
            if (calls == killAt)
                die();
            return result;
        }
        platform::TADOCommand insert;
        insert.SetConnection(sysset.acDaZuz);
        core::SetCommand(insert,
                         QStringLiteral("Insert Into RS_KaoQinMingXi  (DA_ID,KQMX_Time)  Values  "
                                        "(:DA_ID,:KQMX_Time) "),
                         {{"DA_ID", id}, {"KQMX_Time", core::DateTimeValue(time)}})
            .Execute();
        if (!before && calls == killAt)
            die();
        return terminal::TClockInResult::Processed;
    };
    window.StartLogThread();
    QTimer::singleShot(20000, [] { QCoreApplication::exit(3); });
    return app.exec();
}
