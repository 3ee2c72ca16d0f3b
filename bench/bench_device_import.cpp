// Device import: attendance records taken from the network device stand-in through the
// driver library, the journal and the clock-in, against the same kind of clock-ins called
// directly on the main thread, in interleaved blocks of one run. While each import runs, a
// card is swiped every 300 ms on the station's serial reader (a socat pty, bench_swipes.h);
// taken is the time from the swipe's last byte to its hint on the screen.
// Goals: at least 200 records/s through the whole path; every swipe answered within 1 s.
//
// Run: build/bench/bench_device_import [records, default 3000]
// STATION_BENCH_DIR and STATION_BENCH_JOURNAL as for bench_clockin.

#include "bench_app.h"
#include "bench_station.h"
#include "bench_swipes.h"
#include "bench_venue.h"

#include "core/sysset.h"
#include "platform/datetime.h"
#include "platform/db/db.h"
#include "platform/report/report.h"
#include "platform/serial/comm.h"
#include "platform/serial/settings.h"
#include "platform/system/system.h"
#include "support/attdevice_sim.h"
#include "terminal/logjournal.h"
#include "terminal/logthread.h"
#include "terminal/rskaoqindaka.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A clock time inside employee n's arrival window on the business date, before the shift.
platform::TDateTime arrival(int n) {
    return platform::StrToDate(bench::kBusinessDate) +
           platform::EncodeTime(bench::NightShift(n) ? 19 : 9, 40, 0, 0);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    bench::BenchApplication app(argc, argv);
    const int records = argc > 1 ? qMax(10, QString::fromLocal8Bit(argv[1]).toInt()) : 3000;
    constexpr int kRounds = 5;
    constexpr int kSwipers = 200; // every other one on the day shift, each swiping once
    const int block = records / kRounds;
    auto imported = [&] { return block * kRounds; };
    double pathSeconds = 0;

    // Employees: one range imported from the device, one clocked in directly, and the card
    // holders who swipe during the imports.
    bench::VenueSize size;
    size.employees = 2 * block * kRounds + kSwipers;
    size.historyDays = 3;
    size.journalMode = qEnvironmentVariable("STATION_BENCH_JOURNAL");
    bench::VenueDatabase db(size, qEnvironmentVariable("STATION_BENCH_DIR"));

    bench::StationSurroundings around(platform::ToQDateTime(
        platform::StrToDate(bench::kBusinessDate) + platform::EncodeTime(9, 30, 0, 0)));
    bench::CountingMessageBox& boxes = around.boxes;

    bench::SerialPty pty;
    if (!pty.UseAsCom3())
        return 1;

    testsupport::AttDeviceSim sim;
    if (sim.port() <= 0) {
        std::fprintf(stderr, "the device stand-in did not start\n");
        return 1;
    }
    {
        QFile ini(around.workFile(QStringLiteral("Sysconf.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            return 1;
        ini.write("[Station]\nDeviceDriver=" ATTDEV_DRIVER "\n");
    }

    auto sysset = std::make_unique<core::TSysset>();
    core::Sysset = sysset.get();
    sysset->ExePath = around.workPath() + QLatin1Char('/');
    sysset->ComputerName = QStringLiteral("BENCH");
    // The serial card reader and the devices; the thread is started below, once the window
    // stands.
    sysset->AttendInterface = 2;
    sysset->EmpCardType = 0;
    sysset->ReaderComPort = QStringLiteral("3");
    sysset->acDaZuz->SetConnectionString(bench::VenueDatabase::ConnectionString());
    sysset->acDaZuz->SetConnected(true);
    sysset->acDaZuz->Execute(QStringLiteral("Insert Into BioGateSet (BGS_PcName,"
                                            "BGS_FaceSourceFlag,BGS_IP,BGS_Port) Values "
                                            "('BENCH',0,'127.0.0.1',%1)")
                                 .arg(sim.port()));
    auto window = std::make_unique<terminal::TfrmRSKaoQinDaKa>();
    window->Timer1->stop();
    window->show();
    platform::ProcessMessages();
    if (!window->Comm1->Active()) {
        std::fprintf(stderr, "the station did not open the pty as its reader\n");
        return 1;
    }
    auto hints = std::make_unique<bench::HintWatch>(
        app, *window, around.workFile(QStringLiteral("station-test.log")));

    // The main thread waits in its event loop, as in the station, looking every 5 ms.
    auto runUntil = [](const std::function<bool()>& done) {
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (done())
                loop.quit();
        });
        check.start(5);
        if (!done())
            loop.exec();
    };
    window->StartLogThread();
    terminal::TLogThread* thread = terminal::LogThread;
    runUntil([&] { return thread->CycleCount() >= 1 && thread->Suspended(); });
    // Seconds from the device's event until the thread sleeps again with the device empty.
    auto importAll = [&] {
        const int cycles = thread->CycleCount();
        QElapsedTimer timer;
        timer.start();
        sim.command(QStringLiteral("event 1"));
        runUntil([&] {
            return thread->CycleCount() > cycles && thread->Suspended() &&
                   sim.command(QStringLiteral("count")) == QLatin1String("ok count 0");
        });
        return static_cast<double>(timer.nsecsElapsed()) / 1e9;
    };

    const qint64 punchesBefore =
        bench::Count(*sysset->acDaZuz, QStringLiteral("Select Count(*) From RS_KaoQinMingXi"));
    QString journalMode;
    {
        platform::TADOQuery q;
        q.SetConnection(sysset->acDaZuz);
        q.SQL().SetText(QStringLiteral("PRAGMA journal_mode"));
        q.Open();
        journalMode = q.Fields(0).AsString();
    }
    std::printf("venue: %d employees, file %s, journal mode %s\n", size.employees,
                qPrintable(db.file()), qPrintable(journalMode));
    std::printf("%6s %14s %14s\n", "round", "device rec/s", "direct rec/s");

    double deviceSeconds = 0;
    double directSeconds = 0;
    std::vector<bench::Swipe> swipes;
    std::mutex swipeMutex;
    int nextDevice = 0;
    int nextDirect = block * kRounds;
    // Day-shift card holders: 09:30 is inside their arrival window.
    const int firstSwiper = 2 * block * kRounds + (bench::NightShift(2 * block * kRounds) ? 1 : 0);
    int nextSwiper = firstSwiper;
    for (int round = 1; round <= kRounds; ++round) {
        // Through the device: the records go onto the stand-in, then its event wakes the
        // thread; the import ends when the thread sleeps again with nothing pending.
        for (int i = 0; i < block; ++i, ++nextDevice) {
            const QString time = platform::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"),
                                                          arrival(nextDevice));
            sim.command(QStringLiteral("add %1 %2").arg(bench::EmployeeId(nextDevice)).arg(time));
        }
        std::atomic<bool> importing{true};
        std::thread swiper([&] {
            while (importing) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                if (!importing)
                    break;
                bench::Swipe s;
                s.employee = nextSwiper;
                nextSwiper += 2;
                if (nextSwiper >= size.employees)
                    nextSwiper = firstSwiper;
                pty.Send(bench::CardNo(s.employee).toLatin1() + "\r\n");
                s.written = bench::Clock::now();
                std::lock_guard lock(swipeMutex);
                swipes.push_back(s);
            }
        });
        const double device = importAll();
        importing = false;
        swiper.join();
        // The last swipe's answer comes after the reader's silence.
        runUntil([&, until = bench::Clock::now() + std::chrono::milliseconds(600)] {
            return bench::Clock::now() >= until;
        });

        // Directly: the same clock-ins on the main thread, as a card swipe would run them.
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < block; ++i, ++nextDirect) {
            window->ClockIn(QString::number(bench::EmployeeId(nextDirect)), arrival(nextDirect),
                            terminal::TClockInSource::Device);
            platform::ProcessMessages();
        }
        const double direct = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        deviceSeconds += device;
        directSeconds += direct;
        std::printf("%6d %14.1f %14.1f\n", round, block / device, block / direct);
        std::fflush(stdout);
    }

    const qint64 punches =
        bench::Count(*sysset->acDaZuz, QStringLiteral("Select Count(*) From RS_KaoQinMingXi")) -
        punchesBefore;

    // The path's own cost: the same import with a clock-in that does nothing.
    window->DeviceClockIn = [](const QString&, platform::TDateTime) {
        return terminal::TClockInResult::Processed;
    };
    for (int i = 0; i < imported(); ++i)
        sim.command(QStringLiteral("add %1 2024-03-21 09:40:%2")
                        .arg(bench::EmployeeId(i % size.employees))
                        .arg(i % 60, 2, 10, QLatin1Char('0')));
    pathSeconds = importAll();
    window->DeviceClockIn = nullptr;
    const double deviceRate = imported() / deviceSeconds;
    const double directRate = imported() / directSeconds;
    std::printf("device import: %d records in %.2f s = %.1f records/s (goal >= 200: %s)\n",
                imported(), deviceSeconds, deviceRate, deviceRate >= 200 ? "met" : "NOT met");
    std::printf("direct clock-in: %d in %.2f s = %.1f records/s\n", imported(), directSeconds,
                directRate);
    std::printf("ratio device import / direct clock-in: %.2f\n", deviceRate / directRate);
    std::printf("device path alone (clock-in doing nothing): %d records in %.2f s = %.1f "
                "records/s\n",
                imported(), pathSeconds, imported() / pathSeconds);
    const bench::SwipeFigures f = bench::FiguresOf(*hints, swipes);
    const int silenceMs = window->Comm1->ReadIntervalTimeout;
    std::printf("card swipes during imports (serial reader, %d ms silence): %d, answered %d; "
                "last byte -> hint on the screen p50 %.1f ms, p99 %.1f ms, max %.1f ms "
                "(goal < 1000 ms: %s); p99 minus the silence %.1f ms\n",
                silenceMs, f.swipes, f.answered, f.shownP50, f.shownP99, f.shownMax,
                f.swipes == 0 ? "not shown, no swipe fell into an import: give more records"
                : f.answered < f.swipes ? "NOT met, swipes without an answer"
                : f.shownMax < 1000     ? "met"
                                        : "NOT met",
                f.shownP99 - silenceMs);
    const int pending = terminal::TKQJournal(thread->JournalFile()).PendingCount();
    const long long expected = 2LL * imported() + static_cast<long long>(swipes.size());
    std::printf("punches booked: %lld of %lld (imports and direct clock-ins %d, swipes %zu)%s, "
                "journal waiting: %d, message boxes: %d, test log lines not paired: %d\n",
                static_cast<long long>(punches), expected, 2 * imported(), swipes.size(),
                punches == expected ? "" : " -- NOT EVERY ONE WAS BOOKED", pending, boxes.shown,
                hints->Unpaired());
    if (boxes.shown > 0)
        std::printf("last box: %s\n", qPrintable(boxes.lastText));

    hints.reset();
    window.reset();
    sysset.reset();
    core::Sysset = nullptr;
    return 0;
}
