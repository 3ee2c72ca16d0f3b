#include "intake_fixture.h"

using namespace intaketest;

namespace {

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

// The main database away: said once, every card told it was not recorded, and the
// connection tried again off the window's thread until it is back.
TEST_F(Intake, DuringAnOutageEveryCardIsToldAndTheConnectionComesBack) {
    f.sysset->AttendInterface = 0;
    f.sysset->EmpCardType = 1;
    auto w = createWindow();
    watch(*w);
    employee(42, QStringLiteral("0001234567"));
    fake.symif.pushCard(1234567);
    f.sysset->acDaZuz->Close();
    f.sysset->acDaZuz->SetConnectionString(foundation::GetConnectionString(
        QStringLiteral("127.0.0.1"), QStringLiteral("Missing"), QStringLiteral("SQL"), QString()));
    for (int i = 0; i < 3; ++i)
        EXPECT_NO_THROW(w->Timer1Timer());
    EXPECT_FALSE(terminal::TimerBusy);
    EXPECT_EQ(w->lblCurTime->text(), QStringLiteral("当前时间:2016-11-28 18:32"));
    EXPECT_EQ(w->pnlShowHint->text(), kNotRecorded);
    w->Comm1ReceiveData(QByteArray("0001234567\r\n"));
    EXPECT_EQ(logLines(*w),
              QStringList({QStringLiteral("数据库连接中断,正在重新连接"),
                           QStringLiteral("卡号0001234567刷卡未能记录: 数据库连接中断"),
                           QStringLiteral("卡号0001234567刷卡未能记录: 数据库连接中断")}));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(f.boxes.shown.isEmpty());
    EXPECT_TRUE(fake.symif.calls().filter(QStringLiteral("cmd_beep")).isEmpty());

    // Back again: the reconnect finds it, says so, and the ticks go on as usual.
    f.sysset->acDaZuz->SetConnectionString(f.db.connectionString());
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return logLines(*w).contains(QStringLiteral("数据库已恢复连接")); }, 10000));
    EXPECT_TRUE(f.sysset->acDaZuz->Connected());
    serverTime = serverTime.addSecs(60);
    w->Timer1Timer();
    EXPECT_EQ(w->lblCurTime->text(), QStringLiteral("当前时间:2016-11-28 18:33"));
}

// A login that hangs (a server that accepts and never answers) is waited out on a thread
// of the reconnect's own, for the main database and for the fingerprint system alike: the
// window's ticks and swipes go on meanwhile.
TEST_F(Intake, ASlowLoginDuringAnOutageNeverHoldsTheWindow) {
    const platform::DbSettings previous = platform::GetDbSettings();
    for (const bool gate : {false, true}) {
        SCOPED_TRACE(gate ? "fingerprint system" : "main database");
        testsupport::TdsStandIn server({QStringLiteral("--silent")});
        ASSERT_TRUE(server.started());
        platform::SetDbSettings(previous);
        f.sysset->UsePoliceFingerprint = gate;
        f.sysset->conBioGate->Close();
        f.sysset->conBioGate->SetConnectionString(bioConnectionString);
        f.sysset->conBioGate->Open();
        auto w = createWindow();
        watch(*w);
        platform::TADOConnection* lost = gate ? f.sysset->conBioGate : f.sysset->acDaZuz;
        const QString restore = lost->ConnectionString();
        lost->Close();
        testsupport::UseFreeTds(3);
        lost->SetConnectionString(foundation::GetConnectionString(
            server.server(), QStringLiteral("DAZuz"), QStringLiteral("SQL"), QStringLiteral("pw")));
        w->Timer1Timer();
        w->Comm1ReceiveData(QByteArray("0001234567\r\n"));
        // Neither tried to log in on the window's thread.
        EXPECT_TRUE(server.entries(QStringLiteral("accepted")).isEmpty());
        // The reconnect's login hangs; the window handles ticks and swipes all the while.
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return !server.entries(QStringLiteral("accepted")).isEmpty(); }, 10000));
        w->Timer1Timer();
        w->Comm1ReceiveData(QByteArray("0001234567\r\n"));
        EXPECT_EQ(server.entries(QStringLiteral("accepted")).size(), 1);
        EXPECT_FALSE(lost->Connected());
        if (!gate) {
            EXPECT_EQ(logLines(*w).filter(QStringLiteral("刷卡未能记录")).size(), 2);
        }
        w.reset(); // waits for the login that runs
        platform::SetDbSettings(previous);
        lost->SetConnectionString(restore);
        lost->Open();
    }
}

// A database that another writer holds past the busy time-out, or a clock-in that the
// database could not finish: the card is told it was not recorded.
TEST_F(Intake, ACardTheDatabaseCouldNotTakeIsTold) {
    employee(42, QStringLiteral("0001234567"));
    platform::DbSettings settings = platform::GetDbSettings();
    const platform::DbSettings previous = settings;
    settings.sqliteBusyTimeoutMs = 100;
    platform::SetDbSettings(settings);
    f.sysset->acDaZuz->Close();
    f.db.useRollbackJournal(); // where a writer's lock holds readers back
    f.sysset->acDaZuz->Open();
    auto w = createWindow();
    watch(*w);

    // Locked by another writer.
    platform::TADOConnection other;
    other.SetConnectionString(f.db.connectionString());
    other.Execute(QStringLiteral("BEGIN EXCLUSIVE"));
    w->Comm1ReceiveData(QByteArray("0001234567\r"));
    other.Execute(QStringLiteral("ROLLBACK"));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(w->pnlShowHint->text(), kNotRecorded);
    EXPECT_TRUE(f.sysset->acDaZuz->Connected()); // a lock is no lost link

    // Clocked in, but the database failed on the way.
    clockInResult = terminal::TClockInResult::NotProcessed;
    w->Comm1ReceiveData(QByteArray("0001234567\r"));
    EXPECT_EQ(ids(), QStringList({"42"}));
    EXPECT_EQ(logLines(*w),
              QStringList({QStringLiteral("卡号0001234567刷卡未能记录: 数据库忙或查询失败"),
                           QStringLiteral("卡号0001234567刷卡未能记录: 数据库未能完成考勤")}));
    platform::SetDbSettings(previous);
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

// A card lying on the USB reader is one identification until a read finds no card or
// another card, whatever became of it: clocked in, not recorded, or nobody's.
TEST_F(Intake, ACardLyingOnTheUsbReaderIsOneIdentificationUntilTakenAway) {
    f.sysset->AttendInterface = 0;
    f.sysset->EmpCardType = 1;
    f.sysset->M1ReaderModel = 1;
    auto w = createWindow();
    watch(*w);
    employee(42, QStringLiteral("4294967295"));
    employee(43, QStringLiteral("0000000043"));
    // Ticks with the card each finds on the reader (0: none).
    auto ticks = [&](const QList<uint32_t>& cards) {
        for (const uint32_t card : cards) {
            if (card)
                fake.mwrf32.pushCard(card);
            w->Timer1Timer();
        }
    };

    ticks({4294967295u, 4294967295u, 4294967295u, 0, 4294967295u, 4294967295u, 43, 43});
    EXPECT_EQ(ids(), QStringList({"42", "42", "43"}));
    EXPECT_EQ(fake.mwrf32.calls().filter(QStringLiteral("rf_beep")).size(), 3);
    EXPECT_EQ(fake.mwrf32.calls().filter(QStringLiteral("rf_reset")).size(), 8);

    // Not recorded: said once while it lies there.
    calls.clear();
    clockInResult = terminal::TClockInResult::NotProcessed;
    ticks({0, 4294967295u, 4294967295u, 4294967295u, 4294967295u});
    EXPECT_EQ(ids(), QStringList({"42"}));
    EXPECT_EQ(told("log"),
              QStringList({QStringLiteral("卡号4294967295刷卡未能记录: 数据库未能完成考勤")}));

    // Nobody's card: said once while it lies there.
    ticks({0, 7654321, 7654321, 7654321});
    EXPECT_EQ(told("log").mid(1), QStringList({QStringLiteral("卡号0007654321未登记")}));
    EXPECT_EQ(told("hint").filter(QStringLiteral("此卡未登记")).size(), 1);
    EXPECT_EQ(ids(), QStringList({"42"}));
    EXPECT_TRUE(f.boxes.shown.isEmpty());
}

// A card that belongs to nobody is said on the screen and in the log; nothing is booked.
TEST_F(Intake, AUsbCardOfNobodyIsSaid) {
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
    EXPECT_EQ(w->pnlShowHint->text(), QStringLiteral("此卡未登记"));
    EXPECT_EQ(logLines(*w), QStringList({QStringLiteral("卡号0007654321未登记")}));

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

// A read without digits is no card; a card of nobody is said.
TEST_F(Intake, ASerialReadWithoutDigitsIsNothingAndACardOfNobodyIsSaid) {
    auto w = createWindow();
    watch(*w);
    employee(41, QString()); // staff without a card
    employee(42, QStringLiteral("1234"));
    w->Comm1ReceiveData(QByteArray("\x02\x03\r\n"));
    w->Comm1ReceiveData(QByteArray());
    EXPECT_TRUE(told().isEmpty());
    w->Comm1ReceiveData(QByteArray("9999\r"));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(f.boxes.shown.isEmpty());
    EXPECT_EQ(told(), QStringList({QStringLiteral("log 卡号9999未登记"),
                                   QStringLiteral("hint 此卡未登记")}));
}

TEST_F(Intake, ThePhotoOfTheSerialCardShowsUntilTheHintGoes) {
    auto w = createWindow();
    watch(*w);
    employee(42, QStringLiteral("1234"), QString(), 0, Jpeg());
    employee(43, QStringLiteral("5678"));
    QPixmap seenByClockIn;
    onClockIn = [&](const QString&) { seenByClockIn = w->imgPhoto->pixmap(); };

    w->Comm1ReceiveData(QByteArray("1234\r"));
    EXPECT_TRUE(testsupport::Shows(seenByClockIn, Qt::darkGreen));
    EXPECT_TRUE(w->tmShowHint->isActive());

    // An employee without a photo: the picture goes at once; the timer runs on unchanged.
    const int remaining = w->tmShowHint->remainingTime();
    QTest::qWait(100);
    w->Comm1ReceiveData(QByteArray("5678\r"));
    EXPECT_TRUE(seenByClockIn.isNull());
    EXPECT_LT(w->tmShowHint->remainingTime(), remaining);
    EXPECT_EQ(ids(), QStringList({"42", "43"}));
}
TEST_F(Intake, APhotoInAnyFormatIsShownAndOneThatCannotBeReadIsLeftOut) {
    auto w = createWindow();
    watch(*w);
    employee(41, QStringLiteral("1111"), QString(), 0,
             testsupport::Picture(8, 12, Qt::blue, "PNG"));
    employee(42, QStringLiteral("1234"), QString(), 0, QByteArray("not a picture"));
    QList<QPixmap> seen;
    onClockIn = [&](const QString&) { seen.append(w->imgPhoto->pixmap()); };
    EXPECT_NO_THROW(w->Comm1ReceiveData(QByteArray("1111\r1234\r")));
    EXPECT_EQ(ids(), QStringList({"41", "42"}));
    ASSERT_EQ(seen.size(), 2);
    EXPECT_TRUE(testsupport::Shows(seen[0], Qt::blue));
    EXPECT_TRUE(seen[1].isNull());
}
// A swipe that arrives while another employee's clock-in runs (its hints let events in)
// leaves that employee's photo on the screen: the clock-in holds the swipe for later.
TEST_F(Intake, ASwipeDuringAClockInLeavesThatEmployeesPhoto) {
    auto w = createWindow(); // the real clock-in
    // not in service: a hint
    employee(41, QStringLiteral("1111"), QString(), 1,
             testsupport::Picture(8, 12, Qt::blue, "PNG"));
    employee(43, QStringLiteral("2222"), QString(), 1, Jpeg());
    QPixmap before;
    QPixmap after;
    bool sent = false;
    QTimer nested;
    nested.setInterval(0);
    QObject::connect(&nested, &QTimer::timeout, [&] {
        if (sent || !w->ClockInRunning())
            return;
        sent = true;
        before = w->imgPhoto->pixmap();
        w->Comm1ReceiveData(QByteArray("2222\r"));
        after = w->imgPhoto->pixmap();
    });
    nested.start();
    w->Comm1ReceiveData(QByteArray("1111\r"));
    nested.stop();
    ASSERT_TRUE(sent);
    EXPECT_TRUE(testsupport::Shows(before, Qt::blue));
    EXPECT_TRUE(testsupport::Shows(after, Qt::blue));
}

TEST_F(Intake, ASerialLookupOnALostConnectionIsToldNotRecorded) {
    auto w = createWindow();
    watch(*w);
    employee(42, QStringLiteral("1234"));
    f.sysset->acDaZuz->Close(); // as after a connection failure
    w->Comm1ReceiveData(QByteArray("1234\r"));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(f.boxes.shown.isEmpty());
    EXPECT_FALSE(f.sysset->acDaZuz->Connected()); // the reconnect does it, not the swipe
    EXPECT_EQ(w->pnlShowHint->text(), kNotRecorded);
    EXPECT_TRUE(logLines(*w).contains(QStringLiteral("卡号1234刷卡未能记录: 数据库连接中断")));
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
    employee(45, QStringLiteral("0087654321"));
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

    // A pause of more than 100 ms inside a terminated number: one number.
    calls.clear();
    pty.Send("0012");
    QTest::qWait(300);
    pty.Send("345678\r\n");
    waitFor(1);
    EXPECT_EQ(ids(), QStringList({"42"}));

    // Two frames in one read: two numbers.
    calls.clear();
    pty.Send("0012345678\r\n0087654321\r\n");
    waitFor(2);
    EXPECT_EQ(ids(), QStringList({"42", "45"}));

    // A fragment that never gets its terminator and is too short: dropped, and said.
    calls.clear();
    pty.Send("0012");
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return !logLines(*w).filter(QStringLiteral("已丢弃")).isEmpty(); }));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(logLines(*w),
              QStringList({QStringLiteral("串口读卡数据不完整,已丢弃: 30 30 31 32")}));
}

// A reader that goes away is said once, opened again with back-off, and said back.
TEST_F(Intake, ASerialReaderThatGoesAwayIsReopened) {
    auto pty = std::make_unique<testsupport::SocatPty>();
    platform::SerialSettings serial;
    serial.devices.insert(QStringLiteral("COM3"), pty->Device());
    platform::SetSerialSettings(serial);
    f.sysset->AttendInterface = 0;
    f.sysset->EmpCardType = 0;
    f.sysset->ReaderComPort = QStringLiteral("3");
    auto w = createWindow();
    ASSERT_TRUE(w->Comm1->Active());
    watch(*w);
    employee(42, QStringLiteral("0012345678"));
    w->FIntake->reopenBackOff = {50, 200};

    pty->Stop();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !logLines(*w).isEmpty(); }));
    EXPECT_EQ(w->pnlShowHint->text(), QStringLiteral("读卡器已断开,请检查读卡器!"));
    testsupport::RunEventsFor(600); // several tries, none of them said
    EXPECT_EQ(logLines(*w), QStringList({QStringLiteral("读卡器(COM3)已断开,正在重新连接")}));

    // Plugged in again (a new device behind the same port name).
    pty = std::make_unique<testsupport::SocatPty>();
    serial.devices.insert(QStringLiteral("COM3"), pty->Device());
    platform::SetSerialSettings(serial);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return w->Comm1->Active(); }));
    EXPECT_EQ(logLines(*w).last(), QStringLiteral("读卡器(COM3)已重新连接"));
    pty->Send("0012345678\r\n");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !calls.isEmpty(); }));
    EXPECT_EQ(ids(), QStringList({"42"}));
}

// --- failures and framing through the real clock-in

QByteArray CardOf(int id) {
    return QByteArray::number(id).rightJustified(10, '0');
}

// A card that the database cannot take (another writer holds it past the busy time-out, or
// a table the clock-in writes is gone) is told in the hint and the log, never in a box, on
// both readers; the other cards of the same read go on; nothing is written. Once the fault
// is gone the same cards are punched once each.
TEST_F(Intake, ACardTheDatabaseCannotTakeIsToldAndTheOthersOfTheReadGoOn) {
    venue();
    staff(1, QString::fromLatin1(CardOf(1)));
    staff(2, QString::fromLatin1(CardOf(2)));
    staff(3, QString::fromLatin1(CardOf(3)));
    platform::DbSettings settings = platform::GetDbSettings();
    const platform::DbSettings previous = settings;
    settings.sqliteBusyTimeoutMs = 150;
    platform::SetDbSettings(settings);
    f.sysset->acDaZuz->Close();
    f.sysset->acDaZuz->Open();
    f.sysset->AttendInterface = 0;
    f.sysset->EmpCardType = 1; // the USB reader polled; serial reads handed in directly

    platform::TADOConnection other;
    other.SetConnectionString(f.db.connectionString());
    other.Open();
    const struct {
        const char* name;
        QString fault;
        QString repair;
    } faults[] = {
        {"another writer holds the database", QStringLiteral("BEGIN IMMEDIATE"),
         QStringLiteral("ROLLBACK")},
        {"the punch table is gone",
         QStringLiteral("ALTER TABLE RS_KaoQinMingXi RENAME TO RS_KaoQinMingXi_away"),
         QStringLiteral("ALTER TABLE RS_KaoQinMingXi_away RENAME TO RS_KaoQinMingXi")},
    };
    for (const auto& c : faults) {
        SCOPED_TRACE(c.name);
        f.db.exec(QStringLiteral("Delete From RS_KaoQinMingXi"));
        f.db.exec(QStringLiteral("Delete From RS_KaoQinPaiBan"));
        QFile::remove(f.workDir.file(QStringLiteral("told.log")));
        auto w = createWindow();
        other.Execute(c.fault);
        EXPECT_NO_THROW(w->Comm1ReceiveData(CardOf(1) + "\r\n" + CardOf(2) + "\r\n"));
        for (int i = 0; i < 3; ++i) {
            fake.symif.pushCard(3);
            EXPECT_NO_THROW(w->Timer1Timer());
        }
        other.Execute(c.repair);
        EXPECT_EQ(punches(), 0);
        const QStringList lines = told(QStringLiteral("log"));
        ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();
        for (int id = 1; id <= 3; ++id)
            EXPECT_TRUE(lines[id - 1].startsWith(
                QStringLiteral("卡号%1刷卡未能记录: ").arg(QString::fromLatin1(CardOf(id)))))
                << lines[id - 1].toStdString();
        EXPECT_EQ(told(QStringLiteral("hint")).filter(kNotRecorded).size(), 3);
        EXPECT_TRUE(f.boxes.shown.isEmpty());
        EXPECT_TRUE(f.sysset->acDaZuz->Connected());

        // The fault gone: swiped again (the USB card taken away and laid again), each
        // punched once.
        w->Comm1ReceiveData(CardOf(1) + "\r\n" + CardOf(2) + "\r\n");
        w->Timer1Timer();
        fake.symif.pushCard(3);
        w->Timer1Timer();
        for (int id = 1; id <= 3; ++id)
            EXPECT_EQ(punches(id), 1) << id;
    }
    platform::SetDbSettings(previous);
}

// Through the real port and the real clock-in: whatever came before or around them, the
// cards of a reader are punched, each once.
TEST_F(Intake, EveryCardOnTheSerialReaderIsPunchedOnce) {
    auto pty = serialReader();
    venue();
    for (int id = 1; id <= 14; ++id)
        staff(id, QString::fromLatin1(CardOf(id)));
    auto w = createWindow();
    ASSERT_TRUE(w->Comm1->Active());
    auto punched = [&](int id) {
        return testsupport::WaitUntil([&] { return punches(id) == 1; }, 3000);
    };

    // A stray byte, then ten cards 333 ms apart from a reader that sends no terminator.
    pty->Send("7");
    testsupport::RunEventsFor(200);
    for (int id = 1; id <= 10; ++id) {
        pty->Send(CardOf(id));
        testsupport::RunEventsFor(333);
    }
    for (int id = 1; id <= 10; ++id)
        EXPECT_TRUE(punched(id)) << id;
    EXPECT_EQ(told(QStringLiteral("log")).filter(QStringLiteral("已丢弃")),
              QStringList({QStringLiteral("串口读卡数据不完整,已丢弃: 37")}));

    // A number split over two reads: one card.
    pty->Send(CardOf(11).left(4));
    testsupport::RunEventsFor(300);
    pty->Send(CardOf(11).mid(4) + "\r\n");
    EXPECT_TRUE(punched(11));

    // Two terminated frames in one read: two cards.
    pty->Send(CardOf(12) + "\r\n" + CardOf(13) + "\r\n");
    EXPECT_TRUE(punched(12));
    EXPECT_TRUE(punched(13));

    // A minute of a noisy line at the reader's 9600 baud, no terminator in it: what waits
    // stays within a card frame, the log says it in a few short lines, and the good frame
    // after it is a card at once.
    const qsizetype lines = told(QStringLiteral("log")).size();
    QByteArray noise;
    for (int i = 0; noise.size() < 57600; ++i)
        noise.append("ab3cd7ef1gh"[i % 11]);
    pty->Send(noise);
    qsizetype waiting = 0;
    testsupport::WaitUntil(
        [&] {
            waiting = qMax(waiting, w->FIntake->frames.PendingBytes());
            return false;
        },
        1500);
    EXPECT_LE(waiting, 18);
    pty->Send(CardOf(14) + "\r\n");
    EXPECT_TRUE(punched(14));
    const QStringList said = told(QStringLiteral("log")).mid(lines);
    const QStringList drops = said.filter(QStringLiteral("已丢弃"));
    EXPECT_GE(drops.size(), 1);
    EXPECT_LE(drops.size(), 2);
    for (const QString& line : said)
        EXPECT_LE(line.size(), 200) << line.left(200).toStdString();
    EXPECT_EQ(punches(), 14);
    EXPECT_TRUE(f.boxes.shown.isEmpty());
}

// A reader whose device is not there at start (a USB adapter enumerating late): the one
// box, then the port is opened once the device appears, the log says so, and its cards
// count.
TEST_F(Intake, ASerialReaderNotThereAtStartIsOpenedWhenItComes) {
    const QString device = f.workDir.file(QStringLiteral("ttyREADER"));
    serialReader(device);
    auto w = createWindow();
    EXPECT_FALSE(w->Comm1->Active());
    ASSERT_EQ(f.boxes.shown.size(), 1);
    EXPECT_EQ(f.boxes.shown[0].text, QStringLiteral("找不到可用的串口设备，读卡功能不能使用!"));
    watch(*w);
    employee(42, QStringLiteral("0012345678"));
    w->FIntake->reopenBackOff = {50, 200};
    testsupport::RunEventsFor(1500); // tries, none of them said
    EXPECT_TRUE(told(QStringLiteral("log")).isEmpty());

    testsupport::SocatPty pty;
    ASSERT_TRUE(QFile::link(pty.Device(), device));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return w->Comm1->Active(); }, 5000));
    EXPECT_EQ(told(QStringLiteral("log")), QStringList({QStringLiteral("读卡器(COM3)已连接")}));
    pty.Send("0012345678\r\n");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !calls.isEmpty(); }));
    EXPECT_EQ(ids(), QStringList({"42"}));
    EXPECT_EQ(f.boxes.shown.size(), 1);
}

} // namespace
