// Memory of a station that runs for a long time: identifications through the serial card
// reader's path (lookup by card, photo, clock-in, hints and logs) on a small venue, the
// resident set size read after each block. Goal: no growth once the station has warmed
// up. Run: build/bench/bench_memory [identifications, default 20000]
// STATION_BENCH_EMPLOYEES (default 50) and STATION_BENCH_DIR as for bench_clockin.

#include "bench_station.h"
#include "bench_venue.h"

#include "core/sysset.h"
#include "platform/datetime.h"
#include "platform/db/db.h"
#include "platform/report/report.h"
#include "platform/system/system.h"
#include "terminal/rskaoqindaka.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

double rssMiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    const double pages = fields.size() > 1 ? fields[1].toDouble() : -1;
    return pages * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int total = argc > 1 ? qMax(2, QString::fromLocal8Bit(argv[1]).toInt()) : 20000;
    const int block = qMax(1, total / 8);

    bench::VenueSize size;
    size.employees = qMax(1, qEnvironmentVariableIntValue("STATION_BENCH_EMPLOYEES"));
    if (qEnvironmentVariableIsEmpty("STATION_BENCH_EMPLOYEES"))
        size.employees = 50;
    size.historyDays = 3;
    bench::VenueDatabase db(size, qEnvironmentVariable("STATION_BENCH_DIR"));

    // The data module and the main window as start-up leaves them, with no reader, no
    // device thread and the tick held; the server's clock moves a minute a swipe.
    bench::StationSurroundings around(platform::ToQDateTime(
        platform::StrToDate(bench::kBusinessDate) + platform::EncodeTime(7, 0, 0, 0)));
    QDateTime& now = around.serverNow;
    bench::CountingMessageBox& boxes = around.boxes;

    auto sysset = std::make_unique<core::TSysset>();
    core::Sysset = sysset.get();
    sysset->ExePath = around.workPath() + QLatin1Char('/');
    sysset->AttendInterface = -1;
    sysset->acDaZuz->SetConnectionString(bench::VenueDatabase::ConnectionString());
    sysset->acDaZuz->SetConnected(true);
    auto window = std::make_unique<terminal::TfrmRSKaoQinDaKa>();
    window->Timer1->stop();
    window->show();
    platform::ProcessMessages();

    std::printf("venue: %d employees, file %s\n", size.employees, qPrintable(db.file()));
    std::printf("%14s %10s %12s\n", "identified", "RSS MiB", "ms each");
    const qint64 punchesBefore =
        bench::Count(*sysset->acDaZuz, QStringLiteral("Select Count(*) From RS_KaoQinMingXi"));
    std::printf("%14d %10.2f\n", 0, rssMiB());
    double rssHalf = 0;
    double rssEnd = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 1; i <= total; ++i) {
        now = now.addSecs(60);
        window->Comm1ReceiveData(bench::CardNo(i % size.employees).toLatin1() + "\r\n");
        platform::ProcessMessages();
        if (i % block == 0 || i == total / 2 || i == total) {
            const double rss = rssMiB();
            std::printf("%14d %10.2f %12.2f\n", i, rss,
                        static_cast<double>(timer.elapsed()) / block);
            std::fflush(stdout);
            timer.restart();
            if (i == total / 2)
                rssHalf = rss;
            if (i == total)
                rssEnd = rss;
        }
    }
    const qint64 punches =
        bench::Count(*sysset->acDaZuz, QStringLiteral("Select Count(*) From RS_KaoQinMingXi")) -
        punchesBefore;
    std::printf("punches booked: %lld, message boxes: %d\n", static_cast<long long>(punches),
                boxes.shown);
    std::printf("RSS after %d: %.2f MiB, after %d: %.2f MiB, growth %.3f MiB (%.0f bytes "
                "an identification)\n",
                total / 2, rssHalf, total, rssEnd, rssEnd - rssHalf,
                (rssEnd - rssHalf) * 1024 * 1024 / (total - total / 2));

    window.reset();
    sysset.reset();
    core::Sysset = nullptr;
    return 0;
}
