// Memory of a station that runs for a long time: real clock-ins through the serial card
// reader's path (lookup by card, photo, clock-in, fines, ticket purchases and refunds,
// hints and logs) on a small venue, business day after business day: each day every
// employee arrives (some late) and leaves again, the server's clock standing inside the
// window of each swipe, and the business date moving on as the office does it. The
// resident set size is read after each eighth of the run. Goal: no growth once the
// station has warmed up (within 1 MiB between the half and the end).
// Run: build/bench/bench_memory [identifications, default 20000]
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
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

using platform::TDateTime;

double rssMiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    const double pages = fields.size() > 1 ? fields[1].toDouble() : -1;
    return pages * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Ticket plan 1 (bench_venue.h): buys a ticket at arrival, refunds it at departure, is fined
// when late for the night shift; plan 2 is fined when late for the day shift.
bool TicketPlan(int n) {
    return n % 3 == 0;
}

struct Swipe {
    int employee;
    TDateTime at;
    bool arrival;
    bool late;
};

// One business day of the venue: every employee arrives and leaves in the windows of their
// shift (day 10:00-18:00, night 20:00-02:00 the next morning), one in seven late, 20 s
// apart; in the order of the clock.
std::vector<Swipe> Day(int employees, int dayIndex, TDateTime date) {
    std::vector<Swipe> out;
    auto at = [&](int hour, int minute, int k, int nextDay = 0) {
        return date + nextDay + platform::EncodeTime(hour, minute, 0, 0) +
               20000.0 * k / platform::MSecsPerDay;
    };
    int k = 0;
    for (bool night : {false, true}) {
        for (int n = 0; n < employees; ++n) {
            if (bench::NightShift(n) != night)
                continue;
            const bool late = (n + dayIndex) % 7 == 0;
            const TDateTime arrival = night ? at(late ? 20 : 19, late ? 10 : 30, k)
                                            : at(late ? 10 : 9, late ? 10 : 30, k);
            out.push_back({n, arrival, true, late});
            const TDateTime departure = night ? at(2, 5, k, 1) : at(18, 5, k);
            out.push_back({n, departure, false, false});
            ++k;
        }
    }
    std::sort(out.begin(), out.end(), [](const Swipe& a, const Swipe& b) { return a.at < b.at; });
    return out;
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
    // Enough for every day's ticket and fines over the whole run: a purchase refused for
    // want of money would be no clock-in of the kind meant here.
    size.oneCardOpening = 1000000;
    bench::VenueDatabase db(size, qEnvironmentVariable("STATION_BENCH_DIR"));

    // The data module and the main window as start-up leaves them, with no reader, no
    // device thread and the tick held.
    bench::StationSurroundings around;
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

    platform::TADOConnection& main = *sysset->acDaZuz;
    auto count = [&](const QString& sql) { return bench::Count(main, sql); };
    const QString since = platform::QuotedStr(bench::kBusinessDate);
    // An arrival is booked when its day's schedule row holds its time (and its punch is
    // written), a departure when the row holds the departure's time.
    auto booked = [&] {
        return count(QStringLiteral("Select Count(YGPB_KaoQingShangBanShiJian)+"
                                    "Count(YGPB_KaoQingXiaBanShiJian) From RS_KaoQinPaiBan "
                                    "Where YGPB_RiQi>=%1")
                         .arg(since));
    };
    auto punches = [&] {
        return count(
            QStringLiteral("Select Count(*) From RS_KaoQinMingXi Where KQMX_Time>=%1")
                .arg(QStringLiteral("'") + bench::kBusinessDate + QStringLiteral(" 06:00:00'")));
    };
    auto ticketRows = [&](int state) {
        return count(QStringLiteral("Select Count(*) From GongGuanDetail Where GGD_State=%1 And "
                                    "GGD_TheDate>=%2")
                         .arg(state)
                         .arg(since));
    };
    auto oneCardFines = [&] {
        return count(QStringLiteral("Select Count(*) From RS_YKT_Detail Where "
                                    "YKTD_XiaoFeiFenLei='12' And YKTD_SysDate>=%1")
                         .arg(since));
    };
    const qint64 bookedBefore = booked();
    const qint64 punchesBefore = punches();
    const qint64 finesBefore = ticketRows(8) + oneCardFines();
    const qint64 purchasesBefore = ticketRows(3);
    const qint64 refundsBefore = ticketRows(-1);

    std::printf("venue: %d employees, file %s\n", size.employees, qPrintable(db.file()));
    std::printf("%14s %10s %12s %10s\n", "identified", "RSS MiB", "ms each", "booked");
    std::printf("%14d %10.2f\n", 0, rssMiB());
    double rssHalf = 0;
    double rssEnd = 0;
    int done = 0;
    int arrivals = 0, departures = 0, late = 0, purchasesMeant = 0, refundsMeant = 0;
    int days = 0;
    QElapsedTimer timer;
    timer.start();
    TDateTime date = platform::StrToDate(bench::kBusinessDate);
    while (done < total) {
        // The office moves the business date on in the morning.
        main.Execute(QStringLiteral("Update ZR_SYSPARA Set SP_Value=%1 Where SP_Name='系统日期'")
                         .arg(platform::QuotedStr(platform::DateToStr(date))));
        ++days;
        for (const Swipe& s : Day(size.employees, days, date)) {
            if (done == total)
                break;
            now = platform::ToQDateTime(s.at);
            window->Comm1ReceiveData(bench::CardNo(s.employee).toLatin1() + "\r\n");
            platform::ProcessMessages();
            ++done;
            if (s.arrival) {
                ++arrivals;
                purchasesMeant += TicketPlan(s.employee) ? 1 : 0;
                late += s.late ? 1 : 0;
            } else {
                ++departures;
                refundsMeant += TicketPlan(s.employee) ? 1 : 0;
            }
            if (done % block == 0 || done == total / 2 || done == total) {
                const double rss = rssMiB();
                std::printf("%14d %10.2f %12.2f %10lld\n", done, rss,
                            static_cast<double>(timer.elapsed()) / block,
                            static_cast<long long>(booked() - bookedBefore));
                std::fflush(stdout);
                timer.restart();
                if (done == total / 2)
                    rssHalf = rss;
                if (done == total)
                    rssEnd = rss;
            }
        }
        date += 1;
    }

    const qint64 bookedAll = booked() - bookedBefore;
    std::printf("identifications: %d over %d business days (%d arrivals, %d departures), "
                "booked: %lld (arrival or departure time on the day's schedule row; %lld "
                "punches)%s\n",
                done, days, arrivals, departures, static_cast<long long>(bookedAll),
                static_cast<long long>(punches() - punchesBefore),
                bookedAll == done ? "" : " -- NOT EVERY IDENTIFICATION WAS BOOKED");
    std::printf("fines booked %lld (%d arrivals made late, 1 in 7; on Sundays the night shift's "
                "special plan starts at 19:30 and fines its own), ticket purchases %lld (arrivals "
                "on the ticket plan %d), refunds %lld (departures on the ticket plan %d); message "
                "boxes: %d\n",
                static_cast<long long>(ticketRows(8) + oneCardFines() - finesBefore), late,
                static_cast<long long>(ticketRows(3) - purchasesBefore), purchasesMeant,
                static_cast<long long>(ticketRows(-1) - refundsBefore), refundsMeant, boxes.shown);
    if (boxes.shown > 0)
        std::printf("last box: %s\n", qPrintable(boxes.lastText));
    std::printf("RSS after %d: %.2f MiB, after %d: %.2f MiB, growth %.3f MiB (%.0f bytes "
                "an identification; goal within 1 MiB: %s)\n",
                total / 2, rssHalf, total, rssEnd, rssEnd - rssHalf,
                (rssEnd - rssHalf) * 1024 * 1024 / (total - total / 2),
                rssEnd - rssHalf <= 1.0 ? "met" : "NOT met");

    window.reset();
    sysset.reset();
    core::Sysset = nullptr;
    return 0;
}
