// Another station on the same database: draws numbers from a named counter and writes
// each one to standard output, one per line.
//
//   counter_probe SQLITE_FOLDER CATALOG BACKEND KEY COUNT [DATE...]
//
// BACKEND is "sqlite" or "odbc" (the ODBC backend on the SQLite ODBC driver). With DATEs,
// KEY is a bill type and the probe draws COUNT bill numbers on each business date in turn,
// writing "DATE NUMBER" lines. The probe connects, writes "ready", and starts drawing when
// a line arrives on standard input, so that several probes start at the same moment.
#include "core/modulepubs.h"
#include "core/sysset.h"
#include "foundation/pubs.h"
#include "platform/db/settings.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6) {
        std::fprintf(stderr,
                     "usage: counter_probe SQLITE_FOLDER CATALOG BACKEND KEY COUNT [DATE...]\n");
        return 2;
    }
    platform::DbSettings settings;
    settings.sqliteFolder = args[1];
    if (args[3] == u"odbc") {
        settings.backend = QStringLiteral("odbc");
        settings.odbcConnectTemplate = QStringLiteral("DRIVER={SQLite3};Database={file};NoCreat=1");
        settings.odbcDialect = QStringLiteral("sqlite");
    }
    platform::SetDbSettings(settings);

    try {
        core::TSysset sysset;
        core::Sysset = &sysset;
        sysset.acDaZuz->SetConnectionString(foundation::GetConnectionString(
            QStringLiteral("127.0.0.1"), args[2], QStringLiteral("SQL"), QStringLiteral("pw")));
        sysset.acDaZuz->SetConnected(true);
        std::printf("ready\n");
        std::fflush(stdout);
        std::string go;
        std::getline(std::cin, go);

        const int count = args[5].toInt();
        const QStringList dates = args.mid(6);
        for (const QString& date : dates) {
            for (int i = 0; i < count; ++i)
                std::printf("%s %d\n", qPrintable(date), core::GetBillSerialNo(args[4], date));
        }
        if (!dates.isEmpty()) {
            std::fflush(stdout);
            return 0;
        }
        // A pause between draws, as between a station's bookings, gives the others their turn.
        for (int i = 0; i < count; ++i) {
            std::printf("%d\n", core::GetAutoSerialNo(args[4]));
            QThread::usleep(1000);
        }
        std::fflush(stdout);
    } catch (const platform::Exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
