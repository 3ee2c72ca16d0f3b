#include "intake_fixture.h"

using namespace intaketest;

namespace {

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

TEST_F(GateRecords, ARecordThatClockInRefusesStaysForALaterTick) {
    auto w = createWindow();
    watch(*w);
    employee(42, QString(), QStringLiteral("A1"));
    person(1, QStringLiteral("A1"));
    gateRecord(10, 1, QStringLiteral("2016-11-28 18:02"));
    clockInResult = terminal::TClockInResult::NotProcessed;
    w->Timer1Timer();
    EXPECT_EQ(flagOf(10), 0);
    clockInResult = terminal::TClockInResult::Processed;
    w->Timer1Timer();
    EXPECT_EQ(flagOf(10), 1);
    EXPECT_EQ(ids(), QStringList({"42", "42"}));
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
TEST_F(GateRecords, AnIdentityNumberWithANulByteIsLookedUpWhole) {
    auto w = createWindow();
    watch(*w);
    employee(42, QString(), QStringLiteral("A1"));
    employee(43, QStringLiteral("0012345678"));
    platform::TADOCommand insert;
    insert.SetConnection(&bio);
    insert.SetCommandText(
        QStringLiteral("INSERT INTO User_Table (UserID,UserName,IDNum) VALUES (1,'p',:IDNum)"));
    insert.Parameters()
        .ParamByName(QStringLiteral("IDNum"))
        .SetValue(QString(QStringLiteral("A1") + QChar(0) + QStringLiteral("' Or '1'='1")));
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
} // namespace
