#include "platform/device/simulated.h"
#include "platform/system/system.h"
#include "support/attdevice_sim.h"
#include "support/sysset_fixture.h"
#include "support/wait_until.h"
#include "terminal/logjournal.h"
#include "terminal/logthread.h"
#include "terminal/rskaoqindaka.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

// Readable failures of text comparisons.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

using terminal::LogThread;
using testsupport::RunEventsFor;
using testsupport::SyssetFixture;
using testsupport::WaitUntil;

namespace {

const QString kPc = QStringLiteral("STATION1");
const QString kIp = QStringLiteral("127.0.0.1");
constexpr int kPort = 4370;
constexpr uint32_t kFirstTick = 100000;

struct ClockInCall {
    QString id;
    platform::TDateTime time;
    bool operator==(const ClockInCall&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ClockInCall& c) {
    return os << c.id.toStdString() << "@"
              << platform::ToQDateTime(c.time).toString(Qt::ISODate).toStdString();
}

ClockInCall At(const QString& id, int y, int m, int d, int h, int n, int s) {
    return {id, platform::EncodeDate(y, m, d) + platform::EncodeTime(h, n, s, 0)};
}

QStringList Lines(std::initializer_list<const char*> lines) {
    QStringList out;
    for (const char* l : lines)
        out.append(QString::fromUtf8(l));
    return out;
}

class Devices : public ::testing::Test {
protected:
    Devices() {
        platform::FormatSettings().ShortDateFormat = QStringLiteral("yyyy-MM-dd");
        platform::FormatSettings().LongTimeFormat = QStringLiteral("hh:mm");
        f.sysset->ComputerName = kPc;
        tick = kFirstTick;
        platform::SetTickSource([this] { return tick.load(); });
        platform::SetDeviceSettings({});
        sims.emplace();
    }
    ~Devices() override {
        window.reset();
        sims.reset();
        platform::SetTickSource({});
        platform::SetDeviceSettings({});
    }

    void addRow(const QString& ip, int port = kPort, const QString& pc = kPc, int face = 0) {
        f.db.insert(QStringLiteral("BioGateSet"), {{QStringLiteral("BGS_PcName"), pc},
                                                   {QStringLiteral("BGS_FaceSourceFlag"), face},
                                                   {QStringLiteral("BGS_IP"), ip},
                                                   {QStringLiteral("BGS_Port"), port}});
    }
    // A simulated device with its BioGateSet row.
    std::shared_ptr<platform::TSimulatedDevice> addDevice(const QString& ip = kIp) {
        addRow(ip);
        return sims->Add(ip, kPort);
    }

    void makeWindow() {
        // Devices only: no card reader, and the thread is started by the tests themselves.
        f.sysset->AttendInterface = 1;
        f.sysset->EmpCardType = 9;
        window = std::make_unique<terminal::TfrmRSKaoQinDaKa>();
        window->Timer1->stop();
        window->DeviceClockIn = [this](const QString& id, platform::TDateTime time) {
            clockIns.push_back({id, time});
            if (onClockIn)
                onClockIn(id);
            return terminal::TClockInResult::Processed;
        };
    }
    void start() {
        if (!window)
            makeWindow();
        window->StartLogThread();
        ASSERT_NE(LogThread, nullptr);
    }
    // Until the thread has finished n cycles and sleeps.
    bool waitCycles(int n) {
        return WaitUntil(
            [&] { return LogThread && LogThread->CycleCount() >= n && LogThread->Suspended(); });
    }
    void timerTick(uint32_t now) {
        tick = now;
        window->tmKQTimer();
    }

    // The thread log without the time stamps.
    QStringList threadLog() const {
        static const QRegularExpression stamp(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}: "));
        QStringList out;
        for (QString line : window->memThread->toPlainText().split(QLatin1Char('\n'))) {
            if (line.isEmpty())
                continue;
            out.append(line.remove(stamp));
        }
        return out;
    }
    QString journalFile() const { return f.workDir.file(terminal::kKQJournalFileName); }
    int pendingInJournal() const { return terminal::TKQJournal(journalFile()).PendingCount(); }
    int failedInJournal() const { return terminal::TKQJournal(journalFile()).FailedCount(); }

    SyssetFixture f;
    std::optional<platform::TSimulatedDevices> sims;
    std::atomic<uint32_t> tick{0};
    std::vector<ClockInCall> clockIns;
    std::function<void(const QString&)> onClockIn;
    std::unique_ptr<terminal::TfrmRSKaoQinDaKa> window;
};

const QStringList kThreeRecordsCycle =
    Lines({"读取127.0.0.1的考勤记录", "有3个新的考勤记录", "清楚考勤记录成功", "处理考勤记录成功",
           "处理考勤记录成功", "处理考勤记录成功"});

void addThreeRecords(platform::TSimulatedDevice& d) {
    d.AddRecord(QStringLiteral("5"), 2024, 3, 5, 8, 1, 2);
    d.AddRecord(QStringLiteral("6"), 2024, 3, 5, 8, 3, 0);
    d.AddRecord(QStringLiteral("5"), 2024, 3, 5, 17, 30, 59);
}

std::vector<ClockInCall> ThreeRecords() {
    return {At(QStringLiteral("5"), 2024, 3, 5, 8, 1, 2),
            At(QStringLiteral("6"), 2024, 3, 5, 8, 3, 0),
            At(QStringLiteral("5"), 2024, 3, 5, 17, 30, 59)};
}

// ---- Reading cycles -------------------------------------------------------------------------

TEST_F(Devices, RecordsAreJournaledClearedAndClockedInInOrder) {
    auto device = addDevice();
    addThreeRecords(*device);
    std::atomic<int> pendingAtClear{-1};
    device->SetHook([&](const QString& call) {
        if (call == QLatin1String("clear 1"))
            pendingAtClear = pendingInJournal();
    });
    QList<int> heldAtClockIn;
    onClockIn = [&](const QString&) { heldAtClockIn.append(device->RecordCount()); };

    start();
    ASSERT_TRUE(waitCycles(1));

    EXPECT_EQ(clockIns, ThreeRecords());
    EXPECT_EQ(threadLog(), kThreeRecordsCycle);
    EXPECT_EQ(pendingAtClear, 3) << "journaled before the clear";
    EXPECT_EQ(heldAtClockIn, QList<int>({0, 0, 0})) << "cleared before the clock-ins";
    EXPECT_EQ(device->RecordCount(), 0);
    EXPECT_EQ(pendingInJournal(), 0);
    EXPECT_EQ(device->Calls(),
              QStringList({"connect 127.0.0.1:4370", "enable 1 0", "register 1 65535", "enable 1 1",
                           "enable 1 0", "status 1 6", "readall 1", "next 1", "next 1", "next 1",
                           "next 1", "clear 1", "enable 1 1"}));
    EXPECT_TRUE(device->Enabled());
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
    const Row rows[] = {{"127.0.0.21", "STATION1", 0, true},
                        {"127.0.0.22", "STATION1", 1, false},
                        {"127.0.0.23", "OTHER", 0, false},
                        {"127.0.0.24", "STATION1", 2, false},
                        {"127.0.0.25", "STATION1", 0, true}};
    for (const Row& r : rows) {
        addRow(QString::fromLatin1(r.ip), kPort, QString::fromLatin1(r.pc), r.face);
        sims->Add(QString::fromLatin1(r.ip), kPort);
    }
    start();
    ASSERT_TRUE(waitCycles(1));
    for (const Row& r : rows)
        EXPECT_EQ(sims->Find(QString::fromLatin1(r.ip), kPort)->Connections(), r.connected ? 1 : 0)
            << r.ip;
    EXPECT_EQ(threadLog(),
              Lines({"读取127.0.0.21的考勤记录", "有0个新的考勤记录", "清楚考勤记录成功",
                     "读取127.0.0.25的考勤记录", "有0个新的考勤记录", "清楚考勤记录成功"}));
}

TEST_F(Devices, ComputerNameIsQuotedInTheDeviceQuery) {
    f.sysset->ComputerName = QStringLiteral("O'NEIL-PC");
    addRow(kIp, kPort, QStringLiteral("O'NEIL-PC"));
    auto device = sims->Add(kIp, kPort);
    start();
    ASSERT_TRUE(waitCycles(1));
    EXPECT_EQ(device->Connections(), 1);
}

TEST_F(Devices, DevicesThatDoNotConnectAreSkippedWithoutALine) {
    addRow(QStringLiteral("127.0.0.31")); // nothing there
    auto refusing = addDevice(QStringLiteral("127.0.0.32"));
    refusing->SetConnectable(false);
    auto good = addDevice(QStringLiteral("127.0.0.33"));
    good->AddRecord(QStringLiteral("5"), 2024, 3, 5, 8, 0, 0);

    start();
    ASSERT_TRUE(waitCycles(1));
    EXPECT_EQ(threadLog(), Lines({"读取127.0.0.33的考勤记录", "有1个新的考勤记录",
                                  "清楚考勤记录成功", "处理考勤记录成功"}));
    EXPECT_EQ(refusing->Calls(), QStringList{"connect 127.0.0.32:4370"});
    int controls = 0;
    for (QObject* child : LogThread->children())
        controls += dynamic_cast<platform::TCZKEM*>(child) ? 1 : 0;
    EXPECT_EQ(controls, 1) << "the controls of the devices that did not connect are freed";
}

TEST_F(Devices, WithoutAConnectableDeviceCyclesOnlySetTheReadTick) {
    sims.reset(); // no driver configured: nothing connects
    addRow(kIp);
    start();
    ASSERT_TRUE(waitCycles(1));
    EXPECT_TRUE(threadLog().isEmpty());
    EXPECT_EQ(window->FLastReadTick, kFirstTick);

    timerTick(kFirstTick + 60001);
    ASSERT_TRUE(waitCycles(2));
    EXPECT_EQ(threadLog(), Lines({"强制唤醒读取考勤记录线程"}));
    EXPECT_EQ(window->FLastReadTick, kFirstTick + 60001);
}

TEST_F(Devices, FailedRegistrationShowsItsCodeAndTheDeviceIsStillRead) {
    auto device = addDevice();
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
}

TEST_F(Devices, RealTimeEventWakesTheThread) {
    auto device = addDevice();
    start();
    ASSERT_TRUE(waitCycles(1));
    const QStringList first = threadLog();

    device->AddRecord(QStringLiteral("9"), 2024, 3, 5, 9, 15, 0);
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

    timerTick(kFirstTick + 60000);
    RunEventsFor(200);
    EXPECT_EQ(LogThread->CycleCount(), 1);
    EXPECT_EQ(threadLog().size(), lines);
    EXPECT_TRUE(clockIns.empty());

    // The database connection found lost after the wake-up is connected again.
    f.sysset->acDaZuz->SetConnected(false);
    timerTick(kFirstTick + 60001);
    EXPECT_EQ(threadLog().value(lines), QStringLiteral("强制唤醒读取考勤记录线程"));
    ASSERT_TRUE(waitCycles(2));
    EXPECT_EQ(clockIns.size(), 1u);
    EXPECT_EQ(window->FLastReadTick, kFirstTick + 60001);
    EXPECT_TRUE(f.sysset->acDaZuz->Connected());
}

TEST_F(Devices, WakeUpDuringACycleIsNotRemembered) {
    auto device = addDevice();
    device->AddRecord(QStringLiteral("5"), 2024, 3, 5, 8, 0, 0);
    onClockIn = [&](const QString&) {
        // A second record and both kinds of wake-up, while the thread waits for the clock-in.
        device->AddRecord(QStringLiteral("6"), 2024, 3, 5, 8, 1, 0);
        device->RaiseEvent(QStringLiteral("6"), 0);
        window->tmKQTimer();
        RunEventsFor(20);
    };
    start();
    ASSERT_TRUE(waitCycles(1));
    onClockIn = nullptr;
    EXPECT_TRUE(threadLog().contains(QStringLiteral("得到6的考勤通知，状态：0")));
    EXPECT_TRUE(threadLog().contains(QStringLiteral("强制唤醒读取考勤记录线程")));
    RunEventsFor(200);
    EXPECT_EQ(LogThread->CycleCount(), 1);
    EXPECT_EQ(device->RecordCount(), 1) << "the record waits for the next wake-up";

    timerTick(kFirstTick + 60001);
    ASSERT_TRUE(waitCycles(2));
    EXPECT_EQ(clockIns.size(), 2u);
}

TEST_F(Devices, TimerRuleOnTheTickCounter) {
    struct Case {
        uint32_t last;
        uint32_t now;
        bool wakes;
    };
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
        window->memThread->clear();
        window->FLastReadTick = c.last;
        timerTick(c.now);
        EXPECT_EQ(threadLog(), c.wakes ? Lines({"强制唤醒读取考勤记录线程"}) : QStringList());
        EXPECT_EQ(window->FLastReadTick, c.wakes ? 0u : c.last);
    }
}

// ---- Errors ---------------------------------------------------------------------------------

struct ClockInErrorCase {
    const char* name;
    std::function<void()> raise;
    QString text;
    bool kept; // a lost connection: the record waits for the next cycle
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
    onClockIn = [&](const QString& id) {
        if (id == QLatin1String("6") && !raised) {
            raised = true;
            c.raise();
        }
    };
    start();
    ASSERT_TRUE(waitCycles(1));
    const QString error = QStringLiteral("处理6的考勤记录出错：") + c.text;
    if (c.kept) {
        EXPECT_EQ(threadLog(), QStringList({QStringLiteral("读取127.0.0.1的考勤记录"),
                                            QStringLiteral("有3个新的考勤记录"),
                                            QStringLiteral("清楚考勤记录成功"),
                                            QStringLiteral("处理考勤记录成功"), error}));
        EXPECT_EQ(pendingInJournal(), 2);
    } else {
        EXPECT_EQ(threadLog(), QStringList({QStringLiteral("读取127.0.0.1的考勤记录"),
                                            QStringLiteral("有3个新的考勤记录"),
                                            QStringLiteral("清楚考勤记录成功"),
                                            QStringLiteral("处理考勤记录成功"), error,
                                            QStringLiteral("处理考勤记录成功")}));
        EXPECT_EQ(pendingInJournal(), 0);
        EXPECT_EQ(failedInJournal(), 1);
    }

    // The thread lives on; a kept record is clocked in at the next cycle, a failed one not.
    timerTick(kFirstTick + 60001);
    ASSERT_TRUE(waitCycles(2));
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
                                           throw platform::EOleException(
                                               QStringLiteral("constraint failed"),
                                               platform::EOleException::DB_E_ERRORSINCOMMAND);
                                       },
                                       QStringLiteral("constraint failed"), false},
                      ClockInErrorCase{"ForeignError", [] { throw std::runtime_error("boom"); },
                                       QStringLiteral("boom"), false},
                      ClockInErrorCase{"LostConnection",
                                       [] {
                                           throw platform::EOleException(
                                               QStringLiteral("connection lost"),
                                               platform::EOleException::E_FAIL_CODE);
                                       },
                                       QStringLiteral("connection lost"), true}),
    [](const auto& info) { return std::string(info.param.name); });

struct DeviceTroubleCase {
    const char* name;
    std::function<void(platform::TSimulatedDevice&)> make;
    QStringList firstCycle;
    int leftOnDevice;
    bool clockedInFirst; // the records were clocked in in the first cycle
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
    EXPECT_EQ(device->Calls().last(), QStringLiteral("enable 1 1"));
    EXPECT_EQ(clockIns, c.clockedInFirst ? ThreeRecords() : std::vector<ClockInCall>{});

    // The trouble gone, the next cycle brings each record to its clock-in exactly once.
    device->SetStatusFails(false);
    device->SetReadAllFails(false);
    device->SetDriverFailure(QString());
    const int lines = threadLog().size();
    ASSERT_EQ(device->RaiseEvent(QStringLiteral("5"), 0), 1);
    ASSERT_TRUE(waitCycles(2));
    EXPECT_EQ(device->RecordCount(), 0);
    EXPECT_EQ(clockIns, ThreeRecords());
    QStringList second = Lines({"得到5的考勤通知，状态：0"}) + kThreeRecordsCycle;
    if (c.clockedInFirst)
        second = second.mid(0, 4);
    EXPECT_EQ(threadLog().mid(lines), second);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DeviceTroubles,
    ::testing::Values(
        DeviceTroubleCase{"StatusFails",
                          [](platform::TSimulatedDevice& d) { d.SetStatusFails(true); },
                          Lines({"读取127.0.0.1的考勤记录", "没有新的考勤记录"}), 3, false},
        DeviceTroubleCase{"ReadAllFails",
                          [](platform::TSimulatedDevice& d) { d.SetReadAllFails(true); },
                          Lines({"读取127.0.0.1的考勤记录", "有3个新的考勤记录"}), 3, false},
        DeviceTroubleCase{
            "DriverFailsWhileFetching",
            [](platform::TSimulatedDevice& d) { d.SetDriverFailure(QStringLiteral("next")); },
            Lines({"读取127.0.0.1的考勤记录", "有3个新的考勤记录",
                   "读取127.0.0.1的考勤记录出错：Simulated driver failure in next"}),
            3, false},
        DeviceTroubleCase{
            "DriverFailsToClear",
            [](platform::TSimulatedDevice& d) { d.SetDriverFailure(QStringLiteral("clear")); },
            Lines({"读取127.0.0.1的考勤记录", "有3个新的考勤记录",
                   "读取127.0.0.1的考勤记录出错：Simulated driver failure in clear",
                   "处理考勤记录成功", "处理考勤记录成功", "处理考勤记录成功"}),
            3, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Devices, RecordWithAnImpossibleTimeIsKeptAsFailed) {
    auto device = addDevice();
    device->AddRecord(QStringLiteral("5"), 2024, 13, 5, 8, 0, 0);
    device->AddRecord(QStringLiteral("6"), 2024, 2, 29, 23, 59, 59);
    start();
    ASSERT_TRUE(waitCycles(1));
    EXPECT_EQ(threadLog(),
              Lines({"读取127.0.0.1的考勤记录", "有2个新的考勤记录", "清楚考勤记录成功",
                     "5的考勤记录时间无效：2024-13-05 08:00:00", "处理考勤记录成功"}));
    EXPECT_EQ(clockIns, std::vector<ClockInCall>{At(QStringLiteral("6"), 2024, 2, 29, 23, 59, 59)});
    EXPECT_EQ(failedInJournal(), 1);
}

TEST_F(Devices, UnreadableDeviceListIsReadAgainAfterTheNextWakeUp) {
    auto device = addDevice();
    device->AddRecord(QStringLiteral("5"), 2024, 3, 5, 8, 0, 0);
    f.db.exec(QStringLiteral("ALTER TABLE BioGateSet RENAME TO BioGateSetAway"));
    start();
    ASSERT_TRUE(waitCycles(1));
    ASSERT_EQ(threadLog().size(), 1);
    EXPECT_TRUE(threadLog()[0].startsWith(QStringLiteral("读取考勤机设置出错：")))
        << threadLog()[0].toStdString();
    EXPECT_TRUE(window->tmKQ->isActive());

    f.db.exec(QStringLiteral("ALTER TABLE BioGateSetAway RENAME TO BioGateSet"));
    timerTick(kFirstTick + 60001);
    ASSERT_TRUE(WaitUntil([&] { return clockIns.size() == 1; }));
    ASSERT_TRUE(waitCycles(2));
    EXPECT_EQ(device->Connections(), 1);
}

// ---- Stopping, and records that must survive ------------------------------------------------

TEST_F(Devices, WindowGoneWhileTheThreadWaitsForItLeavesTheRecordsForTheNextStart) {
    auto device = addDevice();
    addThreeRecords(*device);
    std::atomic<bool> atClear{false};
    std::atomic<bool> goOn{false};
    device->SetHook([&](const QString& call) {
        if (call != QLatin1String("clear 1"))
            return;
        atClear = true;
        while (!goOn)
            QThread::msleep(1);
    });
    start();
    ASSERT_TRUE(WaitUntil([&] { return atClear.load(); }));
    // From here the main thread runs no events: the thread clears and then waits for it.
    goOn = true;
    while (device->RecordCount() != 0)
        QThread::msleep(1);
    QThread::msleep(50);
    window.reset();
    EXPECT_EQ(LogThread, nullptr);
    RunEventsFor(50); // nothing dropped may run now
    EXPECT_TRUE(clockIns.empty());
    EXPECT_EQ(pendingInJournal(), 3);

    device->SetHook({});
    start();
    ASSERT_TRUE(waitCycles(1));
    EXPECT_EQ(clockIns, ThreeRecords());
    EXPECT_EQ(threadLog().value(0), QStringLiteral("有3个上次未处理的考勤记录"));
    EXPECT_EQ(pendingInJournal(), 0);
}

TEST_F(Devices, RecordsSurviveACrashBetweenClearAndClockIn) {
    addRow(kIp);
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedChannels);
    probe.start(QStringLiteral(DEVICES_PROBE),
                {f.db.folder(), f.workDir.path(), kPc, kIp, QString::number(kPort),
                 QStringLiteral("5,2024-03-05,08:01:02"), QStringLiteral("6,2024-03-05,08:03:00"),
                 QStringLiteral("5,2024-03-05,17:30:59")});
    ASSERT_TRUE(probe.waitForFinished(30000));
    ASSERT_EQ(probe.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(probe.exitCode(), 42) << "the probe did not reach the clock-in";
    EXPECT_EQ(pendingInJournal(), 3);

    // The next start: the device holds nothing any more; the journal brings the records.
    auto device = sims->Add(kIp, kPort);
    start();
    ASSERT_TRUE(waitCycles(1));
    EXPECT_EQ(clockIns, ThreeRecords());
    EXPECT_EQ(threadLog(), Lines({"有3个上次未处理的考勤记录", "读取127.0.0.1的考勤记录",
                                  "有0个新的考勤记录", "清楚考勤记录成功", "处理考勤记录成功",
                                  "处理考勤记录成功", "处理考勤记录成功"}));
    EXPECT_EQ(pendingInJournal(), 0);
}

TEST_F(Devices, JournalThatCannotBeOpenedFallsBackToMemory) {
    // A folder where the journal file should be: no file can be made there.
    ASSERT_TRUE(
        QDir().mkpath(f.workDir.file(QStringLiteral("kq/") + terminal::kKQJournalFileName)));
    QFile ini(f.workDir.file(QStringLiteral("Sysconf.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Station]\nDeviceJournalFolder=kq\n");
    ini.close();
    f.sysset->ExePath = f.workDir.path() + QLatin1Char('/');

    auto device = addDevice();
    device->AddRecord(QStringLiteral("5"), 2024, 3, 5, 8, 0, 0);
    start();
    ASSERT_TRUE(waitCycles(1));
    EXPECT_TRUE(threadLog().value(0).startsWith(QStringLiteral("考勤记录暂存文件不能使用：")))
        << threadLog().value(0).toStdString();
    EXPECT_EQ(threadLog().mid(1), Lines({"读取127.0.0.1的考勤记录", "有1个新的考勤记录",
                                         "清楚考勤记录成功", "处理考勤记录成功"}));
    EXPECT_EQ(clockIns.size(), 1u);
}

// ---- The driver library, end to end over loopback -------------------------------------------

TEST_F(Devices, ConfiguredDriverReadsADeviceOnTheNetwork) {
    sims.reset();
    testsupport::AttDeviceSim sim;
    ASSERT_GT(sim.port(), 0);
    QFile ini(f.workDir.file(QStringLiteral("Sysconf.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Station]\nDeviceDriver=" ATTDEV_DRIVER "\nDeviceJournalFolder=journal\n");
    ini.close();
    ASSERT_TRUE(QDir(f.workDir.path()).mkdir(QStringLiteral("journal")));
    f.sysset->ExePath = f.workDir.path() + QLatin1Char('/');
    addRow(kIp, sim.port());
    EXPECT_EQ(sim.command(QStringLiteral("add 5 2024-03-05 08:01:02")),
              QStringLiteral("ok count 1"));

    start();
    ASSERT_TRUE(waitCycles(1));
    EXPECT_EQ(clockIns, std::vector<ClockInCall>{At(QStringLiteral("5"), 2024, 3, 5, 8, 1, 2)});
    EXPECT_EQ(sim.command(QStringLiteral("count")), QStringLiteral("ok count 0"));
    EXPECT_EQ(LogThread->JournalFile(),
              f.workDir.file(QStringLiteral("journal/") + terminal::kKQJournalFileName));
    EXPECT_TRUE(QFile::exists(LogThread->JournalFile()));

    EXPECT_EQ(sim.command(QStringLiteral("add 8 2024-03-05 08:05:00")),
              QStringLiteral("ok count 1"));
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
    const QString away = f.db.file() + QStringLiteral(".away");
    ASSERT_TRUE(QFile::rename(f.db.file(), away));
    addThreeRecords(*device);
    ASSERT_EQ(device->RaiseEvent(QStringLiteral("5"), 0), 1);
    ASSERT_TRUE(waitCycles(2));
    EXPECT_TRUE(clockIns.empty());
    EXPECT_EQ(device->RecordCount(), 0);
    EXPECT_EQ(pendingInJournal(), 3);
    EXPECT_TRUE(
        threadLog().contains(QStringLiteral("数据库未连接，5的考勤记录已保留，稍后再处理")));

    // Back again: every record reaches its clock-in once.
    ASSERT_TRUE(QFile::rename(away, f.db.file()));
    timerTick(kFirstTick + 60001);
    ASSERT_TRUE(waitCycles(3));
    EXPECT_EQ(clockIns, ThreeRecords());
    EXPECT_EQ(pendingInJournal(), 0);
}

TEST_F(Devices, ARecordKeptAfterTheDatabaseWentIsClockedInAgainAtTheRetry) {
    auto device = addDevice();
    addThreeRecords(*device);
    const QString away = f.db.file() + QStringLiteral(".away");
    bool lost = false;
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
    timerTick(kFirstTick + 60001);
    ASSERT_TRUE(waitCycles(2));
    // A device record is never held back by the card guard: the retry clocks it in.
    std::vector<ClockInCall> expected = ThreeRecords();
    expected.insert(expected.begin() + 2, expected[1]);
    EXPECT_EQ(clockIns, expected);
    EXPECT_EQ(pendingInJournal(), 0);
    EXPECT_EQ(failedInJournal(), 0);
}
