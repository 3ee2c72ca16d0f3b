#include "intake_fixture.h"

#include "core/statement.h"

#include <QElapsedTimer>

using namespace intaketest;

namespace {

// The tick counter held by the test.
struct HeldTicks {
    uint32_t now = 1000;
    HeldTicks() {
        platform::SetTickSource([this] { return now; });
    }
    ~HeldTicks() { platform::SetTickSource({}); }
};

// --- the gate records ---

class GateRecords : public Intake {
protected:
    GateRecords() {
        f.sysset->UsePoliceFingerprint = true;
        f.sysset->conBioGate->Open();
    }
};

TEST_F(GateRecords, AMatchedRecordIsClockedInAtItsOwnTimeAndMarked) {
    auto w = createWindow();
    watch(*w);
    employee(42, QString(), QStringLiteral("110101199001011234"));
    person(1, QStringLiteral("110101199001011234"));
    gateRecord(10, 1, QStringLiteral("2016-11-28 18:02:10"));
    w->Timer1Timer();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].dangAnId, QStringLiteral("42"));
    EXPECT_DOUBLE_EQ(calls[0].clockTime, At(2016, 11, 28, 18, 2, 10));
    EXPECT_EQ(calls[0].cursor, platform::crHourGlass);
    EXPECT_EQ(platform::ScreenCursor(), platform::crDefault);
    EXPECT_EQ(flagOf(10), 1);
    EXPECT_EQ(w->lblCurTime->text(), QStringLiteral("当前时间:2016-11-28 18:32"));
    // The cut-off is half a day before the server time; the query stays open.
    EXPECT_EQ(
        w->qryGA->SQL().Text(),
        QStringLiteral("Select GR.id,GR.intime,U.IDNum\r\n"
                       "from User_Table U INNER JOIN GateRecord_Table GR On "
                       "U.UserID=GR.UserID\r\n"
                       "Where (GR.KaoQinFlag=0) And (datetime(GR.intime)>=datetime('2016-11-28 "
                       "06:32'))\r\n"));
    EXPECT_TRUE(w->qryGA->Active());
    // The identity number is bound, never pasted into the text.
    EXPECT_EQ(w->tmpQry->SQL().Text(),
              QStringLiteral("Select DA_ID,DA_XingMing,DA_Photo\r\nFrom RS_DangAn\r\n"
                             "Where (DA_ShenFenZhengHao=:IDNum) And (DA_RenShiZhuangTai=0)\r\n"));

    // Marked: never again.
    w->Timer1Timer();
    EXPECT_EQ(calls.size(), 1);
}

// A clock-in the database could not finish: the record waits with back-off, not a tick,
// said once.
TEST_F(GateRecords, ARecordThatClockInCouldNotFinishIsTriedAgainAfterAWait) {
    HeldTicks tick;
    auto w = createWindow();
    watch(*w);
    employee(42, QString(), QStringLiteral("A1"));
    person(1, QStringLiteral("A1"));
    gateRecord(10, 1, QStringLiteral("2016-11-28 18:02"));
    clockInResult = terminal::TClockInResult::NotProcessed;
    w->Timer1Timer();
    EXPECT_EQ(flagOf(10), 0);
    tick.now += 800;
    w->Timer1Timer();
    EXPECT_EQ(ids(), QStringList({"42"}));
    tick.now += 400;
    w->Timer1Timer();
    EXPECT_EQ(ids(), QStringList({"42", "42"}));
    clockInResult = terminal::TClockInResult::Processed;
    tick.now += 2000;
    w->Timer1Timer();
    EXPECT_EQ(flagOf(10), 1);
    EXPECT_EQ(ids(), QStringList({"42", "42", "42"}));
    EXPECT_EQ(logLines(*w), QStringList({QStringLiteral(
                                "门禁记录10(身份证号A1)未能考勤,稍后再试: 数据库未能完成考勤")}));
}

TEST_F(GateRecords, ARecordOfNoEmployedStaffIsMarkedAtOnce) {
    auto w = createWindow();
    watch(*w);
    employee(42, QString(), QStringLiteral("LEFT"), 1); // no longer employed
    person(1, QStringLiteral("LEFT"));
    person(2, QStringLiteral("STRANGER"));
    person(3, QStringLiteral("O'Brien")); // a quote in the identity number
    gateRecord(10, 1, QStringLiteral("2016-11-28 18:00:00"));
    gateRecord(11, 2, QStringLiteral("2016-11-28 18:01:00"));
    gateRecord(12, 3, QStringLiteral("2016-11-28 18:01:30"));
    w->Timer1Timer();
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(flagOf(10), 1);
    EXPECT_EQ(flagOf(11), 1);
    EXPECT_EQ(flagOf(12), 1);
    EXPECT_TRUE(f.boxes.shown.isEmpty());
}

TEST_F(GateRecords, OnlyTheLastHalfDayIsLookedAt) {
    auto w = createWindow();
    watch(*w);
    employee(42, QString(), QStringLiteral("A1"));
    person(1, QStringLiteral("A1"));
    // The server time is 18:32:45; the cut-off is 06:32 of that day, to the minute.
    gateRecord(1, 1, QStringLiteral("2016-11-28 06:31:59")); // 12 h 1 min old: left alone
    gateRecord(2, 1, QStringLiteral("2016-11-28 06:32:00"));
    gateRecord(3, 1, QStringLiteral("2016-11-28 06:32"));
    gateRecord(4, 1, QStringLiteral("2016-11-28 10:00"), 1); // marked before
    gateRecord(5, 1, QStringLiteral("2016-11-28 03:00"));
    gateRecord(6, 1, QStringLiteral("2016-11-26 18:00")); // beyond the day looked back on
    w->Timer1Timer();
    EXPECT_EQ(calls.size(), 2);
    EXPECT_EQ(flagOf(1), 0);
    EXPECT_EQ(flagOf(2), 1);
    EXPECT_EQ(flagOf(3), 1);
    // Each record left out for its age is said, once.
    w->Timer1Timer();
    EXPECT_EQ(logLines(*w),
              QStringList({QStringLiteral("门禁记录5(2016-11-28 03:00:00)已超过12小时,不再考勤"),
                           QStringLiteral("门禁记录1(2016-11-28 06:31:59)已超过12小时,不再考勤")}));
    EXPECT_EQ(flagOf(1), 0);
}

// A record that fails for its own reasons closes no connection: it is said once, tried
// again after a growing wait, and the records and card swipes around it go on.
TEST_F(GateRecords, ARecordThatFailsAloneIsSaidOnceAndTriedAgainWithBackOff) {
    uint32_t tick = 1000;
    platform::SetTickSource([&] { return tick; });
    auto w = createWindow();
    watch(*w);
    employee(42, QString(), QStringLiteral("A1"));
    employee(43, QString(), QStringLiteral("B2"));
    employee(44, QStringLiteral("0012345678"));
    person(1, QStringLiteral("A1"));
    person(2, QStringLiteral("B2"));
    gateRecord(10, 1, QStringLiteral("2016-11-28 18:00"));
    gateRecord(11, 2, QStringLiteral("2016-11-28 18:01"));
    bool fail = true;
    onClockIn = [&](const QString& id) {
        if (id == QStringLiteral("42") && fail)
            throw platform::Exception(QStringLiteral("bad row"));
    };
    const struct {
        uint32_t advanceMs;
        bool tried;
    } steps[] = {{0, true},    {0, false},      {59000, false},
                 {2000, true}, {100000, false}, {21000, true}};
    for (const auto& step : steps) {
        tick += step.advanceMs;
        calls.clear();
        w->Timer1Timer();
        w->Comm1ReceiveData(QByteArray("0012345678\r\n")); // a swipe between
        EXPECT_EQ(ids().contains(QStringLiteral("42")), step.tried) << tick;
        EXPECT_TRUE(ids().contains(QStringLiteral("44"))) << tick;
    }
    EXPECT_EQ(flagOf(10), 0);
    EXPECT_EQ(flagOf(11), 1);
    EXPECT_TRUE(f.sysset->acDaZuz->Connected());
    EXPECT_TRUE(f.sysset->conBioGate->Connected());
    EXPECT_EQ(logLines(*w),
              QStringList({QStringLiteral("门禁记录10(身份证号A1)处理失败: bad row")}));
    EXPECT_EQ(platform::ScreenCursor(), platform::crDefault);
    EXPECT_TRUE(f.boxes.shown.isEmpty());

    // Once it goes through it is marked.
    fail = false;
    tick += 300000;
    w->Timer1Timer();
    EXPECT_EQ(flagOf(10), 1);
    platform::SetTickSource({});
}

// An identity number holding a NUL byte is a value like any other: it matches nobody (and
// never the staff member whose number is its first part), and the record is marked.
TEST_F(GateRecords, AnIdentityNumberWithANulByteNamesNobody) {
    auto w = createWindow();
    watch(*w);
    employee(42, QString(), QStringLiteral("A1"));
    employee(43, QStringLiteral("0012345678"));
    // Written as the fingerprint system might: the station's own layer takes no U+0000.
    platform::TADOCommand insert;
    insert.SetConnection(&bio);
    insert.SetCommandText(QStringLiteral("INSERT INTO User_Table (UserID,UserName,IDNum) "
                                         "VALUES (1,'p','A1'||char(0)||''' Or ''1''=''1')"));
    insert.Execute();
    gateRecord(10, 1, QStringLiteral("2016-11-28 18:00"));
    w->Timer1Timer();
    w->Comm1ReceiveData(QByteArray("0012345678\r\n"));
    EXPECT_EQ(ids(), QStringList({"43"}));
    EXPECT_EQ(flagOf(10), 1);
    EXPECT_TRUE(f.sysset->acDaZuz->Connected());
    EXPECT_TRUE(logLines(*w).isEmpty());
}
TEST_F(GateRecords, ALostConnectionEndsThePollAndLeavesTheRestForTheNextTick) {
    auto w = createWindow();
    watch(*w);
    employee(42, QString(), QStringLiteral("A1"));
    employee(43, QString(), QStringLiteral("B2"));
    person(1, QStringLiteral("A1"));
    person(2, QStringLiteral("B2"));
    gateRecord(10, 1, QStringLiteral("2016-11-28 18:00"));
    gateRecord(11, 2, QStringLiteral("2016-11-28 18:01"));
    onClockIn = [&](const QString& id) {
        if (id == QStringLiteral("42"))
            throw platform::EOleException(QStringLiteral("connection lost"),
                                          platform::EOleException::E_FAIL_CODE);
    };
    // Each further row would wait out a login of its own: none is tried this tick. The
    // main connection is closed, the fingerprint system's stays.
    w->Timer1Timer();
    EXPECT_EQ(ids(), QStringList({"42"}));
    EXPECT_EQ(flagOf(10), 0);
    EXPECT_EQ(flagOf(11), 0);
    EXPECT_TRUE(f.boxes.shown.isEmpty());
    EXPECT_FALSE(f.sysset->acDaZuz->Connected());
    EXPECT_TRUE(f.sysset->conBioGate->Connected());

    calls.clear();
    onClockIn = nullptr;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return f.sysset->acDaZuz->Connected(); }, 10000));
    w->Timer1Timer();
    EXPECT_EQ(ids(), QStringList({"42", "43"}));
    EXPECT_EQ(flagOf(10), 1);
    EXPECT_EQ(flagOf(11), 1);
}
TEST_F(GateRecords, AClosedFingerprintConnectionIsReopenedAndReadFromTheNextTick) {
    auto w = createWindow();
    watch(*w);
    employee(42, QString(), QStringLiteral("A1"));
    person(1, QStringLiteral("A1"));
    gateRecord(10, 1, QStringLiteral("2016-11-28 18:00"));
    f.sysset->conBioGate->Close();
    w->Timer1Timer();
    EXPECT_TRUE(calls.isEmpty());
    // Reconnected off the window's thread, then read.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return f.sysset->conBioGate->Connected(); }, 10000));
    w->Timer1Timer();
    EXPECT_EQ(ids(), QStringList({"42"}));
}

TEST_F(GateRecords, AnUnreachableFingerprintSystemIsRetriedSilently) {
    auto w = createWindow();
    watch(*w);
    f.sysset->conBioGate->Close();
    QFile::rename(bioFile, bioFile + QStringLiteral(".away"));
    for (int i = 0; i < 3; ++i)
        EXPECT_NO_THROW(w->Timer1Timer());
    EXPECT_FALSE(f.sysset->conBioGate->Connected());
    EXPECT_TRUE(f.boxes.shown.isEmpty());
    EXPECT_FALSE(terminal::TimerBusy);
    EXPECT_EQ(w->lblCurTime->text(), QStringLiteral("当前时间:2016-11-28 18:32"));

    EXPECT_TRUE(logLines(*w).isEmpty());

    QFile::rename(bioFile + QStringLiteral(".away"), bioFile);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return f.sysset->conBioGate->Connected(); }, 10000));
}

// A statement the fingerprint system refuses is no lost link: said once, connection kept.
TEST_F(GateRecords, AGateQueryThatFailsIsSaidOnceAndKeepsTheConnection) {
    auto w = createWindow();
    watch(*w);
    bio.Execute(QStringLiteral("DROP TABLE GateRecord_Table"));
    EXPECT_NO_THROW(w->Timer1Timer());
    EXPECT_NO_THROW(w->Timer1Timer());
    EXPECT_TRUE(f.sysset->conBioGate->Connected());
    EXPECT_TRUE(f.sysset->acDaZuz->Connected());
    EXPECT_TRUE(f.boxes.shown.isEmpty());
    EXPECT_TRUE(calls.isEmpty());
    ASSERT_EQ(logLines(*w).size(), 1);
    EXPECT_TRUE(logLines(*w)[0].startsWith(QStringLiteral("读取门禁记录失败: ")));
}

// --- the fingerprint system's database held by another program, marks refused, clock-ins
// that did not finish: nothing holds the window, nothing is clocked in twice

// Gate records clocked in by the real clock-in, on the day shift of the venue
// (day_shift_venue.h) on the server's day.
class GateClockIns : public GateRecords {
protected:
    GateClockIns() {
        testsupport::AddDayShiftVenue(f.db);
        testsupport::SetBusinessDate(f.db, QStringLiteral("2016-11-28"));
        testsupport::AddDayShiftEmployee(
            f.db, 42, {{QStringLiteral("DA_ShenFenZhengHao"), QStringLiteral("A1")}});
        person(1, QStringLiteral("A1"));
    }
    QStringList linesAbout(terminal::TfrmRSKaoQinDaKa& w, const QString& part) {
        return logLines(w).filter(part);
    }
};

struct GateLockCase {
    const char* name;
    const char* journal; // of the fingerprint system's file
    const char* lock;    // what the other program holds
};

void PrintTo(const GateLockCase& c, std::ostream* os) {
    *os << c.name;
}

class GateLocks : public GateRecords, public ::testing::WithParamInterface<GateLockCase> {};

// Another program holds the fingerprint system's database past the busy time-out: the ticks
// go on at once (card swipes between them are taken), the record is clocked in once, and
// marked once the lock is gone.
TEST_P(GateLocks, ALockedFingerprintDatabaseNeverHoldsTheWindow) {
    const GateLockCase& c = GetParam();
    HeldTicks tick;
    platform::DbSettings settings = platform::GetDbSettings();
    settings.sqliteBusyTimeoutMs = 5000;
    settings.sqliteJournal = QString::fromLatin1(c.journal);
    platform::SetDbSettings(settings);
    f.sysset->conBioGate->Close();
    bio.Close();
    bio.Open();
    f.sysset->conBioGate->Open();
    employee(42, QString(), QStringLiteral("A1"));
    employee(44, QStringLiteral("0012345678"));
    person(1, QStringLiteral("A1"));
    gateRecord(10, 1, QStringLiteral("2016-11-28 18:02:10"));
    auto w = createWindow();
    watch(*w);

    platform::TADOConnection other;
    other.SetConnectionString(bioConnectionString);
    other.Execute(QString::fromLatin1(c.lock));
    QElapsedTimer held;
    held.start();
    for (int i = 0; i < 6; ++i) {
        tick.now += 800;
        w->Timer1Timer();
        w->Comm1ReceiveData(QByteArray("0012345678\r\n"));
    }
    // Not held for the busy time-out, at any tick.
    EXPECT_LT(held.elapsed(), settings.sqliteBusyTimeoutMs);
    other.Execute(QStringLiteral("ROLLBACK"));
    EXPECT_EQ(ids().count(QStringLiteral("44")), 6);
    EXPECT_LE(ids().count(QStringLiteral("42")), 1);

    // The lock gone: marked at the next try, never clocked in again.
    for (int i = 0; i < 3; ++i) {
        tick.now += 120000;
        w->Timer1Timer();
    }
    EXPECT_EQ(flagOf(10), 1);
    EXPECT_EQ(ids().count(QStringLiteral("42")), 1);
    EXPECT_TRUE(f.boxes.shown.isEmpty());
    EXPECT_TRUE(f.sysset->conBioGate->Connected());
}

INSTANTIATE_TEST_SUITE_P(
    Journals, GateLocks,
    ::testing::Values(GateLockCase{"WriteAheadLogTheMarkWaits", "wal", "BEGIN IMMEDIATE"},
                      GateLockCase{"RollbackJournalTheQueryWaits", "delete", "BEGIN EXCLUSIVE"}),
    [](const auto& info) { return std::string(info.param.name); });

// A read-only login of the fingerprint system: the record is clocked in once, the refused
// mark said once and tried again with back-off, also by a station started again, and
// made once the login may write.
TEST_F(GateClockIns, ARecordWhoseMarkIsRefusedIsClockedInOnce) {
    HeldTicks tick;
    gateRecord(10, 1, QStringLiteral("2016-11-28 07:50:00"));
    bio.Execute(QStringLiteral("CREATE TRIGGER ReadOnlyMark BEFORE UPDATE ON GateRecord_Table "
                               "BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); "
                               "END"));
    auto w = createWindow();
    for (int i = 0; i < 150; ++i) { // two minutes of ticks
        tick.now += 800;
        w->Timer1Timer();
    }
    EXPECT_EQ(punches(42), 1);
    EXPECT_EQ(flagOf(10), 0);
    const QStringList said = linesAbout(*w, QStringLiteral("门禁记录10"));
    ASSERT_EQ(said.size(), 1) << said.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(said[0].contains(QStringLiteral("attempt to write a readonly database")));
    EXPECT_TRUE(f.boxes.shown.isEmpty());

    // Started again: the punch tells that the record was clocked in.
    w.reset();
    w = createWindow();
    tick.now += 800;
    w->Timer1Timer();
    EXPECT_EQ(punches(42), 1);
    EXPECT_EQ(linesAbout(*w, QStringLiteral("门禁记录10")).size(), 2);

    bio.Execute(QStringLiteral("DROP TRIGGER ReadOnlyMark"));
    tick.now += 3600000;
    w->Timer1Timer();
    EXPECT_EQ(flagOf(10), 1);
    EXPECT_EQ(punches(42), 1);
    EXPECT_EQ(f.db.scalar(QStringLiteral("Select YGPB_KaoQingZhuangTai From RS_KaoQinPaiBan "
                                         "Where DA_ID=42"))
                  .toString(),
              QStringLiteral("04"));
}

// A clock-in that failed on the way (the main database refused a write once): the record
// waits with back-off, not a tick, and is clocked in once in all.
TEST_F(GateClockIns, ARecordWhoseClockInFailedIsTriedAgainAfterAWaitAndOnce) {
    HeldTicks tick;
    gateRecord(10, 1, QStringLiteral("2016-11-28 07:50:00"));
    f.db.exec(QStringLiteral("CREATE TRIGGER FailOnce BEFORE UPDATE OF DA_KaoQinBiaoZhi ON "
                             "RS_DangAn BEGIN SELECT RAISE(ABORT, '断电'); END"));
    auto w = createWindow();
    tick.now += 800;
    w->Timer1Timer();
    f.db.exec(QStringLiteral("DROP TRIGGER FailOnce"));
    EXPECT_EQ(flagOf(10), 0);
    for (int i = 0; i < 100; ++i) {
        tick.now += 800;
        w->Timer1Timer();
    }
    EXPECT_EQ(flagOf(10), 1);
    EXPECT_EQ(punches(42), 1);
    EXPECT_TRUE(f.boxes.shown.isEmpty());
    EXPECT_TRUE(f.sysset->acDaZuz->Connected());
}

// A record whose punch is there (a station clocked it in and stopped before the mark) is
// marked without a clock-in.
TEST_F(GateRecords, ARecordWhosePunchExistsIsMarkedWithoutAClockIn) {
    auto w = createWindow();
    watch(*w);
    employee(42, QString(), QStringLiteral("A1"));
    person(1, QStringLiteral("A1"));
    gateRecord(10, 1, QStringLiteral("2016-11-28 18:02:10"));
    gateRecord(11, 1, QStringLiteral("2016-11-28 18:12:10"));
    f.db.insert(QStringLiteral("RS_KaoQinMingXi"),
                {{QStringLiteral("DA_ID"), 42},
                 {QStringLiteral("KQMX_Time"), QStringLiteral("2016-11-28 18:02:10")}});
    w->Timer1Timer();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_DOUBLE_EQ(calls[0].clockTime, At(2016, 11, 28, 18, 12, 10));
    EXPECT_EQ(flagOf(10), 1);
    EXPECT_EQ(flagOf(11), 1);
    EXPECT_EQ(logLines(*w), QStringList({QStringLiteral(
                                "门禁记录10(身份证号A1)已有打卡,不再考勤: 2016-11-28 18:02:10")}));
}

// A tick that comes while another identification runs (its hints let events run) leaves
// the gate records for the next tick: no wait, no line.
TEST_F(GateClockIns, ATickInsideAnotherClockInLeavesTheRecordsForTheNextTick) {
    f.db.insert(QStringLiteral("GongGuanTicketMoneyPlan"),
                {{QStringLiteral("GGTMP_ID"), 3}, {QStringLiteral("GGTMP_FaKuanFangShi"), 1}});
    testsupport::AddDayShiftEmployee(f.db, 43, {{QStringLiteral("GGTMP_ID"), 3}});
    gateRecord(10, 1, QStringLiteral("2016-11-28 07:50:00"));
    auto w = createWindow();
    bool ticked = false;
    w->OnClockInLateFine = [&](const QString&, const QString&, platform::TDateTime, bool, int32_t,
                               const QString&) {
        w->Timer1Timer();
        ticked = true;
    };
    EXPECT_EQ(w->ClockIn(QStringLiteral("43"), At(2016, 11, 28, 7, 40)),
              terminal::TClockInResult::Processed);
    ASSERT_TRUE(ticked);
    EXPECT_EQ(punches(42), 0);
    w->Timer1Timer();
    EXPECT_EQ(punches(42), 1);
    EXPECT_EQ(flagOf(10), 1);
    EXPECT_TRUE(linesAbout(*w, QStringLiteral("门禁记录")).isEmpty());
}

} // namespace
