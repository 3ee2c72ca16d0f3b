#include "support/socat_pty.h"
#include "terminal/window_fixture.h"

#include "core/sysset.h"
#include "foundation/pubs.h"
#include "platform/db/db.h"
#include "platform/serial/comm.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTest>

#include <stdexcept>

namespace {

using platform::TDateTime;
using testsupport::TestDatabase;

struct Call {
    QString dangAnId;
    TDateTime clockTime;
    int cursor;
    QStringList readerCalls; // what the reader had been asked when the clock-in ran
};

QByteArray Jpeg() {
    QImage image(16, 24, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return buffer.data();
}

TDateTime At(int y, int mo, int d, int h, int mi, int s = 0) {
    return platform::FromQDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s)));
}

// The window on a fresh main database and fingerprint-system database, its clock-ins
// recorded instead of run. The server clock stands at 2016-11-28 18:32:45.
class Intake : public testsupport::WindowTest {
protected:
    Intake() {
        platform::SetServerClock([this] { return serverTime; });
        bioFile = QDir(f.db.folder()).filePath(QStringLiteral("BioGate.db"));
        platform::CreateSqliteDatabase(bioFile, TestDatabase::readSource("db/biogate.sql"));
        bioConnectionString =
            foundation::GetConnectionString(QStringLiteral("127.0.0.1"), QStringLiteral("BioGate"),
                                            QStringLiteral("SQL"), QStringLiteral("pw"));
        f.sysset->conBioGate->SetConnectionString(bioConnectionString);
        bio.SetConnectionString(bioConnectionString);
        bio.Open();
    }

    void watch(terminal::TfrmRSKaoQinDaKa& w) {
        w.ClockInHook = [this](const QString& id, TDateTime t) {
            calls.append(
                {id, t, platform::ScreenCursor(), fake.symif.calls() + fake.mwrf32.calls()});
            if (onClockIn)
                onClockIn(id);
            return clockInResult;
        };
    }

    void employee(int id, const QString& cardId, const QString& identity = QString(),
                  int status = 0, const QVariant& photo = QVariant()) {
        f.db.insert(QStringLiteral("RS_DangAn"),
                    {{QStringLiteral("DA_ID"), id},
                     {QStringLiteral("DA_CardID"), cardId},
                     {QStringLiteral("DA_ShenFenZhengHao"), identity},
                     {QStringLiteral("DA_RenShiZhuangTai"), status},
                     {QStringLiteral("DA_XingMing"), QStringLiteral("员工%1").arg(id)},
                     {QStringLiteral("DA_Photo"), photo}});
    }

    void person(int userId, const QString& identity) {
        bio.Execute(
            QStringLiteral("INSERT INTO User_Table (UserID,UserName,IDNum) VALUES (%1,'p',%2)")
                .arg(userId)
                .arg(platform::QuotedStr(identity)));
    }
    void gateRecord(int id, int userId, const QString& inTime, int flag = 0) {
        bio.Execute(QStringLiteral("INSERT INTO GateRecord_Table (id,UserID,intime,KaoQinFlag) "
                                   "VALUES (%1,%2,'%3',%4)")
                        .arg(id)
                        .arg(userId)
                        .arg(inTime)
                        .arg(flag));
    }
    int flagOf(int id) {
        platform::TADOQuery q;
        q.SetConnection(&bio);
        q.SQL().SetText(
            QStringLiteral("Select KaoQinFlag From GateRecord_Table Where id=%1").arg(id));
        q.Open();
        return q.FieldByName(QStringLiteral("KaoQinFlag")).AsInteger();
    }

    QStringList ids() const {
        QStringList out;
        for (const Call& c : calls)
            out.append(c.dangAnId);
        return out;
    }

    QDateTime serverTime = QDateTime(QDate(2016, 11, 28), QTime(18, 32, 45));
    QString bioFile;
    QString bioConnectionString;
    platform::TADOConnection bio;
    QList<Call> calls;
    terminal::TClockInResult clockInResult = terminal::TClockInResult::Processed;
    std::function<void(const QString&)> onClockIn;
};

// --- the tick ---

TEST_F(Intake, ATickShowsTheServerTime) {
    auto w = createWindow();
    watch(*w);
    w->Timer1Timer();
    EXPECT_EQ(w->lblCurTime->text(), QStringLiteral("当前时间:2016-11-28 18:32"));
    serverTime = QDateTime(QDate(2017, 1, 2), QTime(7, 5, 59));
    w->Timer1Timer();
    EXPECT_EQ(w->lblCurTime->text(), QStringLiteral("当前时间:2017-01-02 07:05"));
    EXPECT_FALSE(terminal::TimerBusy);
}

TEST_F(Intake, TheTimerDrivesTheTick) {
    auto w = createWindow();
    watch(*w);
    w->Timer1->start();
    for (int i = 0; i < 300 && w->lblCurTime->text().endsWith(QStringLiteral("18:32")) == false;
         ++i)
        QTest::qWait(10);
    EXPECT_EQ(w->lblCurTime->text(), QStringLiteral("当前时间:2016-11-28 18:32"));
}

TEST_F(Intake, ATickInsideARunningTickReturnsAtOnce) {
    f.sysset->AttendInterface = 0;
    f.sysset->EmpCardType = 1;
    auto w = createWindow();
    ASSERT_EQ(terminal::ReaderHandle, 7);
    watch(*w);
    employee(42, QStringLiteral("0001234567"));
    fake.symif.pushCard(1234567);
    fake.symif.pushCard(1234567);
    QString innerClock;
    onClockIn = [&](const QString&) {
        // ClockIn lets pending events run: a tick that fires now does nothing at all.
        serverTime = serverTime.addSecs(3600);
        w->lblCurTime->setText(QStringLiteral("unchanged"));
        w->Timer1Timer();
        innerClock = w->lblCurTime->text();
        EXPECT_TRUE(terminal::TimerBusy);
    };
    w->Timer1Timer();
    EXPECT_EQ(innerClock, QStringLiteral("unchanged"));
    EXPECT_EQ(ids(), QStringList({"42"}));
    EXPECT_FALSE(terminal::TimerBusy);

    // A guard set elsewhere is left for its owner to clear.
    terminal::TimerBusy = true;
    w->Timer1Timer();
    EXPECT_TRUE(terminal::TimerBusy);
    EXPECT_EQ(ids(), QStringList({"42"}));
}

TEST_F(Intake, AnErrorInATickReleasesTheGuardTheCursorAndTheQuery) {
    f.sysset->AttendInterface = 0;
    f.sysset->EmpCardType = 1;
    auto w = createWindow();
    watch(*w);
    employee(42, QStringLiteral("0001234567"));
    fake.symif.pushCard(1234567);
    onClockIn = [](const QString&) {
        throw platform::Exception(QStringLiteral("clock-in failed"));
    };
    EXPECT_THROW(w->Timer1Timer(), platform::Exception);
    EXPECT_FALSE(terminal::TimerBusy);
    EXPECT_EQ(platform::ScreenCursor(), platform::crDefault);
    EXPECT_FALSE(w->tmpQry->Active());
    // No beep after a clock-in that failed.
    EXPECT_FALSE(fake.symif.calls().contains(QStringLiteral("cmd_beep(7,30,1)")));
}

TEST_F(Intake, WithoutTheServerTimeATickEndsAndSaysSoOnce) {
    f.sysset->AttendInterface = 0;
    f.sysset->EmpCardType = 1;
    auto w = createWindow();
    watch(*w);
    fake.symif.pushCard(1234567);
    f.sysset->acDaZuz->Close();
    f.sysset->acDaZuz->SetConnectionString(foundation::GetConnectionString(
        QStringLiteral("127.0.0.1"), QStringLiteral("Missing"), QStringLiteral("SQL"), QString()));
    for (int i = 0; i < 3; ++i)
        EXPECT_NO_THROW(w->Timer1Timer());
    EXPECT_FALSE(terminal::TimerBusy);
    EXPECT_EQ(w->lblCurTime->text(), QStringLiteral("当前时间:2016-11-28 18:32"));
    EXPECT_EQ(w->mLog->document()->blockCount(), 1);
    EXPECT_TRUE(w->mLog->toPlainText().startsWith(QStringLiteral("读取服务器时间失败")));
    EXPECT_TRUE(f.boxes.shown.isEmpty());
    EXPECT_TRUE(fake.symif.calls().filter(QStringLiteral("check_card")).isEmpty());

    // Back again: the next tick goes on as usual.
    f.sysset->acDaZuz->SetConnectionString(f.db.connectionString());
    serverTime = serverTime.addSecs(60);
    w->Timer1Timer();
    EXPECT_EQ(w->lblCurTime->text(), QStringLiteral("当前时间:2016-11-28 18:33"));
}

// --- the USB reader ---

TEST_F(Intake, AUsbCardIsLookedUpClockedInAndBeeped) {
    f.sysset->AttendInterface = 2;
    f.sysset->EmpCardType = 1;
    f.sysset->ReaderComPort = QStringLiteral("2");
    auto w = createWindow();
    watch(*w);
    employee(42, QStringLiteral("0001234567"));
    employee(43, QStringLiteral("1234567"));
    fake.symif.clearCalls();
    fake.symif.pushCard(1234567);
    // The clock-in gets a fresh server time, not the tick's.
    int reads = 0;
    platform::SetServerClock(
        [&] { return QDateTime(QDate(2016, 11, 28), QTime(18, 32, 45)).addSecs(60 * reads++); });

    w->Timer1Timer();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].dangAnId, QStringLiteral("42"));
    EXPECT_DOUBLE_EQ(calls[0].clockTime, At(2016, 11, 28, 18, 33, 45));
    EXPECT_EQ(calls[0].cursor, platform::crHourGlass);
    EXPECT_EQ(calls[0].readerCalls,
              QStringList({"check_card(7,0)", "sleep_card(7)", "mif_reset(7,10)"}));
    EXPECT_EQ(fake.symif.calls(), calls[0].readerCalls + QStringList({"cmd_beep(7,30,1)"}));
    EXPECT_EQ(platform::ScreenCursor(), platform::crDefault);
    EXPECT_FALSE(w->tmpQry->Active());
    EXPECT_EQ(w->lblCurTime->text(), QStringLiteral("当前时间:2016-11-28 18:32"));
}

TEST_F(Intake, ACardLeftOnTheReaderIsClockedInAtEveryTick) {
    f.sysset->AttendInterface = 0;
    f.sysset->EmpCardType = 1;
    f.sysset->M1ReaderModel = 1;
    auto w = createWindow();
    watch(*w);
    clockInResult =
        terminal::TClockInResult::NotProcessed; // the beep follows whatever the clock-in decided
    employee(42, QStringLiteral("4294967295"));
    fake.mwrf32.pushCard(4294967295u);
    fake.mwrf32.pushCard(4294967295u);
    w->Timer1Timer();
    w->Timer1Timer();
    w->Timer1Timer(); // the card is gone
    EXPECT_EQ(ids(), QStringList({"42", "42"}));
    EXPECT_EQ(fake.mwrf32.calls().filter(QStringLiteral("rf_beep")),
              QStringList({"rf_beep(7,30)", "rf_beep(7,30)"}));
    EXPECT_EQ(fake.mwrf32.calls().filter(QStringLiteral("rf_reset")).size(), 3);
}

TEST_F(Intake, AUsbCardOfNobodyDoesNothing) {
    f.sysset->AttendInterface = 0;
    f.sysset->EmpCardType = 1;
    auto w = createWindow();
    watch(*w);
    employee(42, QStringLiteral("0001234567"), QString(), 1);
    fake.symif.clearCalls();
    fake.symif.pushCard(7654321);
    w->Timer1Timer();
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(fake.symif.calls(),
              QStringList({"check_card(7,0)", "sleep_card(7)", "mif_reset(7,10)"}));
    EXPECT_FALSE(w->tmpQry->Active());
    EXPECT_TRUE(f.boxes.shown.isEmpty());

    // The lookup has no condition on the personnel status: ClockIn decides.
    fake.symif.pushCard(1234567);
    w->Timer1Timer();
    EXPECT_EQ(ids(), QStringList({"42"}));
}

TEST_F(Intake, TheUsbReaderIsPolledOnlyWhenItIsTheIntake) {
    f.sysset->AttendInterface = 0;
    f.sysset->EmpCardType = 1;
    auto w = createWindow();
    watch(*w);
    employee(42, QStringLiteral("0001234567"));
    fake.symif.clearCalls();
    const struct {
        int16_t attendInterface;
        bool police;
        int32_t handle;
        bool polled;
    } cases[] = {
        {0, false, 7, true}, {2, false, 7, true}, {1, false, 7, false}, {3, false, 7, false},
        {0, true, 7, false}, {2, true, 7, false}, {0, false, 0, false}, {0, false, -1, false},
    };
    for (const auto& c : cases) {
        f.sysset->AttendInterface = c.attendInterface;
        f.sysset->UsePoliceFingerprint = c.police;
        terminal::ReaderHandle = c.handle;
        fake.symif.clearCalls();
        w->Timer1Timer();
        EXPECT_EQ(!fake.symif.calls().isEmpty(), c.polled)
            << c.attendInterface << " " << c.police << " " << c.handle;
    }
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(Intake, AUsbLookupThatCannotOpenDropsTheCard) {
    f.sysset->AttendInterface = 0;
    f.sysset->EmpCardType = 1;
    auto w = createWindow();
    watch(*w);
    employee(42, QStringLiteral("0001234567"));
    fake.symif.pushCard(1234567);
    f.db.exec(QStringLiteral("DROP TABLE RS_DangAn"));
    w->Timer1Timer();
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(fake.symif.calls().filter(QStringLiteral("cmd_beep")).isEmpty());
    EXPECT_FALSE(w->tmpQry->Active());
    EXPECT_FALSE(terminal::TimerBusy);
}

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
    EXPECT_EQ(w->qryGA->SQL().Text(),
              QStringLiteral("Select GR.id,GR.intime,U.IDNum  from User_Table U INNER JOIN "
                             "GateRecord_Table GR On U.UserID=GR.UserID  Where (GR.KaoQinFlag=0) "
                             "And (datetime(GR.intime)>=datetime('2016-11-28 06:32'))\r\n"));
    EXPECT_TRUE(w->qryGA->Active());
    EXPECT_EQ(w->tmpQry->SQL().Text(),
              QStringLiteral("Select DA_ID,DA_XingMing,DA_Photo  From RS_DangAn  Where "
                             "(DA_ShenFenZhengHao='110101199001011234') And "
                             "(DA_RenShiZhuangTai=0)\r\n"));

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
    w->Timer1Timer();
    EXPECT_EQ(calls.size(), 2);
    EXPECT_EQ(flagOf(1), 0);
    EXPECT_EQ(flagOf(2), 1);
    EXPECT_EQ(flagOf(3), 1);
}

TEST_F(GateRecords, AnErrorInOneRecordClosesBothConnectionsAndTheNextGoesOn) {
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
            throw platform::Exception(QStringLiteral("lost"));
    };
    // The second record runs on the connections the error closed: the layer reopens them.
    w->Timer1Timer();
    EXPECT_EQ(ids(), QStringList({"42", "43"}));
    EXPECT_EQ(flagOf(10), 0);
    EXPECT_EQ(flagOf(11), 1);
    EXPECT_EQ(platform::ScreenCursor(), platform::crDefault);
    EXPECT_FALSE(terminal::TimerBusy);
    EXPECT_TRUE(f.boxes.shown.isEmpty());

    // Both connections closed by the error of the last row are found closed by the next tick.
    calls.clear();
    onClockIn = [](const QString&) { throw platform::Exception(QStringLiteral("lost")); };
    gateRecord(12, 2, QStringLiteral("2016-11-28 18:05"));
    f.db.exec(QStringLiteral("Update RS_DangAn Set DA_ShenFenZhengHao='none' Where DA_ID=42"));
    w->Timer1Timer();
    EXPECT_EQ(ids(), QStringList({"43"}));
    EXPECT_FALSE(f.sysset->conBioGate->Connected());
    EXPECT_FALSE(f.sysset->acDaZuz->Connected());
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
    // Each further row would wait out a login of its own: none is tried this tick.
    w->Timer1Timer();
    EXPECT_EQ(ids(), QStringList({"42"}));
    EXPECT_EQ(flagOf(10), 0);
    EXPECT_EQ(flagOf(11), 0);
    EXPECT_TRUE(f.boxes.shown.isEmpty());

    calls.clear();
    onClockIn = nullptr;
    w->Timer1Timer(); // reconnects the fingerprint system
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
    EXPECT_TRUE(f.sysset->conBioGate->Connected());
    EXPECT_TRUE(calls.isEmpty());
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

    QFile::rename(bioFile + QStringLiteral(".away"), bioFile);
    w->Timer1Timer();
    EXPECT_TRUE(f.sysset->conBioGate->Connected());
}

TEST_F(GateRecords, AGateQueryThatFailsClosesTheConnectionSilently) {
    auto w = createWindow();
    watch(*w);
    bio.Execute(QStringLiteral("DROP TABLE GateRecord_Table"));
    EXPECT_NO_THROW(w->Timer1Timer());
    EXPECT_FALSE(f.sysset->conBioGate->Connected());
    EXPECT_TRUE(f.boxes.shown.isEmpty());
    EXPECT_TRUE(calls.isEmpty());
}

// --- the serial reader ---

TEST_F(Intake, TheDigitsOfOneReadAreTheCardNumber) {
    auto w = createWindow();
    watch(*w);
    employee(42, QStringLiteral("1234"));
    w->Comm1ReceiveData(QByteArray("12AB34\r\n"));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].dangAnId, QStringLiteral("42"));
    EXPECT_DOUBLE_EQ(calls[0].clockTime, At(2016, 11, 28, 18, 32, 45));
    EXPECT_EQ(calls[0].cursor, platform::crDefault); // no busy cursor on this path
    EXPECT_TRUE(fake.symif.calls().isEmpty());       // nor a beep
}

TEST_F(Intake, ASerialReadWithoutDigitsOrOfNobodyDoesNothing) {
    auto w = createWindow();
    watch(*w);
    employee(41, QString()); // staff without a card
    employee(42, QStringLiteral("1234"));
    w->Comm1ReceiveData(QByteArray("\x02\x03\r\n"));
    w->Comm1ReceiveData(QByteArray());
    w->Comm1ReceiveData(QByteArray("9999"));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(f.boxes.shown.isEmpty());
}

TEST_F(Intake, ThePhotoOfTheSerialCardShowsUntilTheHintGoes) {
    auto w = createWindow();
    watch(*w);
    employee(42, QStringLiteral("1234"), QString(), 0, Jpeg());
    employee(43, QStringLiteral("5678"));
    QPixmap seenByClockIn;
    onClockIn = [&](const QString&) { seenByClockIn = w->imgPhoto->pixmap(); };

    w->Comm1ReceiveData(QByteArray("1234"));
    EXPECT_EQ(seenByClockIn.size(), QSize(16, 24));
    EXPECT_TRUE(w->tmShowHint->isActive());

    // An employee without a photo: the picture goes at once; the timer runs on unchanged.
    const int remaining = w->tmShowHint->remainingTime();
    QTest::qWait(100);
    w->Comm1ReceiveData(QByteArray("5678"));
    EXPECT_TRUE(seenByClockIn.isNull());
    EXPECT_LT(w->tmShowHint->remainingTime(), remaining);
    EXPECT_EQ(ids(), QStringList({"42", "43"}));
}

TEST_F(Intake, APhotoThatCannotBeReadShowsNoneAndTheClockInGoesOn) {
    auto w = createWindow();
    watch(*w);
    employee(42, QStringLiteral("1234"), QString(), 0, QByteArray("not a picture"));
    EXPECT_NO_THROW(w->Comm1ReceiveData(QByteArray("1234")));
    EXPECT_EQ(calls.size(), 1);
    EXPECT_TRUE(w->imgPhoto->pixmap().isNull());
}

TEST_F(Intake, ASerialLookupThatCannotOpenDropsTheCard) {
    auto w = createWindow();
    watch(*w);
    employee(42, QStringLiteral("1234"));
    f.sysset->acDaZuz->Close(); // as after a connection failure
    w->Comm1ReceiveData(QByteArray("1234"));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(f.boxes.shown.isEmpty());
    EXPECT_FALSE(f.sysset->acDaZuz->Connected());
}

TEST_F(Intake, SwipesOnTheSerialReader) {
    testsupport::SocatPty pty;
    platform::SerialSettings serial;
    serial.devices.insert(QStringLiteral("COM3"), pty.Device());
    platform::SetSerialSettings(serial);
    f.sysset->AttendInterface = 0;
    f.sysset->EmpCardType = 0;
    f.sysset->ReaderComPort = QStringLiteral("3");
    auto w = createWindow();
    ASSERT_TRUE(w->Comm1->Active());
    watch(*w);
    employee(42, QStringLiteral("0012345678"));
    employee(43, QStringLiteral("0012"));
    employee(44, QStringLiteral("345678"));
    auto waitFor = [&](qsizetype n) {
        for (int i = 0; i < 500 && calls.size() < n; ++i)
            QTest::qWait(10);
        QTest::qWait(250);
    };

    // One swipe: start code, digits, end code, line end.
    pty.Send("\x02"
             "0012345678"
             "\x03\r\n");
    waitFor(1);
    EXPECT_EQ(ids(), QStringList({"42"}));

    // A pause of more than 100 ms inside a number: two lookups of two partial numbers.
    calls.clear();
    pty.Send("0012");
    QTest::qWait(300);
    pty.Send("345678");
    waitFor(2);
    EXPECT_EQ(ids(), QStringList({"43", "44"}));
}

} // namespace
