// Card swipes through the serial path, from the last byte the reader sends to the hint on
// the screen: a socat pty pair, the station's window (offscreen) reading one end as its
// serial card reader, bursts of 30 swipes in 10 s written into the other end, each by an
// employee arriving late for the night shift (fines and ticket purchases as their plans
// say). A read is complete after the reader's silence (100 ms), so that is the floor of
// the figure. Goal: p99 within 15 ms of that silence.
//
// Run: build/bench/bench_swipe [bursts, default 3]
// STATION_BENCH_EMPLOYEES, STATION_BENCH_DIR and STATION_BENCH_JOURNAL as for bench_clockin.

#include "bench_app.h"
#include "bench_station.h"
#include "bench_swipes.h"
#include "bench_venue.h"

#include "core/sysset.h"
#include "platform/datetime.h"
#include "platform/db/db.h"
#include "platform/serial/comm.h"
#include "platform/serial/settings.h"
#include "platform/system/system.h"
#include "terminal/rskaoqindaka.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The main thread in its event loop, as at a venue, until done() or ms have passed.
void RunLoop(const std::function<bool()>& done, int ms) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    check.start(20);
    if (!done())
        loop.exec();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    bench::BenchApplication app(argc, argv);
    const int bursts = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 3;
    constexpr int kSwipes = 30;
    constexpr double kBurstMs = 10000;

    bench::VenueSize size;
    if (!qEnvironmentVariableIsEmpty("STATION_BENCH_EMPLOYEES"))
        size.employees = qMax(200, qEnvironmentVariableIntValue("STATION_BENCH_EMPLOYEES"));
    size.journalMode = qEnvironmentVariable("STATION_BENCH_JOURNAL");
    bench::VenueDatabase db(size, qEnvironmentVariable("STATION_BENCH_DIR"));

    // Late for the night shift (20:00): inside its arrival window and the first fine window.
    bench::StationSurroundings around(platform::ToQDateTime(
        platform::StrToDate(bench::kBusinessDate) + platform::EncodeTime(20, 15, 0, 0)));
    bench::SerialPty pty;
    if (!pty.UseAsCom3())
        return 1;

    auto sysset = std::make_unique<core::TSysset>();
    core::Sysset = sysset.get();
    sysset->ExePath = around.workPath() + QLatin1Char('/');
    sysset->AttendInterface = 0; // the card reader
    sysset->EmpCardType = 0;     // on the serial port
    sysset->ReaderComPort = QStringLiteral("3");
    sysset->BirthdayRemindDays = 7;
    sysset->PermitRemindDays = 15;
    sysset->acDaZuz->SetConnectionString(bench::VenueDatabase::ConnectionString());
    sysset->acDaZuz->SetConnected(true);
    // The window as start-up leaves it, its tick running.
    auto window = std::make_unique<terminal::TfrmRSKaoQinDaKa>();
    window->show();
    if (!window->Comm1->Active()) {
        std::fprintf(stderr, "the station did not open the pty as its reader\n");
        return 1;
    }
    auto hints = std::make_unique<bench::HintWatch>(
        app, *window, around.workFile(QStringLiteral("station-test.log")));
    const int silenceMs = window->Comm1->ReadIntervalTimeout;

    // Night-shift employees, each swiping once.
    int next = 1;
    auto nextEmployee = [&] {
        const int n = next;
        next += 2;
        return n;
    };
    // A station that has run a while: fonts, glyphs and pages loaded.
    {
        std::vector<bench::Swipe> warm;
        for (int i = 0; i < 3; ++i)
            warm.push_back({nextEmployee(), 400.0 * i, {}});
        bench::Swiper swiper(pty, warm);
        swiper.Start();
        RunLoop([&] { return swiper.Done(); }, 10000);
        RunLoop([] { return false; }, 1000);
    }

    std::printf("venue: %d employees, file %s; reader's silence %d ms\n", size.employees,
                qPrintable(db.file()), silenceMs);
    std::printf("%6s %9s %12s %12s %12s %12s\n", "burst", "answered", "shown p50", "shown p99",
                "shown max", "set p99");
    std::vector<bench::Swipe> all;
    std::vector<int> swiped;
    bool failed = false;
    for (int b = 1; b <= bursts; ++b) {
        std::vector<bench::Swipe> burst;
        for (int i = 0; i < kSwipes; ++i)
            burst.push_back({nextEmployee(), kBurstMs * i / kSwipes, {}});
        bench::Swiper swiper(pty, burst);
        swiper.Start();
        RunLoop([&] { return swiper.Done(); }, static_cast<int>(kBurstMs) + 5000);
        RunLoop([] { return false; }, 1500); // the last swipe's answer
        swiper.Join();
        failed = failed || swiper.Failed();
        const bench::SwipeFigures f = bench::FiguresOf(*hints, swiper.Swipes());
        std::printf("%6d %6d/%-2d %9.1f ms %9.1f ms %9.1f ms %9.1f ms\n", b, f.answered, f.swipes,
                    f.shownP50, f.shownP99, f.shownMax, f.setP99);
        std::fflush(stdout);
        for (const bench::Swipe& s : swiper.Swipes()) {
            all.push_back(s);
            swiped.push_back(s.employee);
        }
    }

    const bench::SwipeFigures f = bench::FiguresOf(*hints, all);
    QStringList ids;
    for (int n : swiped)
        ids << QString::number(bench::EmployeeId(n));
    const qint64 punches = bench::Count(
        *sysset->acDaZuz,
        QStringLiteral("Select Count(*) From RS_KaoQinMingXi Where DA_ID In "
                       "(%1) And KQMX_Time>=%2")
            .arg(ids.join(QLatin1Char(',')),
                 platform::QuotedStr(bench::kBusinessDate + QStringLiteral(" 12:00:00"))));
    std::printf("all %d swipes: answered %d; last byte -> hint on the screen p50 %.1f ms, p99 "
                "%.1f ms, max %.1f ms (-> ShowHintText p50 %.1f, p99 %.1f ms)\n",
                f.swipes, f.answered, f.shownP50, f.shownP99, f.shownMax, f.setP50, f.setP99);
    std::printf("p99 minus the reader's %d ms silence: %.1f ms (goal at most 15: %s)\n", silenceMs,
                f.shownP99 - silenceMs,
                f.answered < f.swipes          ? "NOT met, swipes without an answer"
                : f.shownP99 - silenceMs <= 15 ? "met"
                                               : "NOT met");
    std::printf("punches booked: %lld of %d swipes; message boxes: %d; test log lines not "
                "paired: %d%s\n",
                static_cast<long long>(punches), f.swipes, around.boxes.shown, hints->Unpaired(),
                failed ? "; a write to the pty failed" : "");
    if (around.boxes.shown > 0)
        std::printf("last box: %s\n", qPrintable(around.boxes.lastText));

    hints.reset();
    window.reset();
    sysset.reset();
    core::Sysset = nullptr;
    return 0;
}
