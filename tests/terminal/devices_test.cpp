/*
 * Tests the log thread's reading cycle against simulated devices. It covers which device rows are
 * connected and the order of journaling, clearing and clocking in. It also covers retries and
 * back-off for devices that do not connect or drop off, an unusable driver library and a failed
 * event registration. Further tests check the wake-up rules of device events and of the 60-second
 * timer on a wrapping tick counter, and how clock-in errors, device faults and invalid records are
 * logged, kept or failed. Each test sets rows and devices up, calls start(), waits for a number of
 * cycles, and compares clockIns, the thread log, the devices' call lists and the journal counts;
 * timerTick and the tick value drive the timer rule without real waiting.
 */
#include "devices_fixture.h"

using namespace devicestest;

namespace {

// ---- Reading cycles -------------------------------------------------------------------------

TEST_F(Devices, RecordsAreJournaledClearedAndClockedInInOrder) {
    auto device = addDevice();
    addThreeRecords(*device);
    std::atomic<int> pendingAtClear{-1};
    // At the clear, the hook reads how many records are pending in the journal; a value of 3
    // proves they were journaled first.
    device->SetHook([&](const QString& call) {
        if (call == QLatin1String("clear 1"))
            pendingAtClear = pendingInJournal();
    });
    QList<int> heldAtClockIn;
    // At each clock-in, the device's remaining record count is noted; all zeros prove the clear
    // came before the clock-ins.
    onClockIn = [&](const QString&) { heldAtClockIn.append(device->RecordCount()); };

    start();
    ASSERT_TRUE(waitCycles(1));

    EXPECT_EQ(clockIns, ThreeRecords());
    EXPECT_EQ(threadLog(), kThreeRecordsCycle);
    EXPECT_EQ(pendingAtClear, 3) << "journaled before the clear";
    EXPECT_EQ(heldAtClockIn, QList<int>({0, 0, 0})) << "cleared before the clock-ins";
    EXPECT_EQ(device->RecordCount(), 0);
    EXPECT_EQ(pendingInJournal(), 0);
    // The connect sequence disables the device, registers for events with 65535 and enables it
    // again. Each cycle then disables it, reads status and all records, and steps with next four
    // times for three records. Finally it clears the device and enables it again.
    EXPECT_EQ(device->Calls(),
              QStringList({"connect 127.0.0.1:4370", "enable 1 0", "register 1 65535", "enable 1 1",
                           "enable 1 0", "status 1 6", "readall 1", "next 1", "next 1", "next 1",
                           "next 1", "clear 1", "enable 1 1"}));
    EXPECT_TRUE(device->Enabled());
    // The timer keeps running, and the read tick is the tick of the first cycle.
    EXPECT_TRUE(window->tmKQ->isActive());
    EXPECT_EQ(window->FLastReadTick, kFirstTick);
}

TEST_F(Devices, OnlyThisComputersDevicesOfFlagZeroAreConnectedInRowOrder) {
    struct Row {
        const char* ip;
        const char* pc;
        int face;
        bool connected;
    };
    // Only STATION1 rows whose third field is 0 are connected, in row order: .21 and then .25.
    const Row rows[] = {{"127.0.0.21", "STATION1", 0, true},
                        {"127.0.0.22", "STATION1", 1, false},
                        {"127.0.0.23", "OTHER", 0, false},
                        {"127.0.0.24", "STATION1", 2, false},
                        {"127.0.0.25", "STATION1", 0, true}};
    for (const Row& r : rows) {
        addRow(QString::fromLatin1(r.ip), kPort, QString::fromLatin1(r.pc), r.face);
        // Every row has a simulator, so a row that stays unconnected was left out by the query,
        // not by a failed connection.
        sims->Add(QString::fromLatin1(r.ip), kPort);
    }
    start();
    ASSERT_TRUE(waitCycles(1));
    // Connections() is 1 only for the two rows that qualify.
    for (const Row& r : rows)
        EXPECT_EQ(sims->Find(QString::fromLatin1(r.ip), kPort)->Connections(), r.connected ? 1 : 0)
            << r.ip;
    EXPECT_EQ(threadLog(),
              Lines({"读取127.0.0.21的考勤记录", "有0个新的考勤记录", "清楚考勤记录成功",
                     "读取127.0.0.25的考勤记录", "有0个新的考勤记录", "清楚考勤记录成功"}));
}

TEST_F(Devices, ComputerNameIsQuotedInTheDeviceQuery) {
    // A computer name containing an apostrophe must be quoted in the device query; the single
    // connection shows the row was found.
    f.sysset->ComputerName = QStringLiteral("O'NEIL-PC");
    addRow(kIp, kPort, QStringLiteral("O'NEIL-PC"));
    auto device = sims->Add(kIp, kPort);
    start();
    ASSERT_TRUE(waitCycles(1));
    EXPECT_EQ(device->Connections(), 1);
}

TEST_F(Devices, DevicesThatDoNotConnectAreReportedOnceAndTriedAgainLater) {
    // No simulator exists at .31, and .32 refuses. Each gets one line, and the good device is
    // still read.
    addRow(QStringLiteral("127.0.0.31")); // nothing there
    auto refusing = addDevice(QStringLiteral("127.0.0.32"));
    refusing->SetConnectable(false);
    auto good = addDevice(QStringLiteral("127.0.0.33"));
    good->AddRecord(QStringLiteral("5"), 2024, 3, 5, 8, 0, 0);

    start();
    ASSERT_TRUE(waitCycles(1));
    EXPECT_EQ(threadLog(), Lines({"考勤机127.0.0.31连接不上，稍后再试",
                                  "考勤机127.0.0.32连接不上，稍后再试", "读取127.0.0.33的考勤记录",
                                  "有1个新的考勤记录", "清楚考勤记录成功", "处理考勤记录成功"}));
    EXPECT_EQ(refusing->Calls(), QStringList{"connect 127.0.0.32:4370"});
    // Only one TCZKEM child remains under the thread, so the controls made for the two failed
    // devices were deleted.
    int controls = 0;
    for (QObject* child : LogThread->children())
        controls += dynamic_cast<platform::TCZKEM*>(child) ? 1 : 0;
    EXPECT_EQ(controls, 1) << "the controls of the devices that did not connect are freed";

    // Still away at the next cycle: tried without a second line; then back.
    const int lines = threadLog().size();
    // At the next cycle the refusing device is tried again with a second connect call, but no new
    // line is written for it.
    timerTick(kFirstTick + 60001);
    ASSERT_TRUE(waitCycles(2));
    EXPECT_EQ(refusing->Calls().size(), 2);
    EXPECT_EQ(threadLog().mid(lines), Lines({"强制唤醒读取考勤记录线程", "读取127.0.0.33的考勤记录",
                                             "有0个新的考勤记录", "清楚考勤记录成功"}));
    // Once the device accepts connections, the third cycle connects it, logs the connection and
    // clocks its record in after the earlier one.
    refusing->SetConnectable(true);
    refusing->AddRecord(QStringLiteral("6"), 2024, 3, 5, 8, 1, 0);
    timerTick(kFirstTick + 2 * 60001);
    ASSERT_TRUE(waitCycles(3));
    EXPECT_EQ(refusing->Connections(), 1);
    EXPECT_TRUE(threadLog().contains(QStringLiteral("考勤机127.0.0.32已连接")));
    EXPECT_EQ(clockIns, std::vector<ClockInCall>({At(QStringLiteral("5"), 2024, 3, 5, 8, 0, 0),
                                                  At(QStringLiteral("6"), 2024, 3, 5, 8, 1, 0)}));
}

TEST_F(Devices, ConnectionAttemptsBackOff) {
    auto refusing = addDevice(QStringLiteral("127.0.0.32"));
    refusing->SetConnectable(false);
    // Another device whose events wake the thread at chosen ticks.
    auto waker = addDevice(QStringLiteral("127.0.0.33"));
    start();
    ASSERT_TRUE(waitCycles(1));
    struct Step {
        uint32_t afterStartMs;
        int attempts; // connection attempts of the refusing device so far
    };
    // Failures at 0, 10 s, 30 s, 70 s: the waits double from 10 s.
    const Step steps[] = {{9999, 1}, {10000, 2}, {29999, 2}, {30000, 3}, {69999, 3}, {70000, 4}};
    int cycles = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.afterStartMs);
        // The tick is set directly, and the waker's event then starts a cycle at that tick. One
        // millisecond before a retry is due nothing changes, and at the due tick one more attempt
        // appears: at 29999 the count is still 2, at 30000 it is 3.
        tick = kFirstTick + step.afterStartMs;
        ASSERT_EQ(waker->RaiseEvent(QStringLiteral("1"), 0), 1);
        ASSERT_TRUE(waitCycles(++cycles));
        EXPECT_EQ(refusing->Calls().size(), step.attempts);
    }
}

TEST_F(Devices, ADeviceThatDropsOffIsConnectedAgain) {
    auto device = addDevice();
    start();
    ASSERT_TRUE(waitCycles(1));
    // Drop breaks the link. The next cycle finds it gone, logs the disconnection and clocks
    // nothing in, so the records stay on the device.
    device->Drop();
    addThreeRecords(*device);
    timerTick(kFirstTick + 60001);
    ASSERT_TRUE(waitCycles(2));
    EXPECT_TRUE(clockIns.empty());
    EXPECT_TRUE(threadLog().contains(QStringLiteral("考勤机127.0.0.1断开连接，稍后重新连接")));

    // The third cycle reconnects and reads the three records.
    timerTick(kFirstTick + 2 * 60001);
    ASSERT_TRUE(waitCycles(3));
    EXPECT_EQ(device->Connections(), 1);
    EXPECT_EQ(clockIns, ThreeRecords());
    EXPECT_EQ(device->RecordCount(), 0);
    // Registered again: its events wake the thread.
    device->AddRecord(QStringLiteral("9"), 2024, 3, 5, 9, 0, 0);
    // The event reaching the thread shows that events were registered again after the reconnect,
    // and a fourth cycle adds the fourth clock-in.
    ASSERT_EQ(device->RaiseEvent(QStringLiteral("9"), 0), 1);
    ASSERT_TRUE(waitCycles(4));
    EXPECT_EQ(clockIns.size(), 4u);
}

struct DriverCase {
    const char* name;
    const char* setting; // DeviceDriver
    const char* content; // of a file made under that name; null: none
    const char* reason;  // in the line and the box
};

void PrintTo(const DriverCase& c, std::ostream* os) {
    *os << c.name;
}

class UnusableDriver : public Devices, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(UnusableDriver, IsReportedOnceWithItsReasonAndCyclesOnlySetTheReadTick) {
    const DriverCase& c = GetParam();
    // Without the simulated devices, the station loads the library named in DeviceDriver from the
    // work dir.
    sims.reset();
    QFile ini(f.workDir.file(QStringLiteral("Sysconf.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QByteArray("[Station]\nDeviceDriver=") + c.setting + "\n");
    ini.close();
    // A text file under the driver's name is a file that exists but cannot be loaded.
    if (c.content) {
        QFile fake(f.workDir.file(QString::fromUtf8(c.setting)));
        ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
        fake.write(c.content);
    }
    f.sysset->ExePath = f.workDir.path() + QLatin1Char('/');
    addRow(kIp);
    start();
    ASSERT_TRUE(waitCycles(1));
    // The failure produces one line, which names how many devices cannot be connected (here 1) and
    // is repeated in a single message box. The read tick is still set.
    ASSERT_EQ(threadLog().size(), 1);
    EXPECT_TRUE(
        threadLog()[0].startsWith(QStringLiteral("考勤机驱动程序不能使用，1台考勤机无法连接：")))
        << threadLog()[0].toStdString();
    EXPECT_TRUE(threadLog()[0].contains(QString::fromUtf8(c.reason)))
        << threadLog()[0].toStdString();
    ASSERT_EQ(f.boxes.shown.size(), 1);
    EXPECT_EQ(f.boxes.shown[0].text, threadLog()[0]);
    EXPECT_EQ(window->FLastReadTick, kFirstTick);

    // The next cycle only writes its wake-up line and moves the read tick, and no second box
    // appears.
    timerTick(kFirstTick + 60001);
    ASSERT_TRUE(waitCycles(2));
    EXPECT_EQ(threadLog().mid(1), Lines({"强制唤醒读取考勤记录线程"}));
    EXPECT_EQ(window->FLastReadTick, kFirstTick + 60001);
    EXPECT_EQ(f.boxes.shown.size(), 1);
}

// The reasons are a fixed text for an empty setting, the loader's message for a missing file, and
// the file name followed by the loader's message for a text file.
INSTANTIATE_TEST_SUITE_P(
    Kinds, UnusableDriver,
    ::testing::Values(DriverCase{"NoneSet", "", nullptr, "no driver library is set"},
                      DriverCase{"Missing", "no-such-driver.so", nullptr,
                                 "cannot open shared object file"},
                      DriverCase{"NotALibrary", "not-a-driver.so", "text", "not-a-driver.so: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Devices, FailedRegistrationShowsItsCodeAndTheDeviceIsStillRead) {
    auto device = addDevice();
    // Registration fails and lasterror yields -4, which becomes the box text with MB_OK. The
    // device is enabled again and still read.
    device->SetRegisterFails(true, -4);
    device->AddRecord(QStringLiteral("5"), 2024, 3, 5, 8, 0, 0);
    start();
    ASSERT_TRUE(waitCycles(1));
    ASSERT_EQ(f.boxes.shown.size(), 1);
    EXPECT_EQ(f.boxes.shown[0].text, QStringLiteral("-4"));
    EXPECT_EQ(f.boxes.shown[0].flags, platform::MB_OK);
    EXPECT_EQ(device->Calls().mid(0, 5),
              QStringList({"connect 127.0.0.1:4370", "enable 1 0", "register 1 65535", "lasterror",
                           "enable 1 1"}));
    EXPECT_EQ(clockIns, std::vector<ClockInCall>{At(QStringLiteral("5"), 2024, 3, 5, 8, 0, 0)});

    // Dropped and connected again, still refused: a line, not a second box to click.
    device->Drop();
    timerTick(kFirstTick + 60001);
    ASSERT_TRUE(waitCycles(2));
    // Two wake-ups follow: the first finds the drop, and the second reconnects, where registration
    // fails again and is only logged.
    timerTick(kFirstTick + 2 * 60001);
    ASSERT_TRUE(waitCycles(3));
    EXPECT_EQ(device->Connections(), 1);
    EXPECT_EQ(f.boxes.shown.size(), 1);
    EXPECT_TRUE(threadLog().contains(QStringLiteral("考勤机127.0.0.1登记实时事件失败：-4")));
}

TEST_F(Devices, RealTimeEventWakesTheThread) {
    auto device = addDevice();
    start();
    ASSERT_TRUE(waitCycles(1));
    const QStringList first = threadLog();

    device->AddRecord(QStringLiteral("9"), 2024, 3, 5, 9, 15, 0);
    // State 1 from the event appears in the notification line, and the event alone starts the
    // second cycle.
    EXPECT_EQ(device->RaiseEvent(QStringLiteral("9"), 1), 1);
    ASSERT_TRUE(waitCycles(2));
    EXPECT_EQ(threadLog().mid(first.size()),
              Lines({"得到9的考勤通知，状态：1", "读取127.0.0.1的考勤记录", "有1个新的考勤记录",
                     "清楚考勤记录成功", "处理考勤记录成功"}));
    EXPECT_EQ(clockIns, std::vector<ClockInCall>{At(QStringLiteral("9"), 2024, 3, 5, 9, 15, 0)});
}

TEST_F(Devices, TimerWakesTheThreadOnlyAfterSixtySeconds) {
    auto device = addDevice();
    start();
    ASSERT_TRUE(waitCycles(1));
    ASSERT_EQ(window->FLastReadTick, kFirstTick);
    device->AddRecord(QStringLiteral("5"), 2024, 3, 5, 8, 0, 0);
    const int lines = threadLog().size();

    // A tick 60000 ms after the read tick does not wake the thread, because only a gap above 60000
    // does. So no cycle, line or clock-in follows.
    timerTick(kFirstTick + 60000);
    RunEventsFor(200);
    EXPECT_EQ(LogThread->CycleCount(), 1);
    EXPECT_EQ(threadLog().size(), lines);
    EXPECT_TRUE(clockIns.empty());

    // The database connection found lost after the wake-up is connected again by the
    // reconnect, which wakes the thread once more.
    f.sysset->acDaZuz->SetConnected(false);
    // With the connection marked lost, a wake-up at 60001 ms writes its line at once. The cycle
    // then finds the database gone, the reconnect restores it and wakes a third cycle, and that
    // cycle clocks the record in.
    timerTick(kFirstTick + 60001);
    EXPECT_EQ(threadLog().value(lines), QStringLiteral("强制唤醒读取考勤记录线程"));
    ASSERT_TRUE(waitCycles(2));
    ASSERT_TRUE(WaitUntil([&] { return clockIns.size() == 1u; }, 10000));
    ASSERT_TRUE(waitCycles(3));
    // The read tick is that of the timer wake-up, even after the later reconnect cycle.
    EXPECT_EQ(window->FLastReadTick, kFirstTick + 60001);
    EXPECT_TRUE(f.sysset->acDaZuz->Connected());
}

TEST_F(Devices, DeviceEventDuringACycleRunsOneMoreCycleAtOnce) {
    auto device = addDevice();
    device->AddRecord(QStringLiteral("5"), 2024, 3, 5, 8, 0, 0);
    // Inside the first clock-in, a second record is added, and both an event and a timer call
    // arrive while the cycle is still running.
    onClockIn = [&](const QString& id) {
        if (id != QLatin1String("5"))
            return;
        // A second record and both kinds of wake-up, while the thread waits for the clock-in.
        device->AddRecord(QStringLiteral("6"), 2024, 3, 5, 8, 1, 0);
        device->RaiseEvent(QStringLiteral("6"), 0);
        // Calling the timer handler directly writes a wake-up line, but that wake-up is not kept
        // while a cycle runs.
        window->tmKQTimer();
        RunEventsFor(20);
    };
    start();
    ASSERT_TRUE(waitCycles(1));
    EXPECT_TRUE(threadLog().contains(QStringLiteral("得到6的考勤通知，状态：0")));
    EXPECT_TRUE(threadLog().contains(QStringLiteral("强制唤醒读取考勤记录线程")));
    // No other wake-up: the event was kept.
    ASSERT_TRUE(waitCycles(2));
    EXPECT_EQ(clockIns, std::vector<ClockInCall>({At(QStringLiteral("5"), 2024, 3, 5, 8, 0, 0),
                                                  At(QStringLiteral("6"), 2024, 3, 5, 8, 1, 0)}));
    EXPECT_EQ(device->RecordCount(), 0);
    // One more cycle only; the timer's wake-up during the cycle is not kept.
    RunEventsFor(200);
    // Exactly two cycles ran: the event seen during the first caused one more, and the timer call
    // did not.
    EXPECT_EQ(LogThread->CycleCount(), 2);
}

TEST_F(Devices, TimerRuleOnTheTickCounter) {
    struct Case {
        uint32_t last;
        uint32_t now;
        bool wakes;
    };
    // For example, 160000 − 100000 = 60000 does not wake, while 60001 does. Near the wrap,
    // 0xFFFFF000 + 60000 overflows to a small value, yet unsigned subtraction still gives 60000
    // and 60001. A read tick of 0 is compared like any other value.
    const Case cases[] = {
        {100000, 160000, false},
        {100000, 160001, true},
        {0xFFFFF000u, 0xFFFFF000u + 60000u, false}, // across the wrap
        {0xFFFFF000u, 0xFFFFF000u + 60001u, true},
        {0, 100000, true}, // a cycle is due or still running: the line every tick
        {0, 3000, false},
    };
    makeWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.last << " -> " << c.now);
        // Flushing and clearing the log view before each case lets each case's lines be compared
        // on their own.
        window->FlushLogs();
        window->memThread->clear();
        window->FLastReadTick = c.last;
        timerTick(c.now);
        EXPECT_EQ(threadLog(), c.wakes ? Lines({"强制唤醒读取考勤记录线程"}) : QStringList());
        // A wake-up sets the read tick to 0. No cycle runs in this test to set it again, so it
        // stays 0.
        EXPECT_EQ(window->FLastReadTick, c.wakes ? 0u : c.last);
    }
}

// ---- Errors ---------------------------------------------------------------------------------

struct ClockInErrorCase {
    const char* name;
    std::function<void()> raise;
    QString text;
    bool kept; // a database error: the record waits for the next cycle
};

void PrintTo(const ClockInErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceClockInErrors : public Devices,
                            public ::testing::WithParamInterface<ClockInErrorCase> {};

TEST_P(DeviceClockInErrors, ReachTheThreadAreLoggedAndTheThreadGoesOn) {
    const ClockInErrorCase& c = GetParam();
    auto device = addDevice();
    device->AddRecord(QStringLiteral("5"), 2024, 3, 5, 8, 0, 0);
    device->AddRecord(QStringLiteral("6"), 2024, 3, 5, 8, 1, 0);
    device->AddRecord(QStringLiteral("7"), 2024, 3, 5, 8, 2, 0);
    bool raised = false;
    // The error is raised once, at the first clock-in of 6, and travels back to the thread.
    onClockIn = [&](const QString& id) {
        if (id == QLatin1String("6") && !raised) {
            raised = true;
            c.raise();
        }
    };
    start();
    ASSERT_TRUE(waitCycles(1));
    // The thread's error line names the record and the message, and adds the kept suffix for
    // database errors.
    const QString error = QStringLiteral("处理6的考勤记录出错：") + c.text +
                          (c.kept ? QStringLiteral("，已保留，稍后再处理") : QString());
    if (c.kept) {
        // A kept error ends the cycle's clock-ins: 7 is never reached, so 6 and 7 stay pending.
        EXPECT_EQ(threadLog(), QStringList({QStringLiteral("读取127.0.0.1的考勤记录"),
                                            QStringLiteral("有3个新的考勤记录"),
                                            QStringLiteral("清楚考勤记录成功"),
                                            QStringLiteral("处理考勤记录成功"), error}));
        EXPECT_EQ(pendingInJournal(), 2);
    } else {
        // A foreign error marks 6 as failed, and the cycle goes on to 7.
        EXPECT_EQ(threadLog(), QStringList({QStringLiteral("读取127.0.0.1的考勤记录"),
                                            QStringLiteral("有3个新的考勤记录"),
                                            QStringLiteral("清楚考勤记录成功"),
                                            QStringLiteral("处理考勤记录成功"), error,
                                            QStringLiteral("处理考勤记录成功")}));
        EXPECT_EQ(pendingInJournal(), 0);
        EXPECT_EQ(failedInJournal(), 1);
    }

    // The thread lives on; a kept record is clocked in at the next cycle (after the
    // reconnect where the connection was lost), a failed one not.
    timerTick(kFirstTick + 60001);
    ASSERT_TRUE(waitCycles(2));
    ASSERT_TRUE(WaitUntil([&] { return pendingInJournal() == 0; }, 10000));
    // After both cycles a kept error gives [5, 6, 6, 7] and a foreign one gives [5, 6, 7]; the
    // failed record stays failed.
    std::vector<ClockInCall> expected = {At(QStringLiteral("5"), 2024, 3, 5, 8, 0, 0),
                                         At(QStringLiteral("6"), 2024, 3, 5, 8, 1, 0)};
    if (c.kept)
        expected.push_back(expected.back());
    expected.push_back(At(QStringLiteral("7"), 2024, 3, 5, 8, 2, 0));
    EXPECT_EQ(clockIns, expected);
    EXPECT_EQ(pendingInJournal(), 0);
    EXPECT_EQ(failedInJournal(), c.kept ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DeviceClockInErrors,
    ::testing::Values(ClockInErrorCase{"StatementError",
                                       [] {
                                           // A statement error counts as a database error, so the
                                           // record is kept.
                                           throw platform::EOleException(
                                               QStringLiteral("constraint failed"),
                                               platform::EOleException::DB_E_ERRORSINCOMMAND);
                                       },
                                       QStringLiteral("constraint failed"), true},
                      ClockInErrorCase{"ForeignError", [] { throw std::runtime_error("boom"); },
                                       QStringLiteral("boom"), false},
                      ClockInErrorCase{"LostConnection",
                                       [] {
                                           // The E_FAIL_CODE error is also kept, and the comment
                                           // above has its retry wait for the reconnect.
                                           throw platform::EOleException(
                                               QStringLiteral("connection lost"),
                                               platform::EOleException::E_FAIL_CODE);
                                       },
                                       QStringLiteral("connection lost"), true}),
    [](const auto& info) { return std::string(info.param.name); });

struct DeviceTroubleCase {
    const char* name;
    // Applies the fault to the device before the first cycle.
    std::function<void(platform::TSimulatedDevice&)> make;
    // The whole thread log expected from the first cycle.
    QStringList firstCycle;
    int leftOnDevice;
    int clockedInFirst;      // how many of the records were clocked in in the first cycle
    bool reconnects = false; // the link counts as lost and is made again
};

void PrintTo(const DeviceTroubleCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceTroubles : public Devices, public ::testing::WithParamInterface<DeviceTroubleCase> {};

TEST_P(DeviceTroubles, NoRecordIsLostOrClockedInTwice) {
    const DeviceTroubleCase& c = GetParam();
    auto device = addDevice();
    addThreeRecords(*device);
    c.make(*device);
    start();
    ASSERT_TRUE(waitCycles(1));
    EXPECT_EQ(threadLog(), c.firstCycle);
    EXPECT_EQ(device->RecordCount(), c.leftOnDevice);
    EXPECT_TRUE(device->Enabled());
    // Whatever the fault, the cycle ends by enabling the device again.
    EXPECT_EQ(device->Calls().last(), QStringLiteral("enable 1 1"));
    const std::vector<ClockInCall> all = ThreeRecords();
    EXPECT_EQ(clockIns, std::vector<ClockInCall>(all.begin(), all.begin() + c.clockedInFirst));

    // The trouble gone, the next cycle brings each record to its clock-in exactly once.
    device->SetStatusFails(false);
    device->SetReadAllFails(false);
    device->SetDriverFailure(QString());
    device->SetClearRefused(false);
    device->SetReadLimit(-1);
    const int lines = threadLog().size();
    timerTick(kFirstTick + 60001);
    ASSERT_TRUE(waitCycles(2));
    EXPECT_EQ(device->RecordCount(), 0);
    EXPECT_EQ(clockIns, ThreeRecords());
    QStringList second = Lines({"强制唤醒读取考勤记录线程"});
    if (c.reconnects)
        second += QStringLiteral("考勤机127.0.0.1已连接");
    // The second cycle logs the wake-up, then a connected line if the link was remade, then the
    // read, count and clear lines, then one success line per record not clocked in before.
    // ReadCutShort clocked in 2, so one success line follows. clockIns still equals the three
    // records because the journal recognises the first two.
    second += kThreeRecordsCycle.mid(0, 3);
    for (int i = c.clockedInFirst; i < 3; ++i)
        second += QStringLiteral("处理考勤记录成功");
    EXPECT_EQ(threadLog().mid(lines), second);
}

// The cases cover these faults. A failed status read counts as no new records, and a failed full
// read leaves only the count. A driver failure in next loses the link before anything is clocked
// in, while one in clear loses it after the journaled records are clocked in. A refused clear
// leaves records on the device but clocks them in. A read cut at 2 of 3 skips the clear and clocks
// in 2.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DeviceTroubles,
    ::testing::Values(
        DeviceTroubleCase{"StatusFails",
                          [](platform::TSimulatedDevice& d) { d.SetStatusFails(true); },
                          Lines({"读取127.0.0.1的考勤记录", "没有新的考勤记录"}), 3, 0},
        DeviceTroubleCase{"ReadAllFails",
                          [](platform::TSimulatedDevice& d) { d.SetReadAllFails(true); },
                          Lines({"读取127.0.0.1的考勤记录", "有3个新的考勤记录"}), 3, 0},
        DeviceTroubleCase{
            "DriverFailsWhileFetching",
            [](platform::TSimulatedDevice& d) { d.SetDriverFailure(QStringLiteral("next")); },
            Lines({"读取127.0.0.1的考勤记录", "有3个新的考勤记录",
                   "读取127.0.0.1的考勤记录出错：Simulated driver failure in next",
                   "考勤机127.0.0.1断开连接，稍后重新连接"}),
            3, 0, true},
        DeviceTroubleCase{
            "DriverFailsToClear",
            [](platform::TSimulatedDevice& d) { d.SetDriverFailure(QStringLiteral("clear")); },
            Lines({"读取127.0.0.1的考勤记录", "有3个新的考勤记录",
                   "读取127.0.0.1的考勤记录出错：Simulated driver failure in clear",
                   "考勤机127.0.0.1断开连接，稍后重新连接", "处理考勤记录成功", "处理考勤记录成功",
                   "处理考勤记录成功"}),
            3, 3, true},
        DeviceTroubleCase{"ClearRefused",
                          [](platform::TSimulatedDevice& d) { d.SetClearRefused(true); },
                          Lines({"读取127.0.0.1的考勤记录", "有3个新的考勤记录",
                                 "清除127.0.0.1的考勤记录失败，记录留在考勤机上",
                                 "处理考勤记录成功", "处理考勤记录成功", "处理考勤记录成功"}),
                          3, 3},
        DeviceTroubleCase{"ReadCutShort", [](platform::TSimulatedDevice& d) { d.SetReadLimit(2); },
                          Lines({"读取127.0.0.1的考勤记录", "有3个新的考勤记录",
                                 "只读到2个考勤记录，少于3个，考勤机上的记录不清除",
                                 "处理考勤记录成功", "处理考勤记录成功"}),
                          3, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Devices, RecordWithAnImpossibleTimeOrEnrollNumberIsKeptAsFailed) {
    auto device = addDevice();
    // Month 13 is impossible, while 29 February 2024 is a real leap-year date and is clocked in.
    // An enroll number with spaces and SQL text is rejected, and so is an empty one. All four
    // records are journaled and the device cleared, and the three rejected ones are marked failed.
    device->AddRecord(QStringLiteral("5"), 2024, 13, 5, 8, 0, 0);
    device->AddRecord(QStringLiteral("6"), 2024, 2, 29, 23, 59, 59);
    device->AddRecord(QStringLiteral("7 OR 1=1"), 2024, 3, 1, 8, 0, 0);
    device->AddRecord(QStringLiteral(""), 2024, 3, 1, 8, 0, 1);
    start();
    ASSERT_TRUE(waitCycles(1));
    EXPECT_EQ(threadLog(),
              Lines({"读取127.0.0.1的考勤记录", "有4个新的考勤记录", "清楚考勤记录成功",
                     "5的考勤记录时间无效：2024-13-05 08:00:00",
                     "考勤记录的考勤号码无效：7 OR 1=1，时间：2024-03-01 08:00:00",
                     "考勤记录的考勤号码无效：，时间：2024-03-01 08:00:01", "处理考勤记录成功"}));
    EXPECT_EQ(clockIns, std::vector<ClockInCall>{At(QStringLiteral("6"), 2024, 2, 29, 23, 59, 59)});
    EXPECT_EQ(failedInJournal(), 3);
}

TEST_F(Devices, JournaledRecordWithAnInvalidEnrollNumberIsKeptAsFailed) {
    // Left by an earlier version of the station, which journaled any enroll number.
    {
        // The journal is filled directly before the first start, including the enroll number 12a.
        terminal::TKQJournal journal(journalFile());
        journal.Add(kIp, {{QStringLiteral("12a"), QStringLiteral("2024-03-05 08:00:00")},
                          {QStringLiteral("5"), QStringLiteral("2024-03-05 08:01:02")}});
    }
    start();
    ASSERT_TRUE(waitCycles(1));
    // Journal records are checked like device records, so 12a is failed and 5 is clocked in.
    EXPECT_EQ(threadLog(), Lines({"有2个上次未处理的考勤记录",
                                  "考勤记录的考勤号码无效：12a，时间：2024-03-05 08:00:00",
                                  "处理考勤记录成功"}));
    EXPECT_EQ(clockIns, std::vector<ClockInCall>{At(QStringLiteral("5"), 2024, 3, 5, 8, 1, 2)});
    EXPECT_EQ(failedInJournal(), 1);
}

TEST_F(Devices, RecordsHandedOverTogetherKeepTheJournalsOrderAroundAnInvalidOne) {
    {
        terminal::TKQJournal journal(journalFile());
        journal.Add(kIp, {{QStringLiteral("4"), QStringLiteral("2024-03-05 08:00:00")},
                          {QStringLiteral("12a"), QStringLiteral("2024-03-05 08:00:01")},
                          {QStringLiteral("5"), QStringLiteral("2024-03-05 08:01:02")}});
    }
    start();
    ASSERT_TRUE(waitCycles(1));
    // Records handed over together keep journal order: 4 succeeds, 12a is reported, then 5
    // succeeds. DoneCount 2 counts only the two clocked in, not the failed one.
    EXPECT_EQ(threadLog(), Lines({"有3个上次未处理的考勤记录", "处理考勤记录成功",
                                  "考勤记录的考勤号码无效：12a，时间：2024-03-05 08:00:01",
                                  "处理考勤记录成功"}));
    EXPECT_EQ(clockIns, (std::vector<ClockInCall>{At(QStringLiteral("4"), 2024, 3, 5, 8, 0, 0),
                                                  At(QStringLiteral("5"), 2024, 3, 5, 8, 1, 2)}));
    EXPECT_EQ(failedInJournal(), 1);
    EXPECT_EQ(terminal::TKQJournal(journalFile()).DoneCount(), 2);
}

TEST_F(Devices, RecordWhosePunchExistsIsDoneWithoutAClockIn) {
    // An earlier run clocked it in and died before its done mark.
    f.db.insert(QStringLiteral("RS_KaoQinMingXi"),
                {{QStringLiteral("DA_ID"), 5},
                 {QStringLiteral("KQMX_Time"), QStringLiteral("2024-03-05 08:01:02")}});
    auto device = addDevice();
    addThreeRecords(*device);
    start();
    ASSERT_TRUE(waitCycles(1));
    const std::vector<ClockInCall> all = ThreeRecords();
    EXPECT_EQ(clockIns, std::vector<ClockInCall>(all.begin() + 1, all.end()));
    // The record is logged as already punched and skipped, yet it is counted done, so DoneCount is
    // 3.
    EXPECT_EQ(threadLog(),
              Lines({"读取127.0.0.1的考勤记录", "有3个新的考勤记录", "清楚考勤记录成功",
                     "5的考勤记录已有打卡，不再处理：2024-03-05 08:01:02", "处理考勤记录成功",
                     "处理考勤记录成功"}));
    EXPECT_EQ(pendingInJournal(), 0);
    EXPECT_EQ(terminal::TKQJournal(journalFile()).DoneCount(), 3);
}

// A record the clock-in refuses for good (nobody has this enroll number) is said and kept
// as failed; the next one goes on.
TEST_F(Devices, RecordOfNobodyIsSaidAndKeptAsFailed) {
    addDayShiftVenue();
    addDayShiftEmployee(6);
    auto device = addDevice();
    device->AddRecord(QStringLiteral("5"), 2024, 3, 5, 7, 50, 0);
    device->AddRecord(QStringLiteral("6"), 2024, 3, 5, 7, 51, 0);
    makeWindow();
    window->DeviceClockIn = nullptr;
    start();
    ASSERT_TRUE(waitCycles(1));
    // After the read, count and clear lines, the window's own clock-in refuses 5, which is failed.
    // 6 succeeds, and only its punch is written.
    EXPECT_EQ(threadLog().mid(3), Lines({"5的考勤记录未受理，不再处理", "处理考勤记录成功"}));
    EXPECT_EQ(failedInJournal(), 1);
    EXPECT_EQ(terminal::TKQJournal(journalFile()).DoneCount(), 1);
    EXPECT_EQ(f.db.scalar(QStringLiteral("Select Count(*) From RS_KaoQinMingXi")).toInt(), 1);
}

TEST_F(Devices, UnreadableDeviceListIsReadAgainAfterTheNextWakeUp) {
    auto device = addDevice();
    device->AddRecord(QStringLiteral("5"), 2024, 3, 5, 8, 0, 0);
    // Renaming the device table makes the device-list query fail. The cycle writes one line, and
    // the timer stays active.
    f.db.exec(QStringLiteral("ALTER TABLE BioGateSet RENAME TO BioGateSetAway"));
    start();
    ASSERT_TRUE(waitCycles(1));
    ASSERT_EQ(threadLog().size(), 1);
    EXPECT_TRUE(threadLog()[0].startsWith(QStringLiteral("读取考勤机设置出错：")))
        << threadLog()[0].toStdString();
    EXPECT_TRUE(window->tmKQ->isActive());

    // With the table restored, the next wake-up reads the list again, connects the device and
    // clocks its record in.
    f.db.exec(QStringLiteral("ALTER TABLE BioGateSetAway RENAME TO BioGateSet"));
    timerTick(kFirstTick + 60001);
    ASSERT_TRUE(WaitUntil([&] { return clockIns.size() == 1; }));
    ASSERT_TRUE(waitCycles(2));
    EXPECT_EQ(device->Connections(), 1);
}

} // namespace
