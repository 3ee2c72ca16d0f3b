/*
 * Checks that attendance records read from devices are neither lost nor clocked in twice when the
 * station stops, crashes, cannot write its journal file or loses its main database. Records go
 * from a device into the SQLite journal before the device is cleared, and they reach the window's
 * clock-in from there, so a later start or cycle takes up whatever stayed pending. The tests drive
 * the fixture's window and log thread against several sources: simulated devices, a probe process
 * killed at a chosen clock-in, a device simulator reached over loopback through the configured
 * driver library, and a TDS server that never answers. Rows, devices, Sysconf.ini and ExePath are
 * set before start(). Results are then read from clockIns, the thread log and the journal's
 * pending and failed counts after the awaited cycles.
 */
#include "devices_fixture.h"

#include "core/statement.h"
#include "foundation/pubs.h"
#include "support/tds_standin.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <sqlite3.h>

using namespace devicestest;

namespace {

// ---- Stopping, and records that must survive ------------------------------------------------

TEST_F(Devices, WindowGoneWhileTheThreadWaitsForItLeavesTheRecordsForTheNextStart) {
    auto device = addDevice();
    addThreeRecords(*device);
    std::atomic<bool> atClear{false};
    std::atomic<bool> goOn{false};
    // The hook runs on the thread inside the clear call and holds it there until goOn is set. At
    // that point the three records are already journaled and have not yet been handed to the
    // window.
    device->SetHook([&](const QString& call) {
        if (call != QLatin1String("clear 1"))
            return;
        atClear = true;
        while (!goOn)
            QThread::msleep(1);
    });
    start();
    // Once the thread sits in the clear, the main thread stops processing events, so any clock-in
    // the thread posts to the window cannot run before the window is destroyed.
    ASSERT_TRUE(WaitUntil([&] { return atClear.load(); }));
    // From here the main thread runs no events: the thread clears and then waits for it.
    goOn = true;
    // The test polls here rather than waiting for a cycle, because the clear finishing is the only
    // sign that the thread has moved on to hand the records over.
    while (device->RecordCount() != 0)
        QThread::msleep(1);
    // Gives the thread time to post its hand-over to the window; that hand-over must then be
    // discarded rather than run.
    QThread::msleep(50);
    // Destroying the window stops and frees the log thread; the null LogThread shows that nothing
    // of it outlives the window.
    window.reset();
    EXPECT_EQ(LogThread, nullptr);
    // Runs the event loop so that any hand-over posted before the reset would execute now. None
    // may run, so clockIns stays empty and all three records remain pending.
    RunEventsFor(50); // nothing dropped may run now
    EXPECT_TRUE(clockIns.empty());
    EXPECT_EQ(pendingInJournal(), 3);

    // Clears the hook so that the second start's clear is not held.
    device->SetHook({});
    // A fresh start reads the journal before any device. Its first log line reports the three
    // leftover records, which are clocked in in journal order, and the pending count drops to 0.
    start();
    ASSERT_TRUE(waitCycles(1));
    EXPECT_EQ(clockIns, ThreeRecords());
    EXPECT_EQ(threadLog().value(0), QStringLiteral("有3个上次未处理的考勤记录"));
    EXPECT_EQ(pendingInJournal(), 0);
}

TEST_F(Devices, RecordsSurviveACrashBetweenClearAndClockIn) {
    addRow(kIp);
    // The probe is a separate process running the station against the same database folder and
    // work dir. It receives this computer's name, the kill point before:1, the device address and
    // port, and three records given as enroll,date,time; its output is forwarded to this test's
    // console.
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedChannels);
    probe.start(QStringLiteral(DEVICES_PROBE),
                {f.db.folder(), f.workDir.path(), kPc, QStringLiteral("before:1"), kIp,
                 QString::number(kPort), QStringLiteral("5,2024-03-05,08:01:02"),
                 QStringLiteral("6,2024-03-05,08:03:00"), QStringLiteral("5,2024-03-05,17:30:59")});
    // A CrashExit together with the killed marker file proves that the probe died at its kill
    // point. That point is after the device was cleared and before the first clock-in, so the
    // records exist only in the journal.
    ASSERT_TRUE(probe.waitForFinished(30000));
    ASSERT_EQ(probe.exitStatus(), QProcess::CrashExit);
    ASSERT_TRUE(QFile::exists(f.workDir.file(QStringLiteral("killed"))))
        << "the probe did not reach the clock-in";
    EXPECT_EQ(pendingInJournal(), 3);

    // The next start: the device holds nothing any more; the journal brings the records.
    auto device = sims->Add(kIp, kPort);
    // The new simulated device at the same address is empty, so every clock-in of this start must
    // come from the journal.
    start();
    ASSERT_TRUE(waitCycles(1));
    EXPECT_EQ(clockIns, ThreeRecords());
    // The leftover line comes first. The device is still read, found empty and cleared, and only
    // then are the three journaled records clocked in.
    EXPECT_EQ(threadLog(), Lines({"有3个上次未处理的考勤记录", "读取127.0.0.1的考勤记录",
                                  "有0个新的考勤记录", "清楚考勤记录成功", "处理考勤记录成功",
                                  "处理考勤记录成功", "处理考勤记录成功"}));
    EXPECT_EQ(pendingInJournal(), 0);
}

TEST_F(Devices, WithoutAUsableJournalFileNoDeviceIsCleared) {
    // A folder where the journal file should be: no file can be made there.
    const QString blocker = f.workDir.file(QStringLiteral("kq/") + terminal::kKQJournalFileName);
    ASSERT_TRUE(QDir().mkpath(blocker));
    QFile ini(f.workDir.file(QStringLiteral("Sysconf.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Station]\nDeviceJournalFolder=kq\n");
    ini.close();
    // ExePath points at the work dir, trailing slash included, so Sysconf.ini and the relative kq
    // folder are taken from there.
    f.sysset->ExePath = f.workDir.path() + QLatin1Char('/');
    // The first log line carries the journal path between a fixed opening and a fixed ending, so
    // only those two parts are compared.
    auto isProblemLine = [](const QString& line) {
        return line.startsWith(QStringLiteral("考勤记录暂存文件不能使用：")) &&
               line.endsWith(QStringLiteral("，考勤机上的记录不清除"));
    };
    // These are the lines of one cycle without a journal: the device is read and its one record
    // found, but the clear is skipped and the line says why.
    const QStringList readNotCleared =
        Lines({"读取127.0.0.1的考勤记录", "有1个新的考勤记录",
               "考勤记录暂存文件不能使用，127.0.0.1的考勤记录不清除"});

    auto device = addDevice();
    device->AddRecord(QStringLiteral("5"), 2024, 3, 5, 8, 0, 0);
    start();
    ASSERT_TRUE(waitCycles(1));
    // Without the journal the record is still clocked in once. The device keeps it because nothing
    // could record that it had been read.
    EXPECT_TRUE(isProblemLine(threadLog().value(0))) << threadLog().value(0).toStdString();
    EXPECT_EQ(threadLog().mid(1), readNotCleared + Lines({"处理考勤记录成功"}));
    EXPECT_EQ(clockIns.size(), 1u);
    EXPECT_EQ(device->RecordCount(), 1);

    // Every cycle says so and tries the file again; the record is not clocked in twice.
    int lines = threadLog().size();
    // A tick 60001 ms after the first read tick is one past the 60000 ms the timer rule needs
    // before it wakes the thread.
    timerTick(kFirstTick + 60001);
    ASSERT_TRUE(waitCycles(2));
    // Each wake-up retries the journal and reports the problem again. The record read a second
    // time is not clocked in again, so clockIns stays at one and the device still holds it.
    EXPECT_EQ(threadLog().value(lines), QStringLiteral("强制唤醒读取考勤记录线程"));
    EXPECT_TRUE(isProblemLine(threadLog().value(lines + 1)))
        << threadLog().value(lines + 1).toStdString();
    EXPECT_EQ(threadLog().mid(lines + 2), readNotCleared);
    EXPECT_EQ(clockIns.size(), 1u);
    EXPECT_EQ(device->RecordCount(), 1);

    // The file usable again: it takes over what was read, and the device is cleared.
    ASSERT_TRUE(QDir(blocker).removeRecursively());
    lines = threadLog().size();
    timerTick(kFirstTick + 2 * 60001);
    ASSERT_TRUE(waitCycles(3));
    // The journal is announced usable with its path, then the device is read and cleared, and no
    // clock-in line follows. The record already clocked in goes into the journal as done, which
    // the DoneCount of 1 on the same path confirms.
    EXPECT_EQ(
        threadLog().mid(lines),
        QStringList({QStringLiteral("强制唤醒读取考勤记录线程"),
                     QStringLiteral("考勤记录暂存文件可以使用了：") + blocker,
                     QStringLiteral("读取127.0.0.1的考勤记录"), QStringLiteral("有1个新的考勤记录"),
                     QStringLiteral("清楚考勤记录成功")}));
    EXPECT_EQ(clockIns.size(), 1u);
    EXPECT_EQ(device->RecordCount(), 0);
    EXPECT_EQ(terminal::TKQJournal(blocker).DoneCount(), 1);
}

// ---- The journal ------------------------------------------------------------------------

void ExecOn(const QString& file, const char* sql) {
    // Opens the SQLite file directly, bypassing TKQJournal, so that a test can age rows or lay
    // down an older schema; sqlite3_open creates the file if it is missing. The connection is
    // closed even when the statement fails, and on failure the SQLite message is printed.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST(KQJournal, DoneRecordsStayWhileTheirDeviceMayStillDeliverThem) {
    testsupport::ScopedWorkDir dir;
    const QString file = dir.file(terminal::kKQJournalFileName);
    // Each of the two devices delivers one record with the same time, so only the device name
    // tells the two rows apart.
    const QList<terminal::TKQJournal::Record> onA = {
        {QStringLiteral("5"), QStringLiteral("2024-01-01 08:00:00")}};
    const QList<terminal::TKQJournal::Record> onB = {
        {QStringLiteral("6"), QStringLiteral("2024-01-01 08:00:00")}};
    {
        // The journal lives in an inner scope so that it is closed before its file is changed
        // underneath it and reopened.
        terminal::TKQJournal journal(file);
        journal.Add(QStringLiteral("A"), onA); // A's clears are refused
        journal.Add(QStringLiteral("B"), onB);
        // Every pending row is marked done, but only B is then reported cleared. A's record may
        // therefore still be on A and could be delivered again.
        QList<qint64> ids;
        for (const auto& e : journal.Pending())
            ids.append(e.Id);
        journal.Done(ids);
        journal.Cleared(QStringLiteral("B"));
    }
    // Moves every row's fetch time 31 days back, past the age at which done rows may be pruned.
    ExecOn(file, "UPDATE AttLog SET FetchedAt=datetime('now','-31 days')");

    terminal::TKQJournal journal(file); // prunes at opening
    // Reopening prunes old done rows only where their device is known to be cleared, so B's row
    // goes and A's stays.
    EXPECT_EQ(journal.DoneCount(), 1) << "only the cleared device's old record goes";
    // Add returns the number of records newly taken. A's repeated record matches its kept done
    // row, so 0 are added and it will not be clocked in again.
    EXPECT_EQ(journal.Add(QStringLiteral("A"), onA), 0) << "delivered again, and recognised";
}

TEST(KQJournal, AJournalOfTheEarlierLayoutIsTakenOn) {
    testsupport::ScopedWorkDir dir;
    const QString file = dir.file(terminal::kKQJournalFileName);
    // Builds the AttLog table with the older columns before any TKQJournal touches the file. It
    // holds one row for A with State 1, fetched 40 days ago.
    ExecOn(file, "CREATE TABLE AttLog (LogID INTEGER PRIMARY KEY AUTOINCREMENT,"
                 " DeviceIP TEXT NOT NULL, EnrollNo TEXT NOT NULL, LogTime TEXT NOT NULL,"
                 " State INTEGER NOT NULL DEFAULT 0, Error TEXT,"
                 " FetchedAt TEXT NOT NULL DEFAULT (datetime('now','-40 days')));"
                 "INSERT INTO AttLog (DeviceIP,EnrollNo,LogTime,State)"
                 " VALUES ('A','5','2024-01-01 08:00:00',1);");
    // Opening takes on the older table. The row counts as done and is not pruned despite its age,
    // because A has never been reported cleared.
    terminal::TKQJournal journal(file);
    EXPECT_EQ(journal.DoneCount(), 1) << "not known to be cleared: kept";
    // Once A is reported cleared, a fresh opening prunes the old done row.
    journal.Cleared(QStringLiteral("A"));
    EXPECT_EQ(terminal::TKQJournal(file).DoneCount(), 0);
}

// ---- The driver library, end to end over loopback -------------------------------------------

TEST_F(Devices, ConfiguredDriverReadsADeviceOnTheNetwork) {
    // Dropping the fixture's simulated devices makes the station load the driver library named in
    // Sysconf.ini, which talks to sim over loopback.
    sims.reset();
    testsupport::AttDeviceSim sim;
    ASSERT_GT(sim.port(), 0);
    QFile ini(f.workDir.file(QStringLiteral("Sysconf.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // ATTDEV_DRIVER is a string-literal macro joined into the text. It gives the driver path, and
    // the journal folder is set relative to ExePath.
    ini.write("[Station]\nDeviceDriver=" ATTDEV_DRIVER "\nDeviceJournalFolder=journal\n");
    ini.close();
    ASSERT_TRUE(QDir(f.workDir.path()).mkdir(QStringLiteral("journal")));
    f.sysset->ExePath = f.workDir.path() + QLatin1Char('/');
    // The device row points at the simulator's own port rather than at kPort.
    addRow(kIp, sim.port());
    // The simulator answers each text command with ok followed by its current record count.
    EXPECT_EQ(sim.command(QStringLiteral("add 5 2024-03-05 08:01:02")),
              QStringLiteral("ok count 1"));

    start();
    ASSERT_TRUE(waitCycles(1));
    EXPECT_EQ(clockIns, std::vector<ClockInCall>{At(QStringLiteral("5"), 2024, 3, 5, 8, 1, 2)});
    EXPECT_EQ(sim.command(QStringLiteral("count")), QStringLiteral("ok count 0"));
    // The journal file is resolved under ExePath's journal folder, and the first cycle creates it.
    EXPECT_EQ(LogThread->JournalFile(),
              f.workDir.file(QStringLiteral("journal/") + terminal::kKQJournalFileName));
    EXPECT_TRUE(QFile::exists(LogThread->JournalFile()));

    EXPECT_EQ(sim.command(QStringLiteral("add 8 2024-03-05 08:05:00")),
              QStringLiteral("ok count 1"));
    // Pushes a real-time event for enroll number 8 through the driver. The second cycle is woken
    // by this event rather than by the timer, and the log shows the notification with state 0.
    EXPECT_EQ(sim.command(QStringLiteral("event 8")), QStringLiteral("ok event 1"));
    ASSERT_TRUE(waitCycles(2));
    EXPECT_EQ(clockIns.size(), 2u);
    EXPECT_TRUE(threadLog().contains(QStringLiteral("得到8的考勤通知，状态：0")));
}

} // namespace

// ---- The main database lost while records wait ------------------------------------------

TEST_F(Devices, RecordsWaitInTheJournalWhileTheDatabaseIsDown) {
    auto device = addDevice();
    start();
    ASSERT_TRUE(waitCycles(1));

    // The database goes away; the clock-in's guarded queries would give up silently.
    f.sysset->acDaZuz->SetConnected(false);
    // Marking the connection lost and moving the database file away keeps every reconnect attempt
    // failing until the file is back.
    const QString away = f.db.file() + QStringLiteral(".away");
    ASSERT_TRUE(QFile::rename(f.db.file(), away));
    addThreeRecords(*device);
    // The event wakes a second cycle during the outage. The device is still cleared because the
    // records are journaled first, and all three wait as pending with one line naming the missing
    // database.
    ASSERT_EQ(device->RaiseEvent(QStringLiteral("5"), 0), 1);
    ASSERT_TRUE(waitCycles(2));
    EXPECT_TRUE(clockIns.empty());
    EXPECT_EQ(device->RecordCount(), 0);
    EXPECT_EQ(pendingInJournal(), 3);
    EXPECT_TRUE(
        threadLog().contains(QStringLiteral("数据库未连接，5的考勤记录已保留，稍后再处理")));

    // Back again: the reconnect finds it and wakes the thread; every record reaches its
    // clock-in once, without waiting for the timer.
    ASSERT_TRUE(QFile::rename(away, f.db.file()));
    // Putting the file back lets the reconnect succeed, and the reconnect wakes the thread itself.
    // No timerTick is given, and the 20 s limit leaves room for the reconnect.
    ASSERT_TRUE(WaitUntil([&] { return clockIns.size() == 3u; }, 20000));
    EXPECT_EQ(clockIns, ThreeRecords());
    ASSERT_TRUE(WaitUntil([&] { return pendingInJournal() == 0; }));
}

// The main database refuses the clock-ins for a while (another program's write held past
// the busy time-out, a write refused): the records wait in the journal, the device cleared,
// none failed for good; the thread log gives the reason. The next cycle clocks each in once.
struct RefusingDatabaseCase {
    const char* name;
    // Sets the refusal up. The connection slot lets a case open a second connection that must
    // outlive the call until allow undoes it.
    std::function<void(testsupport::TestDatabase&, std::unique_ptr<platform::TADOConnection>&)>
        refuse;
    std::function<void(testsupport::TestDatabase&, std::unique_ptr<platform::TADOConnection>&)>
        allow;
};

// Lets GoogleTest print a case by its name in failure messages.
void PrintTo(const RefusingDatabaseCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusingDatabase : public Devices,
                         public ::testing::WithParamInterface<RefusingDatabaseCase> {};

TEST_P(RefusingDatabase, RecordsWaitInTheJournalAndAreClockedInOnce) {
    const RefusingDatabaseCase& c = GetParam();
    // A 100 ms busy time-out makes a held write lock refuse the clock-in quickly. Closing and
    // reopening the connection makes the new setting take effect.
    platform::DbSettings settings = platform::GetDbSettings();
    settings.sqliteBusyTimeoutMs = 100;
    platform::SetDbSettings(settings);
    f.sysset->acDaZuz->Close();
    f.sysset->acDaZuz->Open();
    // A day-shift venue and employees 5, 6 and 7 let the window's own clock-in accept the arrivals
    // at 07:31, 07:33 and 07:35.
    addDayShiftVenue();
    for (int id : {5, 6, 7})
        addDayShiftEmployee(id);
    auto device = addDevice();
    device->AddRecord(QStringLiteral("5"), 2024, 3, 5, 7, 31, 2);
    device->AddRecord(QStringLiteral("6"), 2024, 3, 5, 7, 33, 0);
    device->AddRecord(QStringLiteral("7"), 2024, 3, 5, 7, 35, 59);
    makeWindow();
    // With DeviceClockIn null the window runs its own clock-in instead of the fixture's recorder,
    // so punches and schedule rows are really written.
    window->DeviceClockIn = nullptr;
    std::unique_ptr<platform::TADOConnection> other;
    c.refuse(f.db, other);
    start();
    ASSERT_TRUE(waitCycles(1));
    // The refusal comes after the records were journaled and the device cleared. All three stay
    // pending, none is failed, no punch row exists and the connection is still open.
    EXPECT_EQ(device->RecordCount(), 0);
    EXPECT_EQ(pendingInJournal(), 3);
    EXPECT_EQ(failedInJournal(), 0);
    EXPECT_EQ(f.db.scalar(QStringLiteral("Select Count(*) From RS_KaoQinMingXi")).toInt(), 0);
    EXPECT_TRUE(f.sysset->acDaZuz->Connected());
    const QStringList log = threadLog();
    // A refused write is not taken for a lost connection. There is no database-not-connected line,
    // and exactly one kept-for-later line appears although three records wait.
    EXPECT_TRUE(log.filter(QStringLiteral("数据库未连接")).isEmpty())
        << log.join('\n').toStdString();
    EXPECT_EQ(log.filter(QStringLiteral("已保留，稍后再处理")).size(), 1)
        << log.join('\n').toStdString();

    // allow lifts the refusal, and the next timer wake-up retries the journal.
    c.allow(f.db, other);
    timerTick(kFirstTick + 60001);
    ASSERT_TRUE(waitCycles(2));
    EXPECT_EQ(pendingInJournal(), 0);
    EXPECT_EQ(failedInJournal(), 0);
    // Each employee gets exactly one punch and the schedule status "04". So no record was clocked
    // in twice across the refused cycle and the retried one.
    for (int id : {5, 6, 7}) {
        EXPECT_EQ(
            f.db.scalar(
                    QStringLiteral("Select Count(*) From RS_KaoQinMingXi Where DA_ID=%1").arg(id))
                .toInt(),
            1)
            << id;
        EXPECT_EQ(f.db.scalar(QStringLiteral("Select YGPB_KaoQingZhuangTai From RS_KaoQinPaiBan "
                                             "Where DA_ID=%1")
                                  .arg(id))
                      .toString(),
                  QStringLiteral("04"))
            << id;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusingDatabase,
    ::testing::Values(
        RefusingDatabaseCase{
            "HeldPastTheBusyTimeOut",
            [](testsupport::TestDatabase& db, std::unique_ptr<platform::TADOConnection>& other) {
                // A second connection issues BEGIN IMMEDIATE to take the database's write lock. It
                // holds the lock until the ROLLBACK in allow, longer than the 100 ms busy
                // time-out.
                other = db.newConnection();
                other->Open();
                other->Execute(QStringLiteral("BEGIN IMMEDIATE"));
            },
            [](testsupport::TestDatabase&, std::unique_ptr<platform::TADOConnection>& other) {
                other->Execute(QStringLiteral("ROLLBACK"));
            }},
        RefusingDatabaseCase{
            "PunchRefused",
            [](testsupport::TestDatabase& db, std::unique_ptr<platform::TADOConnection>&) {
                // The trigger aborts every insert into the punch table with a message, so the
                // clock-in fails on its write while the connection itself stays open.
                db.exec(QStringLiteral("CREATE TRIGGER Refuse BEFORE INSERT ON RS_KaoQinMingXi "
                                       "BEGIN SELECT RAISE(ABORT, '断电'); END"));
            },
            [](testsupport::TestDatabase& db, std::unique_ptr<platform::TADOConnection>&) {
                db.exec(QStringLiteral("DROP TRIGGER Refuse"));
            }}),
    [](const auto& info) { return std::string(info.param.name); });

// During an outage whose logins hang (a server that accepts and never answers) the window
// is never held: the thread leaves its records in the journal and asks the intake's
// reconnect, which logs in off the window's thread; once the database is back the records
// are clocked in without waiting for the next timer.
TEST_F(Devices, AnOutageWithSlowLoginsNeverHoldsTheWindow) {
    // The server starts with --silent, so it accepts connections and never answers, and a login to
    // it hangs.
    testsupport::TdsStandIn server({QStringLiteral("--silent")});
    ASSERT_TRUE(server.started());
    // The settings are saved so that whatever UseFreeTds changes can be restored when the database
    // comes back.
    const platform::DbSettings previous = platform::GetDbSettings();
    auto device = addDevice();
    start();
    ASSERT_TRUE(waitCycles(1));

    platform::TADOConnection* db = f.sysset->acDaZuz;
    // The open connection is closed and pointed at the silent server, so any later open through it
    // blocks in its login.
    db->Close();
    testsupport::UseFreeTds(3);
    db->SetConnectionString(foundation::GetConnectionString(
        server.server(), QStringLiteral("DAZuz"), QStringLiteral("SQL"), QStringLiteral("pw")));
    // The window's thread, watched: its timer must keep firing.
    QElapsedTimer sinceLast;
    // The watch timer fires every 20 ms on the window's thread, and longestGap keeps the largest
    // interval between firings. Any block of that thread longer than 1500 ms therefore fails the
    // test.
    sinceLast.start();
    qint64 longestGap = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout,
                     [&] { longestGap = std::max(longestGap, sinceLast.restart()); });
    watch.start(20);

    addThreeRecords(*device);
    ASSERT_EQ(device->RaiseEvent(QStringLiteral("5"), 0), 1);
    // An event wakes the second cycle and the timer the third, both during the outage.
    // RunEventsFor then lets the watch timer keep observing the window's thread.
    ASSERT_TRUE(waitCycles(2));
    // A second wake-up during the outage.
    timerTick(kFirstTick + 60001);
    ASSERT_TRUE(waitCycles(3));
    RunEventsFor(200);
    EXPECT_LT(longestGap, 1500) << "held for a login";
    EXPECT_TRUE(clockIns.empty());
    EXPECT_EQ(pendingInJournal(), 3);
    EXPECT_EQ(device->RecordCount(), 0);
    // An accepted entry on the server proves that a login was attempted, and the window's thread
    // was not held while it hung.
    ASSERT_TRUE(
        WaitUntil([&] { return !server.entries(QStringLiteral("accepted")).isEmpty(); }, 10000))
        << "the reconnect was never asked";

    // Back: the reconnect opens it and the records follow at once.
    platform::SetDbSettings(previous);
    db->SetConnectionString(f.db.connectionString());
    ASSERT_TRUE(WaitUntil([&] { return clockIns.size() == 3; }, 20000));
    EXPECT_EQ(clockIns, ThreeRecords());
    EXPECT_LT(longestGap, 1500) << "held for a login";
    ASSERT_TRUE(WaitUntil([&] { return pendingInJournal() == 0; }));
    watch.stop();
}

// Two devices deliver one employee's day out of order (the entrance device was offline
// while the exit was read first): the records are clocked in in punch-time order, so the day
// is a full day.
TEST_F(Devices, RecordsOfOneCycleAreClockedInInPunchTimeOrder) {
    // Two day-shift employees whose punches are split across two devices.
    addDayShiftVenue();
    addDayShiftEmployee(5);
    addDayShiftEmployee(6);
    // The exit device's row is added first, so it is read first and its 17:30 punches are
    // journaled before the 07:40 and 07:50 ones.
    auto exit = addDevice(QStringLiteral("127.0.0.21"));
    auto entrance = addDevice(QStringLiteral("127.0.0.22"));
    exit->AddRecord(QStringLiteral("5"), 2024, 3, 5, 17, 30, 0);
    exit->AddRecord(QStringLiteral("6"), 2024, 3, 5, 17, 31, 0);
    entrance->AddRecord(QStringLiteral("6"), 2024, 3, 5, 7, 40, 0);
    entrance->AddRecord(QStringLiteral("5"), 2024, 3, 5, 7, 50, 0);
    makeWindow();
    window->DeviceClockIn = nullptr;
    start();
    ASSERT_TRUE(waitCycles(1));
    // Status "01" for both employees means each arrival was clocked in before the departure. The
    // records of the cycle were therefore sorted by punch time, not by read order.
    for (int id : {5, 6})
        EXPECT_EQ(f.db.scalar(QStringLiteral("Select YGPB_KaoQingZhuangTai From RS_KaoQinPaiBan "
                                             "Where DA_ID=%1")
                                  .arg(id))
                      .toString(),
                  QStringLiteral("01"))
            << id;
    EXPECT_EQ(pendingInJournal(), 0);
}

TEST_F(Devices, RecordsArrivingWhileACardIsClockedInWaitUntilItEnds) {
    // A card clock-in that lets the window's events run for a while (its late fine).
    addDayShiftVenue();
    // A ticket money plan with fine mode 1 is attached to employee 1. This makes the card clock-in
    // at 07:50 call OnClockInLateFine while that clock-in is still in progress.
    f.db.insert(QStringLiteral("GongGuanTicketMoneyPlan"),
                {{QStringLiteral("GGTMP_ID"), 3}, {QStringLiteral("GGTMP_FaKuanFangShi"), 1}});
    addDayShiftEmployee(1, {{QStringLiteral("GGTMP_ID"), 3}});
    auto device = addDevice();
    addThreeRecords(*device);
    makeWindow();
    QList<bool> runningAtRecord;
    // At each device clock-in, records whether a card clock-in was still running.
    onClockIn = [&](const QString&) { runningAtRecord.append(window->ClockInRunning()); };
    bool threadWaited = false;
    window->OnClockInLateFine = [&](const QString&, const QString&, platform::TDateTime, bool,
                                    int32_t, const QString&) {
        // The thread is started from inside the card clock-in, so the device is read and cleared
        // and its first record handed over while the window is busy.
        start();
        // The thread fetches, clears the device and hands its first record over meanwhile.
        WaitUntil([&] { return device->RecordCount() == 0; });
        RunEventsFor(300);
        // No device clock-in may run during these 300 ms of events while the card clock-in is
        // unfinished.
        threadWaited = clockIns.empty();
    };

    EXPECT_EQ(window->ClockIn(QStringLiteral("1"),
                              platform::EncodeDate(2024, 3, 5) + platform::EncodeTime(7, 50, 0, 0)),
              terminal::TClockInResult::Processed);

    EXPECT_TRUE(threadWaited);
    ASSERT_TRUE(waitCycles(1));
    EXPECT_EQ(clockIns, ThreeRecords());
    // All three device clock-ins ran after the card clock-in had returned.
    EXPECT_EQ(runningAtRecord, QList<bool>({false, false, false}));
    EXPECT_EQ(pendingInJournal(), 0);
}

TEST_F(Devices, ARecordKeptAfterTheDatabaseWentIsClockedInAgainAtTheRetry) {
    auto device = addDevice();
    addThreeRecords(*device);
    const QString away = f.db.file() + QStringLiteral(".away");
    bool lost = false;
    // At the first clock-in of 6, the hook sets FLastDangAnID to that id and then takes the
    // database away. This leaves 6 and 7 pending.
    onClockIn = [&](const QString& id) {
        if (id == QLatin1String("6") && !lost) {
            // The clock-in passed the card guard's place, then lost the database.
            lost = true;
            window->FLastDangAnID = id;
            f.sysset->acDaZuz->SetConnected(false);
            QFile::rename(f.db.file(), away);
        }
    };
    start();
    ASSERT_TRUE(waitCycles(1));
    EXPECT_EQ(pendingInJournal(), 2);

    ASSERT_TRUE(QFile::rename(away, f.db.file()));
    // A device record is never held back by the card guard: the retry clocks it in.
    std::vector<ClockInCall> expected = ThreeRecords();
    // The retry clocks 6 in a second time despite FLastDangAnID, so [r5, r6, r7] becomes [r5, r6,
    // r6, r7].
    expected.insert(expected.begin() + 2, expected[1]);
    ASSERT_TRUE(WaitUntil([&] { return clockIns.size() == expected.size(); }, 20000));
    EXPECT_EQ(clockIns, expected);
    ASSERT_TRUE(WaitUntil([&] { return pendingInJournal() == 0; }));
    EXPECT_EQ(failedInJournal(), 0);
}

// ---- Killed at any point: no record lost, none clocked in twice ---------------------------

struct KillCase {
    const char* name;
    const char* killPoint; // devices_probe: "before:K" or "after:K" (the K-th clock-in)
    // When false, a directory takes the journal file's place, so the probe runs without a journal.
    bool journalUsable;
    bool realClockIn = false; // else a clock-in that writes only the punch
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceKills : public Devices, public ::testing::WithParamInterface<KillCase> {};

TEST_P(DeviceKills, NoRecordIsLostOrDuplicatedBySigkill) {
    const KillCase& c = GetParam();
    // The device in a process of its own: it keeps what the station did not clear.
    sims.reset();
    // The device runs in the simulator, so its records outlive the killed probe and whatever the
    // probe did not clear is still there at the next start.
    testsupport::AttDeviceSim sim;
    ASSERT_GT(sim.port(), 0);
    const QString blocker = f.workDir.file(QStringLiteral("kq/") + terminal::kKQJournalFileName);
    QByteArray settings = "[Station]\nDeviceDriver=" ATTDEV_DRIVER "\nDeviceJournalFolder=kq\n";
    // With a usable journal only the kq folder is made; otherwise the blocker directory stands at
    // the journal file's path.
    ASSERT_TRUE(c.journalUsable ? QDir().mkpath(f.workDir.file(QStringLiteral("kq")))
                                : QDir().mkpath(blocker));
    QFile ini(f.workDir.file(QStringLiteral("Sysconf.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(settings);
    ini.close();
    addRow(kIp, sim.port());
    // The real clock-in cases use three arrivals of employees 5 to 7. The others include two
    // records of employee 5 on one day, which the punch-only clock-in keeps apart by their times.
    const QStringList records = c.realClockIn
                                    ? QStringList{QStringLiteral("5 2024-03-05 07:31:02"),
                                                  QStringLiteral("6 2024-03-05 07:33:00"),
                                                  QStringLiteral("7 2024-03-05 07:35:59")}
                                    : QStringList{QStringLiteral("5 2024-03-05 08:01:02"),
                                                  QStringLiteral("6 2024-03-05 08:03:00"),
                                                  QStringLiteral("5 2024-03-05 17:30:59")};
    for (const QString& r : records)
        ASSERT_TRUE(sim.command(QStringLiteral("add ") + r).startsWith(QStringLiteral("ok")));
    if (c.realClockIn) {
        // A venue where each record is an arrival: business date, the day shift, employees.
        addDayShiftVenue();
        for (int id : {5, 6, 7})
            addDayShiftEmployee(id);
    }
    // A :real suffix on the kill point makes the probe use the window's own clock-in.
    const QString killPoint =
        QString::fromLatin1(c.killPoint) + (c.realClockIn ? QStringLiteral(":real") : QString());

    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedChannels);
    // The probe receives no device or records on its command line; it reaches them through the
    // device row and the simulator set up above.
    probe.start(QStringLiteral(DEVICES_PROBE), {f.db.folder(), f.workDir.path(), kPc, killPoint});
    ASSERT_TRUE(probe.waitForFinished(30000));
    ASSERT_EQ(probe.exitStatus(), QProcess::CrashExit);
    ASSERT_TRUE(QFile::exists(f.workDir.file(QStringLiteral("killed"))))
        << "the probe did not reach its kill point";

    // The next start, with a clock-in that writes the punch as the real one does.
    f.sysset->ExePath = f.workDir.path() + QLatin1Char('/');
    makeWindow();
    if (c.realClockIn)
        window->DeviceClockIn = nullptr;
    else
        window->DeviceClockIn = [this](const QString& id, platform::TDateTime time) {
            clockIns.push_back({id, time});
            platform::TADOCommand insert;
            insert.SetConnection(f.sysset->acDaZuz);
            core::SetCommand(
                insert,
                QStringLiteral("Insert Into RS_KaoQinMingXi  (DA_ID,KQMX_Time)  Values  "
                               "(:DA_ID,:KQMX_Time) "),
                {{"DA_ID", id}, {"KQMX_Time", core::DateTimeValue(time)}})
                .Execute();
            return terminal::TClockInResult::Processed;
        };
    start();
    ASSERT_TRUE(waitCycles(1));
    // Without a journal the device was never cleared. Once the file can be made, one more cycle
    // takes the records and clears the device.
    if (!c.journalUsable) {
        // The file comes back: what the device still holds is cleared then.
        ASSERT_TRUE(QDir(blocker).removeRecursively());
        timerTick(kFirstTick + 60001);
        ASSERT_TRUE(waitCycles(2));
    }

    int lost = 0;
    int duplicated = 0;
    // Each record is split into enroll number, date and time, and its punch rows are counted. A
    // count of 0 counts as lost, and each row beyond the first counts as duplicated.
    for (const QString& r : records) {
        const QStringList f2 = r.split(QLatin1Char(' '));
        const int punches =
            f.db.scalar(QStringLiteral("Select Count(*) From RS_KaoQinMingXi Where DA_ID=%1"
                                       " And KQMX_Time='%2 %3'")
                            .arg(f2[0], f2[1], f2[2]))
                .toInt();
        lost += punches == 0 ? 1 : 0;
        duplicated += qMax(0, punches - 1);
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(duplicated, 0);
    EXPECT_EQ(f.db.scalar(QStringLiteral("Select Count(*) From RS_KaoQinMingXi")).toInt(), 3);
    // With the real clock-in, each of the three schedule rows must carry status "04", and no extra
    // schedule row may exist.
    if (c.realClockIn) {
        // Each employee arrived once, on one schedule row.
        EXPECT_EQ(f.db.scalar(QStringLiteral("Select Count(*) From RS_KaoQinPaiBan Where "
                                             "YGPB_KaoQingZhuangTai='04'"))
                      .toInt(),
                  3);
        EXPECT_EQ(f.db.scalar(QStringLiteral("Select Count(*) From RS_KaoQinPaiBan")).toInt(), 3);
    }
    EXPECT_EQ(sim.command(QStringLiteral("count")), QStringLiteral("ok count 0"));
    // Opening the journal at that path also covers the no-journal cases, where the blocker was
    // removed and the file made in its place.
    EXPECT_EQ(terminal::TKQJournal(blocker).PendingCount(), 0);
}

// The cases kill the probe before or after a chosen clock-in's writes, with and without a journal,
// and with the real clock-in. For example, after:2 kills the probe once the second clock-in has
// written.
INSTANTIATE_TEST_SUITE_P(
    Points, DeviceKills,
    ::testing::Values(KillCase{"BeforeFirst", "before:1", true},
                      KillCase{"BeforeThird", "before:3", true},
                      KillCase{"AfterFirstsWrites", "after:1", true},
                      KillCase{"AfterSecondsWrites", "after:2", true},
                      KillCase{"AfterThirdsWrites", "after:3", true},
                      KillCase{"NoJournalFileBeforeFirst", "before:1", false},
                      KillCase{"NoJournalFileAfterFirstsWrites", "after:1", false},
                      KillCase{"NoJournalFileAfterThirdsWrites", "after:3", false},
                      KillCase{"RealClockInBeforeSecond", "before:2", true, true},
                      KillCase{"RealClockInAfterSecondsWrites", "after:2", true, true},
                      KillCase{"RealClockInNoJournalFileAfterFirstsWrites", "after:1", false,
                               true}),
    [](const auto& info) { return std::string(info.param.name); });
