// Speed of the station's hot path on a venue of realistic size (bench_venue.h): a clock-in,
// the serial card lookup that leads to one, the balances, and the queries under them.
// Run: build/bench/bench_clockin (bench/README.md has the options).

#include "bench_probe.h"
#include "bench_station.h"
#include "bench_venue.h"

#include "core/modulepubs.h"
#include "core/statement.h"
#include "core/sysset.h"
#include "core/ykt.h"
#include "foundation/pubs.h"
#include "platform/datetime.h"
#include "platform/db/db.h"
#include "platform/report/report.h"
#include "platform/system/system.h"
#include "terminal/rskaoqindaka.h"
#include "terminal/rskaoqindaka_statements.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using platform::TDateTime;

// The data module and the main window on the venue, as start-up leaves them, but with no
// reader, no device thread and the 800 ms tick held.
class Station {
public:
    Station(const bench::VenueSize& size, const QString& folder)
        : size_(size), db_(size, folder), sysDate_(bench::kBusinessDate) {

        sysset_ = std::make_unique<core::TSysset>();
        core::Sysset = sysset_.get();
        sysset_->ExePath = around_.workPath() + QLatin1Char('/');
        sysset_->AttendInterface = -1;
        sysset_->BirthdayRemindDays = 7;
        sysset_->PermitRemindDays = 15;
        sysset_->acDaZuz->SetConnectionString(bench::VenueDatabase::ConnectionString());
        sysset_->acDaZuz->SetConnected(true);

        window_ = std::make_unique<terminal::TfrmRSKaoQinDaKa>();
        window_->Timer1->stop();
        window_->show();
        platform::ProcessMessages();
    }
    ~Station() {
        window_.reset();
        sysset_.reset();
        core::Sysset = nullptr;
    }

    terminal::TfrmRSKaoQinDaKa& window() { return *window_; }
    platform::TADOConnection& connection() { return *sysset_->acDaZuz; }
    const QString& sysDate() const { return sysDate_; }
    int employees() const { return size_.employees; }
    QString dbFile() const { return db_.file(); }
    bench::CountingMessageBox& boxes() { return around_.boxes; }
    double firstClockInMs() const { return firstClockInMs_; }

    // The next employee who has not yet arrived on the business date. When all have, the
    // business date moves on a day (outside the timed part).
    int nextArrival(benchmark::State& state) {
        if (nextFresh_ >= size_.employees) {
            state.PauseTiming();
            advanceDay();
            state.ResumeTiming();
        }
        return nextFresh_++;
    }

    // A clock time inside employee n's arrival window on the business date: before the
    // shift starts, or late (past the start, inside a fine window of the ticket plans).
    TDateTime arrival(int n, bool late) const {
        const int hour = bench::NightShift(n) ? (late ? 20 : 19) : (late ? 10 : 9);
        const int minute = late ? 15 : 40;
        return platform::StrToDate(sysDate_) + platform::EncodeTime(hour, minute, 0, 0);
    }
    void setServerNow(TDateTime t) { around_.serverNow = platform::ToQDateTime(t); }

    qint64 count(const QString& sql) { return bench::Count(connection(), sql); }

    // A station that has run a while: fonts, glyphs and the photo path loaded, the file's
    // pages cached. The first clock-ins pay for that once; they are kept out of the numbers.
    void warmUp() {
        for (int i = 0; i < 5 && nextFresh_ < size_.employees; ++i) {
            const int n = nextFresh_++;
            const TDateTime at = arrival(n, false);
            setServerNow(at);
            QElapsedTimer timer;
            timer.start();
            window_->ClockIn(QString::number(bench::EmployeeId(n)), at);
            if (i == 0)
                firstClockInMs_ = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        }
        platform::ProcessMessages();
    }

    // The next employee of a kind who has not been identified on the business date; the
    // date moves on a day when all of them have.
    int nextOf(bool (*kind)(int)) {
        arrivedToday_.resize(static_cast<size_t>(size_.employees), false);
        for (int pass = 0; pass < 2; ++pass) {
            for (int n = 0; n < size_.employees; ++n)
                if (kind(n) && !arrivedToday_[static_cast<size_t>(n)]) {
                    arrivedToday_[static_cast<size_t>(n)] = true;
                    return n;
                }
            advanceDay();
        }
        throw std::runtime_error("no employee of that kind in the venue");
    }

    // One identification by card, late: the lookup, the clock-in, for employees of ticket
    // plan 1 on the night shift the fine and the ticket purchase. Milliseconds.
    double identify(int n) {
        setServerNow(arrival(n, true));
        QElapsedTimer timer;
        timer.start();
        window_->Comm1ReceiveData(bench::CardNo(n).toLatin1() + "\r\n");
        return static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }

    // What the station's loop runs when it has nothing left to do and is about to wait for
    // the next swipe (the log's copy into the file). Only that: a paint held for its frame
    // stays held and falls, as before, into the next identification. Milliseconds.
    double waitForNextSwipe() {
        QElapsedTimer timer;
        timer.start();
        Q_EMIT QAbstractEventDispatcher::instance()->aboutToBlock();
        return static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }

    void advanceDay() {
        sysDate_ = platform::DateToStr(platform::StrToDate(sysDate_) + 1);
        connection().Execute(QStringLiteral("Update ZR_SYSPARA Set SP_Value=%1 Where "
                                            "SP_Name='系统日期'")
                                 .arg(platform::QuotedStr(sysDate_)));
        nextFresh_ = 0;
        arrivedToday_.assign(arrivedToday_.size(), false);
    }

private:
    std::vector<bool> arrivedToday_;
    bench::VenueSize size_;
    bench::VenueDatabase db_;
    bench::StationSurroundings around_;
    std::unique_ptr<core::TSysset> sysset_;
    std::unique_ptr<terminal::TfrmRSKaoQinDaKa> window_;
    QString sysDate_;
    int nextFresh_ = 0;
    double firstClockInMs_ = 0;
};

Station* g_station = nullptr;

// Each benchmark checks what it was meant to do and that nothing asked for a click.
void CheckNoBoxes(benchmark::State& state, int before) {
    if (g_station->boxes().shown != before)
        state.SkipWithError(
            ("a message box was shown: " + g_station->boxes().lastText.toStdString()).c_str());
}

qint64 Punches() {
    return g_station->count(QStringLiteral("Select Count(*) From RS_KaoQinMingXi"));
}

// ---- Clock-in ----

// A different employee each time, each one's first arrival of the day: the day's schedule
// row is written, the arrival booked, the ticket plan's fine and purchase run.
// Argument: 0 = before the shift starts, 1 = late (fines where the plan has a window).
void BM_ClockIn(benchmark::State& state) {
    Station& s = *g_station;
    const bool late = state.range(0) == 1;
    const int boxes = s.boxes().shown;
    const qint64 before = Punches();
    for (auto _ : state) {
        const int n = s.nextArrival(state);
        const TDateTime at = s.arrival(n, late);
        s.setServerNow(at);
        s.window().ClockIn(QString::number(bench::EmployeeId(n)), at);
    }
    if (Punches() - before != static_cast<qint64>(state.iterations()))
        state.SkipWithError("not every clock-in booked its arrival");
    CheckNoBoxes(state, boxes);
}
BENCHMARK(BM_ClockIn)->ArgName("late")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A serial reader's card: the lookup by DA_CardID, the photo, then the clock-in at the
// server's time.
void BM_SerialCardClockIn(benchmark::State& state) {
    Station& s = *g_station;
    const int boxes = s.boxes().shown;
    const qint64 before = Punches();
    for (auto _ : state) {
        const int n = s.nextArrival(state);
        s.setServerNow(s.arrival(n, false));
        s.window().Comm1ReceiveData(bench::CardNo(n).toLatin1() + "\r\n");
    }
    if (Punches() - before != static_cast<qint64>(state.iterations()))
        state.SkipWithError("not every card led to a booked arrival");
    CheckNoBoxes(state, boxes);
}
BENCHMARK(BM_SerialCardClockIn)->Unit(benchmark::kMillisecond);

// ---- Balances ----

// The one-card balance of an employee whose period is open; argument 1 = found by card.
void BM_GetYKTBalance(benchmark::State& state) {
    Station& s = *g_station;
    const bool byCard = state.range(0) == 1;
    const int boxes = s.boxes().shown;
    const qint64 rowsBefore = s.count(QStringLiteral("Select Count(*) From RS_YKT_Detail"));
    int n = 0;
    for (auto _ : state) {
        n = (n + 1) % s.employees();
        s.setServerNow(s.arrival(n, false));
        const float balance =
            core::GetYKTBalance(s.connection(), s.sysDate(), byCard ? bench::CardNo(n) : QString(),
                                byCard ? QString() : QString::number(bench::EmployeeId(n)), false);
        benchmark::DoNotOptimize(balance);
    }
    if (s.count(QStringLiteral("Select Count(*) From RS_YKT_Detail")) != rowsBefore)
        state.SkipWithError("a carry-forward row was written: the read path was not measured");
    CheckNoBoxes(state, boxes);
}
BENCHMARK(BM_GetYKTBalance)->ArgName("by_card")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// After a fine the month's sum differs from the stored balance, so the update writes: the
// stored balance is put off beforehand, outside the timed part.
void BM_RecalcTicketBalance(benchmark::State& state) {
    Station& s = *g_station;
    const int boxes = s.boxes().shown;
    int n = 0;
    for (auto _ : state) {
        n = (n + 1) % s.employees();
        const QString id = QString::number(bench::EmployeeId(n));
        state.PauseTiming();
        s.connection().Execute(
            QStringLiteral("Update RS_DangAn Set DA_TicketBalance=-1 Where DA_ID=%1").arg(id));
        state.ResumeTiming();
        benchmark::DoNotOptimize(core::RecalcTicketBalance(id));
    }
    CheckNoBoxes(state, boxes);
}
BENCHMARK(BM_RecalcTicketBalance)->Unit(benchmark::kMicrosecond);

// ---- Queries ----

enum class Select { CardLookup, MonthFigures, ArrivalWindow };

// The statement as the station sends it for employee n (rskaoqindaka_statements.h).
void SetSelect(platform::TADOQuery& q, Select which, int n, Station& s) {
    const qlonglong id = bench::EmployeeId(n);
    switch (which) {
    case Select::CardLookup:
        core::SetStatement(q, terminal::kCardLookup, {{"DA_CardID", bench::CardNo(n)}});
        return;
    case Select::MonthFigures:
        core::SetStatement(q, terminal::clockin::kMonthFigures,
                           {{"DA_ID", id},
                            {"FirstDay", platform::DateToStr(foundation::FirstDayOfMonth(
                                             platform::StrToDate(s.sysDate())))},
                            {"LastDay", s.sysDate()}});
        return;
    case Select::ArrivalWindow: {
        // On the day before the business date, whose schedule row the venue holds, so that
        // the row is found as at a clock-in.
        const TDateTime at = s.arrival(n, false) - 1;
        core::SetStatement(
            q, terminal::clockin::kArrivalWindow.For(s.connection()),
            {{"DA_ID", id},
             {"ClockText", platform::DateToStr(at) + QLatin1Char(' ') + platform::TimeToStr(at)}});
        return;
    }
    }
}

// OpenQuery of a typical select: the statement run and its whole result kept.
void BM_OpenQuery(benchmark::State& state, Select which) {
    Station& s = *g_station;
    const int boxes = s.boxes().shown;
    platform::TADOQuery q;
    q.SetConnection(&s.connection());
    int n = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        n = (n + 1) % s.employees();
        SetSelect(q, which, n, s);
        if (!foundation::OpenQuery(q)) {
            state.SkipWithError("the select failed");
            break;
        }
        rows += q.RecordCount();
    }
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
    CheckNoBoxes(state, boxes);
}
BENCHMARK_CAPTURE(BM_OpenQuery, card_lookup, Select::CardLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenQuery, month_figures, Select::MonthFigures)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenQuery, arrival_window, Select::ArrivalWindow)
    ->Unit(benchmark::kMicrosecond);

// ---- Pieces of a clock-in, to see where its time goes ----

// The server time as the one-card balance reads it: on a connection of its own.
void BM_GetServerNow(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(core::GetServerNow());
}
BENCHMARK(BM_GetServerNow)->Unit(benchmark::kMicrosecond);

// The server time as the intake reads it: on the main connection.
void BM_GetServerDateTime(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(core::GetServerDateTime());
}
BENCHMARK(BM_GetServerDateTime)->Unit(benchmark::kMicrosecond);

void BM_GetSysDate(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(core::Sysset->GetSysDate());
}
BENCHMARK(BM_GetSysDate)->Unit(benchmark::kMicrosecond);

// One named counter: a write transaction of its own.
void BM_GetAutoSerialNo(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(core::GetAutoSerialNo(QStringLiteral("GGD_TaiPiao_FolioID")));
}
BENCHMARK(BM_GetAutoSerialNo)->Unit(benchmark::kMicrosecond);

// One bill number: a private connection and a write transaction.
void BM_GetBillSerialNo(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            core::GetBillSerialNo(QStringLiteral("YKTD_CDFaKuanBillNo_KQ"), bench::kBusinessDate));
}
BENCHMARK(BM_GetBillSerialNo)->Unit(benchmark::kMicrosecond);

// One statement that changes a row, committed on its own as the station's are: the
// clock-in mark. The time differs every time, since SQLite writes nothing (and syncs
// nothing) for an update that leaves a row as it was.
void BM_AutocommitUpdate(benchmark::State& state) {
    Station& s = *g_station;
    int n = 0;
    TDateTime at = platform::StrToDate(s.sysDate());
    platform::TADOCommand command;
    command.SetConnection(&s.connection());
    for (auto _ : state) {
        n = (n + 1) % s.employees();
        at += 1000.0 / platform::MSecsPerDay;
        core::SetCommand(command, terminal::clockin::kClockInMark,
                         {{"DA_KaoQinShiJian",
                           platform::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), at)},
                          {"DA_ID", static_cast<qlonglong>(bench::EmployeeId(n))}})
            .Execute();
    }
}
BENCHMARK(BM_AutocommitUpdate)->Unit(benchmark::kMicrosecond);

// ---- Against the floor ----

// Identifications of employees who are fined and buy their ticket, each set against the
// same statements replayed through bare SQLite on the same file right after it (bench_probe.h).
// Per identification: the station's and the floor's time (p50, p99, their ratios), the
// station's time outside SQLite, its commits and syncs (those of the log's copies into the
// file included), and the time the station spends before it waits for the next swipe.
void BM_IdentificationVsFloor(benchmark::State& state) {
    Station& s = *g_station;
    const int boxes = s.boxes().shown;
    bench::Floor floor(s.dbFile());
    s.advanceDay();
    std::vector<double> station, floorMs, outside, idle;
    long long commits = 0, syncs = 0, statements = 0;
    bool booked = true;
    for (auto _ : state) {
        const int n = s.nextOf(bench::FinedAndBuying);
        const bool check = station.empty();
        state.PauseTiming();
        const qint64 ledgerBefore =
            check ? s.count(QStringLiteral("Select Count(*) From GongGuanDetail")) : 0;
        state.ResumeTiming();
        const long syncsBefore = bench::g_syncs.load();
        bench::Probe::Start();
        const double ms = s.identify(n);
        const bench::Recording r = bench::Probe::Stop();
        idle.push_back(s.waitForNextSwipe());
        syncs += bench::g_syncs.load() - syncsBefore;
        state.PauseTiming();
        if (check &&
            s.count(QStringLiteral("Select Count(*) From GongGuanDetail")) < ledgerBefore + 2)
            booked = false;
        state.ResumeTiming();
        if (check && !qEnvironmentVariableIsEmpty("STATION_BENCH_TRACE"))
            for (const std::string& sql : r.statements)
                std::fprintf(stderr, "statement: %s\n", sql.substr(0, 160).c_str());
        station.push_back(ms);
        outside.push_back(ms - static_cast<double>(r.sqliteNs) / 1e6);
        commits += r.commits;
        statements += static_cast<long long>(r.statements.size());
        floorMs.push_back(static_cast<double>(floor.Replay(r.statements)) / 1e6);
        state.SetIterationTime(ms / 1000.0);
    }
    s.advanceDay();
    const double n = static_cast<double>(station.size());
    auto& c = state.counters;
    c["station_p50_ms"] = bench::Percentile(station, 50);
    c["station_p99_ms"] = bench::Percentile(station, 99);
    c["floor_p50_ms"] = bench::Percentile(floorMs, 50);
    c["floor_p99_ms"] = bench::Percentile(floorMs, 99);
    c["ratio_p50"] = c["station_p50_ms"].value / c["floor_p50_ms"].value;
    c["ratio_p99"] = c["station_p99_ms"].value / c["floor_p99_ms"].value;
    c["outside_sqlite_p50_ms"] = bench::Percentile(outside, 50);
    c["idle_p99_ms"] = bench::Percentile(idle, 99);
    c["idle_max_ms"] = bench::Percentile(idle, 100);
    c["commits"] = static_cast<double>(commits) / n;
    c["syncs"] = static_cast<double>(syncs) / n;
    c["syncs_per_commit"] = commits ? static_cast<double>(syncs) / static_cast<double>(commits) : 0;
    c["statements"] = static_cast<double>(statements) / n;
    if (!booked)
        state.SkipWithError("the identification booked no fine and no purchase");
    CheckNoBoxes(state, boxes);
}
BENCHMARK(BM_IdentificationVsFloor)
    ->Iterations(600)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same identification of an employee with a long history and of one with a short one,
// taken in turns on the same venue (STATION_BENCH_HISTORY): medians and their ratio.
void BM_HistoryFlat(benchmark::State& state) {
    Station& s = *g_station;
    const int boxes = s.boxes().shown;
    s.advanceDay();
    std::vector<double> shortMs, longMs;
    bool longFirst = false;
    for (auto _ : state) {
        const int a =
            s.nextOf([](int n) { return bench::FinedAndBuying(n) && !bench::LongHistory(n); });
        const int b = s.nextOf([](int n) { return bench::LongHistory(n); });
        longFirst = !longFirst;
        double shortTime, longTime;
        if (longFirst) {
            longTime = s.identify(b);
            shortTime = s.identify(a);
        } else {
            shortTime = s.identify(a);
            longTime = s.identify(b);
        }
        shortMs.push_back(shortTime);
        longMs.push_back(longTime);
        state.SetIterationTime((shortTime + longTime) / 1000.0);
    }
    s.advanceDay();
    auto& c = state.counters;
    c["short_p50_ms"] = bench::Percentile(shortMs, 50);
    c["long_p50_ms"] = bench::Percentile(longMs, 50);
    c["short_p99_ms"] = bench::Percentile(shortMs, 99);
    c["long_p99_ms"] = bench::Percentile(longMs, 99);
    c["ratio_p50"] = c["long_p50_ms"].value / c["short_p50_ms"].value;
    CheckNoBoxes(state, boxes);
}

QString Env(const char* name) {
    return qEnvironmentVariable(name);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QApplication app(argc, argv);

    bench::VenueSize size;
    if (!Env("STATION_BENCH_EMPLOYEES").isEmpty())
        size.employees = qMax(1, Env("STATION_BENCH_EMPLOYEES").toInt());
    size.journalMode = Env("STATION_BENCH_JOURNAL");
    const QString folder = Env("STATION_BENCH_DIR");
    // "3,30": a venue with 3 years of history whose every twelfth employee has 30.
    const QStringList history = Env("STATION_BENCH_HISTORY").split(QLatin1Char(','));
    if (history.size() == 2) {
        size.historyDays = history[0].toInt() * 365;
        size.longHistoryDays = history[1].toInt() * 365;
        if (Env("STATION_BENCH_EMPLOYEES").isEmpty())
            size.employees = 120;
        benchmark::RegisterBenchmark("BM_HistoryFlat", BM_HistoryFlat)
            ->Iterations(100)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    bench::Probe::Install();

    QElapsedTimer setup;
    setup.start();
    auto station = std::make_unique<Station>(size, folder);
    g_station = station.get();
    const double setupSeconds = static_cast<double>(setup.elapsed()) / 1000.0;

    auto rows = [&](const char* table) {
        return std::to_string(station->count(
            QStringLiteral("Select Count(*) From %1").arg(QString::fromLatin1(table))));
    };
    benchmark::AddCustomContext("venue_employees", std::to_string(size.employees));
    benchmark::AddCustomContext("venue_schedule_rows", rows("RS_KaoQinPaiBan"));
    benchmark::AddCustomContext("venue_punches", rows("RS_KaoQinMingXi"));
    benchmark::AddCustomContext("venue_ticket_rows", rows("GongGuanDetail"));
    benchmark::AddCustomContext("venue_onecard_rows", rows("RS_YKT_Detail"));
    benchmark::AddCustomContext("venue_db_file", station->dbFile().toStdString());
    benchmark::AddCustomContext(
        "venue_db_mib", std::to_string(QFileInfo(station->dbFile()).size() / (1024 * 1024)));
    benchmark::AddCustomContext("venue_setup_s", std::to_string(setupSeconds));
    benchmark::AddCustomContext("venue_history_days", std::to_string(size.historyDays));
    if (size.longHistoryDays > 0)
        benchmark::AddCustomContext("venue_long_history_days",
                                    std::to_string(size.longHistoryDays));
    benchmark::AddCustomContext("venue_photo_bytes",
                                std::to_string(station->count(QStringLiteral(
                                    "Select length(DA_Photo) From RS_DangAn Limit 1"))));
    {
        platform::TADOQuery mode;
        mode.SetConnection(&station->connection());
        mode.SQL().SetText(QStringLiteral("PRAGMA journal_mode"));
        mode.Open();
        benchmark::AddCustomContext("venue_journal_mode", mode.Fields(0).AsString().toStdString());
    }

    station->warmUp();
    benchmark::AddCustomContext("first_clockin_ms", std::to_string(station->firstClockInMs()));

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_station = nullptr;
    station.reset();
    return 0;
}
