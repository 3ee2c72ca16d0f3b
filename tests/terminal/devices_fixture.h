/*
 * Runs the device log thread against simulated devices. The constructor sets date and time
 * formats, names the station, hands the tick counter to the test and creates the simulated
 * devices; the destructor undoes this. addRow and addDevice put BioGateSet rows and their devices
 * in place. makeWindow builds the window and swaps DeviceClockIn for a recorder. start launches
 * the thread, after which waitCycles, timerTick, threadLog and the journal counts drive it and
 * read what it did.
 */
#pragma once
// The device log thread against simulated devices: a window offscreen whose clock-ins are
// recorded, the tick counter held by the test, the thread started by the test itself.

#include "platform/db/db.h"
#include "platform/device/simulated.h"
#include "platform/system/system.h"
#include "support/attdevice_sim.h"
#include "support/sysset_fixture.h"
#include "support/wait_until.h"
#include "terminal/day_shift_venue.h"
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

namespace devicestest {

using terminal::LogThread;
using testsupport::RunEventsFor;
using testsupport::SyssetFixture;
using testsupport::WaitUntil;

// Set as the station's ComputerName, and the default BGS_PcName of added rows, so those rows
// belong to this station.
const QString kPc = QStringLiteral("STATION1");
const QString kIp = QStringLiteral("127.0.0.1");
constexpr int kPort = 4370;
// The counter's value before any timerTick call moves it on.
constexpr uint32_t kFirstTick = 100000;

struct ClockInCall {
    QString id;
    platform::TDateTime time;
    // Defaulted equality lets a recorded clockIns vector be compared whole with EXPECT_EQ, for
    // example against ThreeRecords(), with operator<< printing each call as id@ISO time on
    // failure.
    bool operator==(const ClockInCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ClockInCall& c) {
    return os << c.id.toStdString() << "@"
              << platform::ToQDateTime(c.time).toString(Qt::ISODate).toStdString();
}

inline ClockInCall At(const QString& id, int y, int m, int d, int h, int n, int s) {
    return {id, platform::EncodeDate(y, m, d) + platform::EncodeTime(h, n, s, 0)};
}

inline QStringList Lines(std::initializer_list<const char*> lines) {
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
        // The source reads the atomic field, so a value stored by timerTick is what any later
        // reader gets.
        platform::SetTickSource([this] { return tick.load(); });
        platform::SetDeviceSettings({});
        sims.emplace();
    }
    ~Devices() override {
        // The window goes first, while the simulated devices and tick source it may use still
        // exist.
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

    // A venue where a record can be clocked in for real (day_shift_venue.h).
    void addDayShiftVenue() {
        platform::FormatSettings().DateSeparator = QLatin1Char('-');
        platform::FormatSettings().TimeSeparator = QLatin1Char(':');
        testsupport::AddDayShiftVenue(f.db);
    }
    void addDayShiftEmployee(int id, const testsupport::Row& more = {}) {
        testsupport::AddDayShiftEmployee(f.db, id, more);
    }

    void makeWindow() {
        // Devices only: no card reader, and the thread is started by the tests themselves.
        f.sysset->AttendInterface = 1;
        f.sysset->EmpCardType = 9;
        window = std::make_unique<terminal::TfrmRSKaoQinDaKa>();
        // Stopped so this timer never fires during a test.
        window->Timer1->stop();
        // Every clock-in is only recorded, then passed to onClockIn if set, and always answered as
        // Processed, so no attendance is booked.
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
        // Both conditions are needed: a cycle count alone can be reached before the thread has
        // finished that cycle and gone back to sleep.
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
        // Flushing first makes buffered lines reach memThread; blank lines are dropped and each
        // line's leading timestamp is stripped.
        window->FlushLogs();
        for (QString line : window->memThread->toPlainText().split(QLatin1Char('\n'))) {
            if (line.isEmpty())
                continue;
            out.append(line.remove(stamp));
        }
        return out;
    }
    QString journalFile() const { return f.workDir.file(terminal::kKQJournalFileName); }
    // Each count opens the journal file afresh, so it shows the file's state at the moment it is
    // asked.
    int pendingInJournal() const { return terminal::TKQJournal(journalFile()).PendingCount(); }
    int failedInJournal() const { return terminal::TKQJournal(journalFile()).FailedCount(); }

    SyssetFixture f;
    std::optional<platform::TSimulatedDevices> sims;
    std::atomic<uint32_t> tick{0};
    std::vector<ClockInCall> clockIns;
    std::function<void(const QString&)> onClockIn;
    std::unique_ptr<terminal::TfrmRSKaoQinDaKa> window;
};

// One cycle's log for the device at kIp with three new records: the read, the count, the clear,
// then one processed line per record.
inline const QStringList kThreeRecordsCycle =
    Lines({"读取127.0.0.1的考勤记录", "有3个新的考勤记录", "清楚考勤记录成功", "处理考勤记录成功",
           "处理考勤记录成功", "处理考勤记录成功"});

inline void addThreeRecords(platform::TSimulatedDevice& d) {
    d.AddRecord(QStringLiteral("5"), 2024, 3, 5, 8, 1, 2);
    d.AddRecord(QStringLiteral("6"), 2024, 3, 5, 8, 3, 0);
    d.AddRecord(QStringLiteral("5"), 2024, 3, 5, 17, 30, 59);
}

// The calls addThreeRecords should produce, in the same order and to the second.
inline std::vector<ClockInCall> ThreeRecords() {
    return {At(QStringLiteral("5"), 2024, 3, 5, 8, 1, 2),
            At(QStringLiteral("6"), 2024, 3, 5, 8, 3, 0),
            At(QStringLiteral("5"), 2024, 3, 5, 17, 30, 59)};
}

} // namespace devicestest
