// Speed of the station's hot path on a venue of realistic size (bench_venue.h): a clock-in,
// the serial card lookup that leads to one, the balances, and the queries under them.
// Run: build/bench/bench_clockin (bench/README.md has the options).

#include "bench_app.h"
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
#include "platform/system/paint_pacing.h"
#include "platform/system/system.h"
#include "terminal/rskaoqindaka.h"
#include "terminal/rskaoqindaka_statements.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using platform::TDateTime;

// The data module and the main window on the venue, as start-up leaves them, but with no
// reader, no device thread and the 800 ms tick held.
class Station {
public:
    Station(bench::BenchApplication& app, const bench::VenueSize& size, const QString& folder)
        : app_(app), size_(size), db_(size, folder), sysDate_(bench::kBusinessDate) {
        wake_.setSingleShot(true);
        wake_.setTimerType(Qt::PreciseTimer);
        app_.Ignore(&wake_);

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
        app_.Watch(window_.get(), window_->pnlShowHint);
        platform::ProcessMessages();
    }
    ~Station() {
        sqlite3_close(checker_);
        app_.Watch(nullptr, nullptr);
        window_.reset();
        sysset_.reset();
        core::Sysset = nullptr;
    }

    terminal::TfrmRSKaoQinDaKa& window() { return *window_; }
    platform::TADOConnection& connection() { return *sysset_->acDaZuz; }
    const QString& sysDate() const { return sysDate_; }
    int employees() const { return size_.employees; }
    QString dbFile() const { return db_.file(); }
    sqlite3* handle() { return static_cast<sqlite3*>(connection().SqliteHandle()); }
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

    // What one identification costs the station, in milliseconds: the reader's handler
    // (lookup, clock-in, the hints and paints it lets run), and the work the station's
    // loop does for it afterwards, while it waits for the next swipe: paints its hints and
    // photo asked for (one held for its frame included) and a copy of the log into the file
    // it asked for. The loop's waiting is not counted, only the events it delivers and
    // the checkpoints it runs.
    struct Timing {
        double callMs = 0;
        double afterMs = 0;
        double totalMs() const { return callMs + afterMs; }
    };

    // One identification by card, late: the lookup, the clock-in, for employees of ticket
    // plan 1 on the night shift the fine and the ticket purchase.
    Timing identify(int n) {
        setServerNow(arrival(n, true));
        QElapsedTimer timer;
        timer.start();
        window_->Comm1ReceiveData(bench::CardNo(n).toLatin1() + "\r\n");
        Timing t;
        t.callMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        t.afterMs = settle();
        return t;
    }

    // The station's loop between two swipes, until nothing is held and no paint has come
    // for more than a frame: every identification then starts as one that follows another
    // after a pause (a swipe does not follow the last one within a frame). The work done
    // meanwhile, in milliseconds.
    double settle() {
        const qint64 quietMs = platform::kWindowFrameMs + 4;
        app_.StartCounting();
        bench::g_loopCheckpointNs = 0;
        bench::g_settling = true;
        QElapsedTimer since;
        since.start();
        while (since.elapsed() < 5000) {
            wake_.start(2);
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            if (since.elapsed() >= quietMs && app_.MsSinceWindowPaint() >= quietMs &&
                platform::HeldWindowPaints() == 0)
                break;
        }
        bench::g_settling = false;
        const long long ns = app_.StopCounting() + bench::g_loopCheckpointNs.load();
        return static_cast<double>(ns) / 1e6;
    }

    // Whether employee n's late arrival of the business date is booked: the punch, the
    // fine (in either ledger) and the ticket purchase. Read on a connection of the
    // benchmark's own, so that the station's connection keeps only its own statements.
    bool booked(int n) {
        if (!checker_ && sqlite3_open_v2(dbFile().toUtf8().constData(), &checker_,
                                         SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open the venue to check it");
        const QString id = QString::number(bench::EmployeeId(n));
        const QString at =
            platform::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), arrival(n, true));
        const long long punch = check("Select Count(*) From RS_KaoQinMingXi Where DA_ID=?1 "
                                      "And datetime(KQMX_Time)=datetime(?2)",
                                      {id, at});
        const long long fine =
            check("Select Count(*) From GongGuanDetail Where GGD_DangAnID=?1 And "
                  "GGD_TheDate=?2 And GGD_State=8",
                  {id, sysDate_}) +
            check("Select Count(*) From RS_YKT_Detail Where YKTD_DangAnID=?1 And "
                  "YKTD_SysDate=?2 And YKTD_XiaoFeiFenLei='12'",
                  {id, sysDate_});
        const long long purchase = check("Select Count(*) From GongGuanDetail Where "
                                         "GGD_DangAnID=?1 And GGD_TheDate=?2 And GGD_State=3",
                                         {id, sysDate_});
        return punch > 0 && fine > 0 && purchase > 0;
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
    long long check(const char* sql, const QStringList& values) {
        sqlite3_stmt* stmt = nullptr;
        long long out = -1;
        if (sqlite3_prepare_v2(checker_, sql, -1, &stmt, nullptr) == SQLITE_OK) {
            for (int i = 0; i < values.size(); ++i) {
                const QByteArray text = values[i].toUtf8();
                sqlite3_bind_text(stmt, i + 1, text.constData(), static_cast<int>(text.size()),
                                  SQLITE_TRANSIENT);
            }
            if (sqlite3_step(stmt) == SQLITE_ROW)
                out = sqlite3_column_int64(stmt, 0);
        }
        sqlite3_finalize(stmt);
        return out;
    }

    bench::BenchApplication& app_;
    sqlite3* checker_ = nullptr;
    QTimer wake_;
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

// Identifications by card of employees who arrive late, are fined and buy their ticket,
// each set against the floor right after it (bench_probe.h): the same statements replayed
// through bare SQLite, prepared once, on a copy of the file made at the start and kept in
// step by the replays. Interleaved: station 1, floor 1, station 2, floor 2, ...
// The station's time is its call and the loop's work for it afterwards (Station::Timing);
// the floor's is its replay, the station's checkpoints included where the station ran
// them. Every identification is checked as booked afterwards (punch, fine, purchase).
void BM_IdentificationVsFloor(benchmark::State& state) {
    Station& s = *g_station;
    const int boxes = s.boxes().shown;
    s.advanceDay();
    s.settle();
    bench::Floor floor(s.dbFile(), s.handle(),
                       QFileInfo(s.dbFile()).dir().filePath(QStringLiteral("DAZuz-floor.db")));
    bench::Probe::Watch(s.dbFile());

    struct Sample {
        Station::Timing station;
        bench::Floor::Run floor;
        bench::Recording rec;
        long syncs = 0;
        long checkpointSyncs = 0;
        bool booked = false;
    };
    // One identification and its floor; a move to the next business date on the way is
    // played on the copy too, outside the times.
    auto one = [&] {
        bench::Probe::Start();
        const int n = s.nextOf(bench::FinedAndBuying);
        const bench::Recording moved = bench::Probe::Stop();
        if (!moved.events.empty())
            floor.Replay(moved);
        Sample x;
        const long syncs = bench::g_syncs.load();
        const long checkpointSyncs = bench::g_checkpointSyncs.load();
        bench::Probe::Start();
        x.station = s.identify(n);
        x.rec = bench::Probe::Stop();
        x.syncs = bench::g_syncs.load() - syncs;
        x.checkpointSyncs = bench::g_checkpointSyncs.load() - checkpointSyncs;
        x.booked = s.booked(n);
        x.floor = floor.Replay(x.rec);
        if (!qEnvironmentVariableIsEmpty("STATION_BENCH_TRACE")) {
            for (const bench::Event& e : x.rec.events)
                std::fprintf(stderr, "%s %p: %s\n",
                             e.kind == bench::Event::Statement    ? "statement"
                             : e.kind == bench::Event::Checkpoint ? "checkpoint"
                                                                  : "close",
                             static_cast<void*>(e.db), e.sql.substr(0, 160).c_str());
            qunsetenv("STATION_BENCH_TRACE");
        }
        return x;
    };
    // Both sides warmed up alike: the floor's statements prepared, its pages cached.
    for (int i = 0; i < 5; ++i)
        one();

    std::vector<double> station, call, after, floorMs, outside;
    double stationSum = 0, floorSum = 0;
    long long commits = 0, floorCommits = 0, syncs = 0, floorSyncs = 0, checkpointSyncs = 0;
    long long statements = 0, unbound = 0, floorErrors = 0, checkpoints = 0;
    double checkpointMs = 0, probeMs = 0;
    int commitsMax = 0, booked = 0;
    for (auto _ : state) {
        const Sample x = one();
        station.push_back(x.station.totalMs());
        call.push_back(x.station.callMs);
        after.push_back(x.station.afterMs);
        floorMs.push_back(x.floor.ms);
        outside.push_back(x.station.totalMs() - static_cast<double>(x.rec.sqliteNs) / 1e6);
        stationSum += x.station.totalMs();
        floorSum += x.floor.ms;
        commits += x.rec.commits;
        commitsMax = std::max(commitsMax, x.rec.commits);
        floorCommits += x.floor.commits;
        syncs += x.syncs;
        floorSyncs += x.floor.syncs;
        checkpointSyncs += x.checkpointSyncs;
        checkpoints += x.rec.checkpoints;
        checkpointMs += static_cast<double>(x.rec.checkpointNs) / 1e6;
        statements += x.rec.statements;
        unbound += x.rec.unbound;
        floorErrors += x.floor.errors;
        probeMs += static_cast<double>(x.rec.probeNs) / 1e6;
        booked += x.booked ? 1 : 0;
        state.SetIterationTime(x.station.totalMs() / 1000.0);
    }

    // The copy went along with the station's file: the same rows and balances.
    QStringList apart;
    for (const char* sql :
         {"Select Count(*) From RS_KaoQinMingXi", "Select Count(*) From RS_KaoQinPaiBan",
          "Select Count(*) From GongGuanDetail", "Select Count(*) From RS_YKT_Detail",
          "Select Sum(ASN_NO) From AutoSerialNo",
          "Select Sum(DA_TicketBalance)*1000+Sum(DA_YKT_Balance) From RS_DangAn"}) {
        const qint64 mine = s.count(QString::fromLatin1(sql));
        const long long copy = floor.Count(sql);
        if (mine != copy)
            apart << QStringLiteral("%1: station %2, floor %3")
                         .arg(QString::fromLatin1(sql))
                         .arg(mine)
                         .arg(copy);
    }
    s.advanceDay();

    const double n = static_cast<double>(station.size());
    auto& c = state.counters;
    c["identifications"] = n;
    c["booked"] = booked;
    c["station_p50_ms"] = bench::Percentile(station, 50);
    c["station_p99_ms"] = bench::Percentile(station, 99);
    c["call_p50_ms"] = bench::Percentile(call, 50);
    c["after_p50_ms"] = bench::Percentile(after, 50);
    c["after_p99_ms"] = bench::Percentile(after, 99);
    c["floor_p50_ms"] = bench::Percentile(floorMs, 50);
    c["floor_p99_ms"] = bench::Percentile(floorMs, 99);
    c["ratio_p50"] = c["station_p50_ms"].value / c["floor_p50_ms"].value;
    c["ratio_p99"] = c["station_p99_ms"].value / c["floor_p99_ms"].value;
    c["ratio_total"] = stationSum / floorSum;
    c["commits"] = static_cast<double>(commits) / n;
    c["commits_max"] = commitsMax;
    c["syncs"] = static_cast<double>(syncs) / n;
    c["syncs_per_commit"] = commits ? static_cast<double>(syncs) / static_cast<double>(commits) : 0;
    c["outside_sqlite_p50_ms"] = bench::Percentile(outside, 50);
    c["statements"] = static_cast<double>(statements) / n;

    std::printf(
        "\nBM_IdentificationVsFloor: %d identifications by card (late, fined, ticket bought), "
        "%d booked (punch, fine and purchase found)%s\n"
        "  station: total p50 %.2f ms, p99 %.2f ms, max %.2f ms = the reader's handler (p50 "
        "%.2f, p99 %.2f) + the loop's work for it afterwards (paints, checkpoints: p50 %.2f, "
        "p99 %.2f)\n"
        "  floor:   p50 %.2f ms, p99 %.2f ms, max %.2f ms (same statements prepared once on a "
        "copy, %s)\n"
        "  station / floor: p50 %.2f, p99 %.2f, whole run %.2f (goal 1.25 at p50 and p99)\n"
        "  commits per identification: %.2f (max %d), floor %.2f (goal at most 2: %s)\n"
        "  syncs per identification: %.2f (of them in checkpoints %.2f; %.2f per commit), floor "
        "%.2f\n"
        "  the station's time outside SQLite's statements: p50 %.2f ms (SQLite times a statement "
        "in whole milliseconds)\n"
        "  checkpoints of the station: %lld (%.1f ms in all), each replayed on the floor\n"
        "  statements per identification: %.1f; the probe's bookkeeping inside the station's "
        "time: %.3f ms per identification\n"
        "  floor: %lld statements failed, %lld placeholders without a value seen; copy in step "
        "with the station's file: %s\n",
        static_cast<int>(n), booked,
        booked == static_cast<int>(n) ? "" : "  -- NOT EVERY IDENTIFICATION WAS BOOKED",
        c["station_p50_ms"].value, c["station_p99_ms"].value, bench::Percentile(station, 100),
        c["call_p50_ms"].value, bench::Percentile(call, 99), c["after_p50_ms"].value,
        c["after_p99_ms"].value, c["floor_p50_ms"].value, c["floor_p99_ms"].value,
        bench::Percentile(floorMs, 100), floor.Settings().c_str(), c["ratio_p50"].value,
        c["ratio_p99"].value, c["ratio_total"].value, c["commits"].value, commitsMax,
        static_cast<double>(floorCommits) / n, commitsMax <= 2 ? "met" : "NOT met",
        c["syncs"].value, static_cast<double>(checkpointSyncs) / n, c["syncs_per_commit"].value,
        static_cast<double>(floorSyncs) / n, c["outside_sqlite_p50_ms"].value, checkpoints,
        checkpointMs, c["statements"].value, probeMs / n, floorErrors, unbound,
        apart.isEmpty() ? "yes"
                        : qPrintable(QStringLiteral("NO (") + apart.join(QStringLiteral("; ")) +
                                     QLatin1Char(')')));
    std::fflush(stdout);
    if (booked != static_cast<int>(n))
        state.SkipWithError("not every identification was booked");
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
            longTime = s.identify(b).totalMs();
            shortTime = s.identify(a).totalMs();
        } else {
            shortTime = s.identify(a).totalMs();
            longTime = s.identify(b).totalMs();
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
    bench::BenchApplication app(argc, argv);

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
    auto station = std::make_unique<Station>(app, size, folder);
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
