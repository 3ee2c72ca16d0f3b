/*
 * Tests two parts of the platform layer. The first is TSynchronizer, which runs a function on the
 * thread of a context QObject for callers on other threads, blocks them until it has run and
 * brings exceptions back to them; Cancel or deleting the context releases a waiting caller with
 * EThreadStopped. The second is the device control TCZKEM, which loads its driver library from the
 * process-wide device settings. Each driver test sets those settings with DeviceSettingsScope
 * before it creates a control. It then drives the control against a device simulator on loopback,
 * which it steers through text commands.
 */
#include "platform/device/device.h"
#include "platform/thread/synccall.h"
#include "support/attdevice_sim.h"
#include "support/wait_until.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using testsupport::WaitUntil;

namespace {

// ---- Synchronised calls -------------------------------------------------------------------

TEST(SyncCall, RunsOnTheContextThreadAndCarriesErrorsBack) {
    // The context is created on the test's own thread, so calls through sync must run on
    // mainThread.
    QObject context;
    platform::TSynchronizer sync(&context);
    QThread* mainThread = QThread::currentThread();

    std::atomic<bool> ranOnMain{false};
    std::atomic<int> phase{0};
    uint32_t code = 0;
    QString message;
    // Each Call from the worker blocks until the main thread runs the queued function, so the
    // WaitUntil below must let those queued calls run or the worker never reaches phase 1.
    std::thread worker([&] {
        sync.Call([&] { ranOnMain = QThread::currentThread() == mainThread; });
        try {
            // The EOleException is thrown on the main thread and must reach the worker's catch
            // with its code and message unchanged.
            sync.Call([] {
                throw platform::EOleException(QStringLiteral("lost"),
                                              platform::EOleException::E_FAIL_CODE);
            });
        } catch (const platform::EOleException& e) {
            code = e.ErrorCode();
            message = e.message();
        }
        // phase is set only after code and message are written, and the join that follows lets the
        // main thread read them.
        phase = 1;
    });
    EXPECT_TRUE(WaitUntil([&] { return phase.load() == 1; }));
    worker.join();
    EXPECT_TRUE(ranOnMain);
    EXPECT_EQ(code, platform::EOleException::E_FAIL_CODE);
    EXPECT_EQ(message, QStringLiteral("lost"));
}

// Called on the context's own thread, Call runs the function directly, so ran is already true
// without event processing, and the exception comes straight out of Call.
TEST(SyncCall, OnTheContextThreadRunsAtOnce) {
    QObject context;
    platform::TSynchronizer sync(&context);
    bool ran = false;
    sync.Call([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_THROW(sync.Call([] { throw platform::EConvertError(QStringLiteral("x")); }),
                 platform::EConvertError);
}

// A worker waits for a call the main thread has not run; how the wait is ended.
enum class Release { Cancel, DeleteContext };

// Lets gtest print the parameter by name in test names and failure messages.
void PrintTo(Release r, std::ostream* os) {
    *os << (r == Release::Cancel ? "Cancel" : "DeleteContext");
}

class SyncCallRelease : public ::testing::TestWithParam<Release> {};

// The context is on the heap so that the DeleteContext case can destroy it while the worker waits.
TEST_P(SyncCallRelease, ReleasesTheWaitingWorkerAndTheCallNeverRuns) {
    auto* context = new QObject;
    platform::TSynchronizer sync(context);
    std::atomic<bool> ran{false};
    std::atomic<bool> calling{false};
    std::atomic<bool> stopped{false};
    std::thread worker([&] {
        calling = true;
        try {
            sync.Call([&] { ran = true; });
        } catch (const platform::EThreadStopped&) {
            stopped = true;
        }
    });
    // The main thread runs no events here, so the call stays queued.
    while (!calling)
        QThread::msleep(1);
    // calling is set before Call is entered, so the extra 30 ms gives the worker time to queue the
    // call and start waiting.
    QThread::msleep(30);
    if (GetParam() == Release::Cancel)
        sync.Cancel();
    else
        delete context;
    // join returns only because Cancel or the deletion released the blocked Call with
    // EThreadStopped.
    worker.join();
    EXPECT_TRUE(stopped);
    // Runs anything still queued; ran staying false shows that the released call was dropped, not
    // run late.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    if (GetParam() == Release::Cancel) {
        // After Cancel the synchronizer stays cancelled: even on the context thread, Call throws
        // and RunUnlessCancelled returns false without running.
        EXPECT_THROW(sync.Call([] {}), platform::EThreadStopped);
        EXPECT_FALSE(sync.RunUnlessCancelled([] {}));
        delete context;
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, SyncCallRelease,
                         ::testing::Values(Release::Cancel, Release::DeleteContext));

// ---- The driver library ---------------------------------------------------------------------

class DeviceSettingsScope {
public:
    // Saves the process-wide settings and installs ones that name only driver; the destructor puts
    // the saved ones back, also when a failed ASSERT ends the test early.
    explicit DeviceSettingsScope(const QString& driver) : previous_(platform::GetDeviceSettings()) {
        platform::DeviceSettings s;
        s.driverLibrary = driver;
        platform::SetDeviceSettings(s);
    }
    ~DeviceSettingsScope() { platform::SetDeviceSettings(previous_); }

private:
    platform::DeviceSettings previous_;
};

TEST(DeviceDriver, NoUsableDriverConnectsNothing) {
    // Empty path, a file that does not exist, and a library without the driver's functions: every
    // call must return false rather than throw.
    for (const QString& library : {QString(), QStringLiteral("/nonexistent/libnodriver.so"),
                                   QStringLiteral("libm.so.6") /* loads, but is no driver */}) {
        SCOPED_TRACE(library.toStdString());
        DeviceSettingsScope settings(library);
        platform::TCZKEM control;
        EXPECT_FALSE(control.ConnectNet(QStringLiteral("127.0.0.1"), 4370));
        int value = 7;
        EXPECT_FALSE(control.GetDeviceStatus(1, platform::kStatusAttendanceCount, value));
        EXPECT_FALSE(control.ReadAllAttendance(1));
    }
}

TEST(DeviceDriver, SettingsFromTheStationSection) {
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("Sysconf.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Station]\r\nDeviceDriver=drivers/libdev.so\r\nDeviceJournalFolder=/var/kq\r\n");
    f.close();
    // A relative DeviceDriver is joined to the given folder, "/opt/st" plus "drivers/libdev.so";
    // the absolute journal folder is kept as written.
    const platform::DeviceSettings s =
        platform::ReadDeviceSettings(platform::TIniFile(f.fileName()), QStringLiteral("/opt/st"));
    EXPECT_EQ(s.driverLibrary, QStringLiteral("/opt/st/drivers/libdev.so"));
    EXPECT_EQ(s.journalFolder, QStringLiteral("/var/kq"));
    const platform::DeviceSettings none = platform::ReadDeviceSettings(
        platform::TIniFile(dir.filePath(QStringLiteral("missing.ini"))), QStringLiteral("/opt"));
    EXPECT_TRUE(none.driverLibrary.isEmpty());
    EXPECT_TRUE(none.journalFolder.isEmpty());
}

// Listening on port 0 makes the system pick a free local port; nothing listens on it afterwards,
// so connecting there fails.
int freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort(); // closed again when s goes
}

TEST(DeviceDriver, TalksToADeviceOnLoopback) {
    testsupport::AttDeviceSim sim;
    ASSERT_GT(sim.port(), 0);
    DeviceSettingsScope settings(QStringLiteral(ATTDEV_DRIVER));

    platform::TCZKEM nobody;
    EXPECT_FALSE(nobody.ConnectNet(QStringLiteral("127.0.0.1"), freePort()));

    platform::TCZKEM control;
    ASSERT_TRUE(control.ConnectNet(QStringLiteral("127.0.0.1"), sim.port()));
    // sim.command sends one line to the simulator and returns its reply; each "add" stores a
    // record, and the reply gives the new count.
    EXPECT_EQ(sim.command(QStringLiteral("add 5 2024-03-05 08:01:02")),
              QStringLiteral("ok count 1"));
    EXPECT_EQ(sim.command(QStringLiteral("add 6 2024-03-05 17:30:59")),
              QStringLiteral("ok count 2"));

    EXPECT_TRUE(control.EnableDevice(1, false));
    int count = 0;
    EXPECT_TRUE(control.GetDeviceStatus(1, platform::kStatusAttendanceCount, count));
    EXPECT_EQ(count, 2);
    // ReadAllAttendance loads the records; FetchNextAttendance then returns them one per call in
    // the order added and returns false after the last.
    ASSERT_TRUE(control.ReadAllAttendance(1));
    QString enroll;
    int verify, state, y, m, d, h, n, s, wc;
    ASSERT_TRUE(control.FetchNextAttendance(1, enroll, verify, state, y, m, d, h, n, s, wc));
    EXPECT_EQ(enroll, QStringLiteral("5"));
    EXPECT_EQ(QList<int>({y, m, d, h, n, s}), QList<int>({2024, 3, 5, 8, 1, 2}));
    ASSERT_TRUE(control.FetchNextAttendance(1, enroll, verify, state, y, m, d, h, n, s, wc));
    EXPECT_EQ(enroll, QStringLiteral("6"));
    EXPECT_EQ(QList<int>({h, n, s}), QList<int>({17, 30, 59}));
    EXPECT_FALSE(control.FetchNextAttendance(1, enroll, verify, state, y, m, d, h, n, s, wc));
    EXPECT_TRUE(control.ClearAttendance(1));
    EXPECT_EQ(sim.command(QStringLiteral("count")), QStringLiteral("ok count 0"));

    // Real-time events arrive on the control's thread.
    QStringList events;
    // Registered before RegisterEvents so that no event arrives without a handler.
    control.SetOnAttTransactionEx([&](QObject* sender, const QString& enrollNo, int invalid, int,
                                      int, int, int, int, int, int, int, int) {
        EXPECT_EQ(sender, &control);
        EXPECT_EQ(QThread::currentThread(), control.thread());
        events.append(QStringLiteral("%1/%2").arg(enrollNo).arg(invalid));
    });
    EXPECT_TRUE(control.RegisterEvents(1, platform::kAllEvents));
    // The simulator pushes a real-time event with enroll number 77 and invalid flag 1, which the
    // handler records as "77/1".
    EXPECT_EQ(sim.command(QStringLiteral("event 77 1")), QStringLiteral("ok event 1"));
    EXPECT_TRUE(WaitUntil([&] { return !events.isEmpty(); }));
    EXPECT_EQ(events, QStringList{QStringLiteral("77/1")});

    // A refused registration and its code.
    EXPECT_EQ(sim.command(QStringLiteral("failregister -4")), QStringLiteral("ok"));
    EXPECT_FALSE(control.RegisterEvents(1, platform::kAllEvents));
    int code = 0;
    control.GetLastError(code);
    EXPECT_EQ(code, -4);

    // The device gone: the driver's failure is an error, not a "no".
    sim.kill();
    EXPECT_THROW(control.EnableDevice(1, true), platform::EDeviceError);
}

TEST(DeviceDriver, TheStandInRefusesAClearCutsAReadShortAndDropsOff) {
    testsupport::AttDeviceSim sim;
    ASSERT_GT(sim.port(), 0);
    DeviceSettingsScope settings(QStringLiteral(ATTDEV_DRIVER));
    for (const char* r :
         {"add 5 2024-03-05 08:01:02", "add 6 2024-03-05 08:03:00", "add 7 2024-03-05 08:05:00"})
        ASSERT_TRUE(sim.command(QString::fromLatin1(r)).startsWith(QStringLiteral("ok")));
    platform::TCZKEM control;
    ASSERT_TRUE(control.ConnectNet(QStringLiteral("127.0.0.1"), sim.port()));
    // Calls FetchNextAttendance until it returns false and collects the enroll numbers in order.
    auto fetchAll = [&] {
        QStringList enrolls;
        QString enroll;
        int verify, state, y, m, d, h, n, s, wc;
        while (control.FetchNextAttendance(1, enroll, verify, state, y, m, d, h, n, s, wc))
            enrolls.append(enroll);
        return enrolls;
    };

    // The simulator still reports 3 records but hands out only the first 2 on a read, until
    // "fullread".
    EXPECT_EQ(sim.command(QStringLiteral("shortread 2")), QStringLiteral("ok"));
    int count = 0;
    EXPECT_TRUE(control.GetDeviceStatus(1, platform::kStatusAttendanceCount, count));
    EXPECT_EQ(count, 3);
    ASSERT_TRUE(control.ReadAllAttendance(1));
    EXPECT_EQ(fetchAll(), QStringList({QStringLiteral("5"), QStringLiteral("6")}));
    EXPECT_EQ(sim.command(QStringLiteral("fullread")), QStringLiteral("ok"));
    ASSERT_TRUE(control.ReadAllAttendance(1));
    EXPECT_EQ(fetchAll().size(), 3);

    // A refused clear returns false and leaves all 3 records; "okclear" lets clears succeed again.
    EXPECT_EQ(sim.command(QStringLiteral("refuseclear")), QStringLiteral("ok"));
    EXPECT_FALSE(control.ClearAttendance(1));
    EXPECT_EQ(sim.command(QStringLiteral("count")), QStringLiteral("ok count 3"));
    EXPECT_EQ(sim.command(QStringLiteral("okclear")), QStringLiteral("ok"));

    // Off the network: the link breaks, no new one is taken; back on: it connects again.
    EXPECT_EQ(sim.command(QStringLiteral("offline")), QStringLiteral("ok"));
    // One open link is cut, and the simulator stays refusing new links until "online".
    EXPECT_EQ(sim.command(QStringLiteral("drop")), QStringLiteral("ok dropped 1"));
    EXPECT_THROW(control.EnableDevice(1, true), platform::EDeviceError);
    EXPECT_FALSE(control.ConnectNet(QStringLiteral("127.0.0.1"), sim.port()));
    EXPECT_EQ(sim.command(QStringLiteral("online")), QStringLiteral("ok"));
    ASSERT_TRUE(control.ConnectNet(QStringLiteral("127.0.0.1"), sim.port()));
    EXPECT_TRUE(control.ClearAttendance(1));
    EXPECT_EQ(sim.command(QStringLiteral("count")), QStringLiteral("ok count 0"));
}

// An empty result means the library can be used; otherwise the text says why: the missing
// DeviceDriver setting, the loader's own message, or the driver functions the library lacks.
TEST(DeviceDriver, ProblemNamesTheLoadersReason) {
    EXPECT_TRUE(platform::DriverLibraryProblem(QStringLiteral(ATTDEV_DRIVER)).isEmpty());
    EXPECT_TRUE(platform::DriverLibraryProblem(QString()).contains(QStringLiteral("DeviceDriver")));
    const QString missing = platform::DriverLibraryProblem(QStringLiteral("/nonexistent/libx.so"));
    EXPECT_TRUE(missing.contains(QStringLiteral("cannot open shared object file")))
        << missing.toStdString();
    const QString notDriver = platform::DriverLibraryProblem(QStringLiteral("libm.so.6"));
    EXPECT_TRUE(notDriver.contains(QStringLiteral("missing"))) << notDriver.toStdString();
}

} // namespace
