#include "platform/db/db.h"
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
#include <sqlite3.h>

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

TEST_F(Devices, DevicesThatDoNotConnectAreReportedOnceAndTriedAgainLater) {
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
    int controls = 0;
    for (QObject* child : LogThread->children())
        controls += dynamic_cast<platform::TCZKEM*>(child) ? 1 : 0;
    EXPECT_EQ(controls, 1) << "the controls of the devices that did not connect are freed";

    // Still away at the next cycle: tried without a second line; then back.
    const int lines = threadLog().size();
    timerTick(kFirstTick + 60001);
    ASSERT_TRUE(waitCycles(2));
    EXPECT_EQ(refusing->Calls().size(), 2);
    EXPECT_EQ(threadLog().mid(lines), Lines({"强制唤醒读取考勤记录线程", "读取127.0.0.33的考勤记录",
                                             "有0个新的考勤记录", "清楚考勤记录成功"}));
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
    device->Drop();
    addThreeRecords(*device);
    timerTick(kFirstTick + 60001);
    ASSERT_TRUE(waitCycles(2));
    EXPECT_TRUE(clockIns.empty());
    EXPECT_TRUE(threadLog().contains(QStringLiteral("考勤机127.0.0.1断开连接，稍后重新连接")));

    timerTick(kFirstTick + 2 * 60001);
    ASSERT_TRUE(waitCycles(3));
    EXPECT_EQ(device->Connections(), 1);
    EXPECT_EQ(clockIns, ThreeRecords());
    EXPECT_EQ(device->RecordCount(), 0);
    // Registered again: its events wake the thread.
    device->AddRecord(QStringLiteral("9"), 2024, 3, 5, 9, 0, 0);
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
    sims.reset();
    QFile ini(f.workDir.file(QStringLiteral("Sysconf.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QByteArray("[Station]\nDeviceDriver=") + c.setting + "\n");
    ini.close();
    if (c.content) {
        QFile fake(f.workDir.file(QString::fromUtf8(c.setting)));
        ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
        fake.write(c.content);
    }
    f.sysset->ExePath = f.workDir.path() + QLatin1Char('/');
    addRow(kIp);
    start();
    ASSERT_TRUE(waitCycles(1));
    ASSERT_EQ(threadLog().size(), 1);
    EXPECT_TRUE(
        threadLog()[0].startsWith(QStringLiteral("考勤机驱动程序不能使用，1台考勤机无法连接：")))
        << threadLog()[0].toStdString();
    EXPECT_TRUE(threadLog()[0].contains(QString::fromUtf8(c.reason)))
        << threadLog()[0].toStdString();
    ASSERT_EQ(f.boxes.shown.size(), 1);
    EXPECT_EQ(f.boxes.shown[0].text, threadLog()[0]);
    EXPECT_EQ(window->FLastReadTick, kFirstTick);

    timerTick(kFirstTick + 60001);
    ASSERT_TRUE(waitCycles(2));
    EXPECT_EQ(threadLog().mid(1), Lines({"强制唤醒读取考勤记录线程"}));
    EXPECT_EQ(window->FLastReadTick, kFirstTick + 60001);
    EXPECT_EQ(f.boxes.shown.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnusableDriver,
    ::testing::Values(DriverCase{"NoneSet", "", nullptr, "no driver library is set"},
                      DriverCase{"Missing", "no-such-driver.so", nullptr,
                                 "cannot open shared object file"},
                      DriverCase{"NotALibrary", "not-a-driver.so", "text", "not-a-driver.so: "}),
    [](const auto& info) { return std::string(info.param.name); });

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

    // Dropped and connected again, still refused: a line, not a second box to click.
    device->Drop();
    timerTick(kFirstTick + 60001);
    ASSERT_TRUE(waitCycles(2));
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

TEST_F(Devices, DeviceEventDuringACycleRunsOneMoreCycleAtOnce) {
    auto device = addDevice();
    device->AddRecord(QStringLiteral("5"), 2024, 3, 5, 8, 0, 0);
    onClockIn = [&](const QString& id) {
        if (id != QLatin1String("5"))
            return;
        // A second record and both kinds of wake-up, while the thread waits for the clock-in.
        device->AddRecord(QStringLiteral("6"), 2024, 3, 5, 8, 1, 0);
        device->RaiseEvent(QStringLiteral("6"), 0);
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
    EXPECT_EQ(LogThread->CycleCount(), 2);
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
    second += kThreeRecordsCycle.mid(0, 3);
    for (int i = c.clockedInFirst; i < 3; ++i)
        second += QStringLiteral("处理考勤记录成功");
    EXPECT_EQ(threadLog().mid(lines), second);
}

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
        terminal::TKQJournal journal(journalFile());
        journal.Add(kIp, {{QStringLiteral("12a"), QStringLiteral("2024-03-05 08:00:00")},
                          {QStringLiteral("5"), QStringLiteral("2024-03-05 08:01:02")}});
    }
    start();
    ASSERT_TRUE(waitCycles(1));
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
    EXPECT_EQ(threadLog(),
              Lines({"读取127.0.0.1的考勤记录", "有3个新的考勤记录", "清楚考勤记录成功",
                     "5的考勤记录已有打卡，不再处理：2024-03-05 08:01:02", "处理考勤记录成功",
                     "处理考勤记录成功"}));
    EXPECT_EQ(pendingInJournal(), 0);
    EXPECT_EQ(terminal::TKQJournal(journalFile()).DoneCount(), 3);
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
                {f.db.folder(), f.workDir.path(), kPc, QStringLiteral("before:1"), kIp,
                 QString::number(kPort), QStringLiteral("5,2024-03-05,08:01:02"),
                 QStringLiteral("6,2024-03-05,08:03:00"), QStringLiteral("5,2024-03-05,17:30:59")});
    ASSERT_TRUE(probe.waitForFinished(30000));
    ASSERT_EQ(probe.exitStatus(), QProcess::CrashExit);
    ASSERT_TRUE(QFile::exists(f.workDir.file(QStringLiteral("killed"))))
        << "the probe did not reach the clock-in";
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

TEST_F(Devices, WithoutAUsableJournalFileNoDeviceIsCleared) {
    // A folder where the journal file should be: no file can be made there.
    const QString blocker = f.workDir.file(QStringLiteral("kq/") + terminal::kKQJournalFileName);
    ASSERT_TRUE(QDir().mkpath(blocker));
    QFile ini(f.workDir.file(QStringLiteral("Sysconf.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Station]\nDeviceJournalFolder=kq\n");
    ini.close();
    f.sysset->ExePath = f.workDir.path() + QLatin1Char('/');
    auto isProblemLine = [](const QString& line) {
        return line.startsWith(QStringLiteral("考勤记录暂存文件不能使用：")) &&
               line.endsWith(QStringLiteral("，考勤机上的记录不清除"));
    };
    const QStringList readNotCleared =
        Lines({"读取127.0.0.1的考勤记录", "有1个新的考勤记录",
               "考勤记录暂存文件不能使用，127.0.0.1的考勤记录不清除"});

    auto device = addDevice();
    device->AddRecord(QStringLiteral("5"), 2024, 3, 5, 8, 0, 0);
    start();
    ASSERT_TRUE(waitCycles(1));
    EXPECT_TRUE(isProblemLine(threadLog().value(0))) << threadLog().value(0).toStdString();
    EXPECT_EQ(threadLog().mid(1), readNotCleared + Lines({"处理考勤记录成功"}));
    EXPECT_EQ(clockIns.size(), 1u);
    EXPECT_EQ(device->RecordCount(), 1);

    // Every cycle says so and tries the file again; the record is not clocked in twice.
    int lines = threadLog().size();
    timerTick(kFirstTick + 60001);
    ASSERT_TRUE(waitCycles(2));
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
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST(KQJournal, DoneRecordsStayWhileTheirDeviceMayStillDeliverThem) {
    testsupport::ScopedWorkDir dir;
    const QString file = dir.file(terminal::kKQJournalFileName);
    const QList<terminal::TKQJournal::Record> onA = {
        {QStringLiteral("5"), QStringLiteral("2024-01-01 08:00:00")}};
    const QList<terminal::TKQJournal::Record> onB = {
        {QStringLiteral("6"), QStringLiteral("2024-01-01 08:00:00")}};
    {
        terminal::TKQJournal journal(file);
        journal.Add(QStringLiteral("A"), onA); // A's clears are refused
        journal.Add(QStringLiteral("B"), onB);
        QList<qint64> ids;
        for (const auto& e : journal.Pending())
            ids.append(e.Id);
        journal.Done(ids);
        journal.Cleared(QStringLiteral("B"));
    }
    ExecOn(file, "UPDATE AttLog SET FetchedAt=datetime('now','-31 days')");

    terminal::TKQJournal journal(file); // prunes at opening
    EXPECT_EQ(journal.DoneCount(), 1) << "only the cleared device's old record goes";
    EXPECT_EQ(journal.Add(QStringLiteral("A"), onA), 0) << "delivered again, and recognised";
}

TEST(KQJournal, AJournalOfTheEarlierLayoutIsTakenOn) {
    testsupport::ScopedWorkDir dir;
    const QString file = dir.file(terminal::kKQJournalFileName);
    ExecOn(file, "CREATE TABLE AttLog (LogID INTEGER PRIMARY KEY AUTOINCREMENT,"
                 " DeviceIP TEXT NOT NULL, EnrollNo TEXT NOT NULL, LogTime TEXT NOT NULL,"
                 " State INTEGER NOT NULL DEFAULT 0, Error TEXT,"
                 " FetchedAt TEXT NOT NULL DEFAULT (datetime('now','-40 days')));"
                 "INSERT INTO AttLog (DeviceIP,EnrollNo,LogTime,State)"
                 " VALUES ('A','5','2024-01-01 08:00:00',1);");
    terminal::TKQJournal journal(file);
    EXPECT_EQ(journal.DoneCount(), 1) << "not known to be cleared: kept";
    journal.Cleared(QStringLiteral("A"));
    EXPECT_EQ(terminal::TKQJournal(file).DoneCount(), 0);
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

TEST_F(Devices, RecordsArrivingWhileACardIsClockedInWaitUntilItEnds) {
    // A card clock-in that lets the window's events run for a while (its late fine).
    platform::TFormatSettings& fs = platform::FormatSettings();
    fs.DateSeparator = QLatin1Char('-');
    fs.TimeSeparator = QLatin1Char(':');
    f.db.insert(QStringLiteral("ZR_SYSPARA"),
                {{QStringLiteral("SP_Name"), QStringLiteral("系统日期")},
                 {QStringLiteral("SP_Value"), QStringLiteral("2024-03-05")}});
    f.db.insert(QStringLiteral("RS_BuMen"), {{QStringLiteral("BM_No"), QStringLiteral("01")},
                                             {QStringLiteral("BM_Name"), QStringLiteral("前厅")}});
    f.db.insert(QStringLiteral("RS_PaiBanBanCi"),
                {{QStringLiteral("PBFA_ID"), 1},
                 {QStringLiteral("PBBC_BanCiJianChen"), QStringLiteral("白班")},
                 {QStringLiteral("PBBC_ShangBanShiJian"), QStringLiteral("08:00")},
                 {QStringLiteral("PBBC_ShangBanKaiShi"), QStringLiteral("07:00")},
                 {QStringLiteral("PBBC_ShangBanJieShu"), QStringLiteral("09:00")},
                 {QStringLiteral("PBBC_XiaBanShiJian"), QStringLiteral("17:00")},
                 {QStringLiteral("PBBC_XiaBanKaiShi"), QStringLiteral("16:30")},
                 {QStringLiteral("PBBC_XiaBanJieShu"), QStringLiteral("20:00")}});
    f.db.insert(QStringLiteral("GongGuanTicketMoneyPlan"),
                {{QStringLiteral("GGTMP_ID"), 3}, {QStringLiteral("GGTMP_FaKuanFangShi"), 1}});
    f.db.insert(QStringLiteral("RS_DangAn"),
                {{QStringLiteral("DA_ID"), 1},
                 {QStringLiteral("DA_XingMing"), QStringLiteral("员工1")},
                 {QStringLiteral("DA_YuanGongBianHao"), QStringLiteral("E1")},
                 {QStringLiteral("DA_BuMenBianHao"), QStringLiteral("01")},
                 {QStringLiteral("DA_PaiBanFangAnID"), QStringLiteral("1")},
                 {QStringLiteral("DA_MoRenBanCi"), QStringLiteral("白班")},
                 {QStringLiteral("GGTMP_ID"), 3}});
    auto device = addDevice();
    addThreeRecords(*device);
    makeWindow();
    QList<bool> runningAtRecord;
    onClockIn = [&](const QString&) { runningAtRecord.append(window->ClockInRunning()); };
    bool threadWaited = false;
    window->OnClockInLateFine = [&](const QString&, const QString&, platform::TDateTime, bool,
                                    int32_t, const QString&) {
        start();
        // The thread fetches, clears the device and hands its first record over meanwhile.
        WaitUntil([&] { return device->RecordCount() == 0; });
        RunEventsFor(300);
        threadWaited = clockIns.empty();
    };

    EXPECT_EQ(window->ClockIn(QStringLiteral("1"),
                              platform::EncodeDate(2024, 3, 5) + platform::EncodeTime(7, 50, 0, 0)),
              terminal::TClockInResult::Processed);

    EXPECT_TRUE(threadWaited);
    ASSERT_TRUE(waitCycles(1));
    EXPECT_EQ(clockIns, ThreeRecords());
    EXPECT_EQ(runningAtRecord, QList<bool>({false, false, false}));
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

// ---- Killed at any point: no record lost, none clocked in twice ---------------------------

struct KillCase {
    const char* name;
    const char* killPoint; // devices_probe: "before:K" or "after:K" (the K-th clock-in)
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
    testsupport::AttDeviceSim sim;
    ASSERT_GT(sim.port(), 0);
    const QString blocker = f.workDir.file(QStringLiteral("kq/") + terminal::kKQJournalFileName);
    QByteArray settings = "[Station]\nDeviceDriver=" ATTDEV_DRIVER "\nDeviceJournalFolder=kq\n";
    ASSERT_TRUE(c.journalUsable ? QDir().mkpath(f.workDir.file(QStringLiteral("kq")))
                                : QDir().mkpath(blocker));
    QFile ini(f.workDir.file(QStringLiteral("Sysconf.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(settings);
    ini.close();
    addRow(kIp, sim.port());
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
        platform::FormatSettings().DateSeparator = QLatin1Char('-');
        platform::FormatSettings().TimeSeparator = QLatin1Char(':');
        f.db.insert(QStringLiteral("ZR_SYSPARA"),
                    {{QStringLiteral("SP_Name"), QStringLiteral("系统日期")},
                     {QStringLiteral("SP_Value"), QStringLiteral("2024-03-05")}});
        f.db.insert(QStringLiteral("RS_BuMen"),
                    {{QStringLiteral("BM_No"), QStringLiteral("01")},
                     {QStringLiteral("BM_Name"), QStringLiteral("前厅")}});
        f.db.insert(QStringLiteral("RS_PaiBanBanCi"),
                    {{QStringLiteral("PBFA_ID"), 1},
                     {QStringLiteral("PBBC_BanCiJianChen"), QStringLiteral("白班")},
                     {QStringLiteral("PBBC_ShangBanShiJian"), QStringLiteral("08:00")},
                     {QStringLiteral("PBBC_ShangBanKaiShi"), QStringLiteral("07:00")},
                     {QStringLiteral("PBBC_ShangBanJieShu"), QStringLiteral("09:00")},
                     {QStringLiteral("PBBC_XiaBanShiJian"), QStringLiteral("17:00")},
                     {QStringLiteral("PBBC_XiaBanKaiShi"), QStringLiteral("16:30")},
                     {QStringLiteral("PBBC_XiaBanJieShu"), QStringLiteral("20:00")}});
        for (int id : {5, 6, 7})
            f.db.insert(QStringLiteral("RS_DangAn"),
                        {{QStringLiteral("DA_ID"), id},
                         {QStringLiteral("DA_XingMing"), QStringLiteral("员工%1").arg(id)},
                         {QStringLiteral("DA_YuanGongBianHao"), QStringLiteral("E%1").arg(id)},
                         {QStringLiteral("DA_BuMenBianHao"), QStringLiteral("01")},
                         {QStringLiteral("DA_PaiBanFangAnID"), QStringLiteral("1")},
                         {QStringLiteral("DA_MoRenBanCi"), QStringLiteral("白班")}});
    }
    const QString killPoint =
        QString::fromLatin1(c.killPoint) + (c.realClockIn ? QStringLiteral(":real") : QString());

    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedChannels);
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
            insert.SetCommandText(QStringLiteral(
                "Insert Into RS_KaoQinMingXi  (DA_ID,KQMX_Time)  Values  (:DA_ID,:KQMX_Time) "));
            insert.Parameters().ParamByName(QStringLiteral("DA_ID")).SetAsString(id);
            insert.Parameters().ParamByName(QStringLiteral("KQMX_Time")).SetAsDateTime(time);
            insert.Execute();
            return terminal::TClockInResult::Processed;
        };
    start();
    ASSERT_TRUE(waitCycles(1));
    if (!c.journalUsable) {
        // The file comes back: what the device still holds is cleared then.
        ASSERT_TRUE(QDir(blocker).removeRecursively());
        timerTick(kFirstTick + 60001);
        ASSERT_TRUE(waitCycles(2));
    }

    int lost = 0;
    int duplicated = 0;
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
    if (c.realClockIn) {
        // Each employee arrived once, on one schedule row.
        EXPECT_EQ(f.db.scalar(QStringLiteral("Select Count(*) From RS_KaoQinPaiBan Where "
                                             "YGPB_KaoQingZhuangTai='04'"))
                      .toInt(),
                  3);
        EXPECT_EQ(f.db.scalar(QStringLiteral("Select Count(*) From RS_KaoQinPaiBan")).toInt(), 3);
    }
    EXPECT_EQ(sim.command(QStringLiteral("count")), QStringLiteral("ok count 0"));
    EXPECT_EQ(terminal::TKQJournal(blocker).PendingCount(), 0);
}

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
