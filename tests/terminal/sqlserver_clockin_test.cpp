// A clock-in against SQL Server whose first statement about the employee fails: a dropped
// link or a deadlock victim. The record is not processed (so a device record stays in the
// journal for a later try), and nothing is shown in a box. Against the TDS stand-in through
// QODBC, unixODBC and FreeTDS.

#include "support/recording_message_box.h"
#include "support/tds_standin.h"
#include "support/temp_dir.h"

#include "core/sysset.h"
#include "foundation/pubs.h"
#include "platform/datetime.h"
#include "platform/db/db.h"
#include "terminal/rskaoqindaka.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>

using testsupport::TdsStandIn;

namespace {

// A station whose main database is the stand-in, answering the business date and failing
// the employee's statement as failOn says.
struct SqlServerStation {
    testsupport::ScopedWorkDir work;
    testsupport::RecordingMessageBox boxes;
    const platform::DbSettings previous = platform::GetDbSettings();
    std::unique_ptr<TdsStandIn> server;
    std::unique_ptr<core::TSysset> sysset;
    std::unique_ptr<terminal::TfrmRSKaoQinDaKa> window;

    SqlServerStation(const QString& failOption, const QString& failWhat) {
        testsupport::UseFreeTds();
        server = std::make_unique<TdsStandIn>(QStringList{
            "--answer", R"(FROM ZR_SYSPARA={"columns":["SP_Value"],"rows":[["2024-03-05"]]})",
            failOption, failWhat});
    }
    bool Start() {
        if (!server->started())
            return false;
        sysset = std::make_unique<core::TSysset>();
        core::Sysset = sysset.get();
        sysset->acDaZuz->SetConnectionString(
            foundation::GetConnectionString(server->server(), "DAZuz", "SQL", "Plain-pw1"));
        sysset->acDaZuz->SetConnected(true);
        sysset->AttendInterface = -1; // no reader and no device thread
        window = std::make_unique<terminal::TfrmRSKaoQinDaKa>();
        return true;
    }
    terminal::TClockInResult ClockInAt0801() {
        const platform::TDateTime at =
            platform::EncodeDate(2024, 3, 5) + platform::EncodeTime(8, 1, 0, 0);
        return window->ClockIn("5", at, terminal::TClockInSource::Device);
    }
    ~SqlServerStation() {
        window.reset();
        sysset.reset();
        core::Sysset = nullptr;
        platform::SetDbSettings(previous);
    }
};

} // namespace

// The link drops in the middle of the statement: SQLError.log holds it, the connection says
// it is lost, and the main server's "202" connects it again.
TEST(SqlServerClockIn, ALinkDroppedDuringTheEmployeeCheckKeepsTheRecord) {
    SqlServerStation station("--drop-on", "DA_RenShiZhuangTai");
    ASSERT_TRUE(station.Start());

    EXPECT_EQ(station.ClockInAt0801(), terminal::TClockInResult::NotProcessed);
    EXPECT_EQ(station.server->entries("dropped").size(), 1);
    EXPECT_FALSE(station.sysset->acDaZuz->Connected());
    QFile log(station.work.file("SQLError.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("DA_RenShiZhuangTai"));
    EXPECT_TRUE(station.boxes.shown.isEmpty());

    station.sysset->udpMainUDPRead(QByteArrayLiteral("202"), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(station.sysset->acDaZuz->Connected());
    EXPECT_EQ(station.server->entries("login7").size(), 2);
}

// Chosen as a deadlock victim (1205), or past SET LOCK_TIMEOUT (1222), on the employee's
// statement: the server undid the work, the link stays, and the record waits for a later try
// as it would for a statement time-out.
TEST(SqlServerClockIn, ADeadlockVictimOrALockTimeOutIsBusyAndTheLinkStays) {
    for (const char* native : {"1205", "1222"}) {
        SCOPED_TRACE(native);
        SqlServerStation station("--error-on", QStringLiteral("DA_RenShiZhuangTai=") + native);
        ASSERT_TRUE(station.Start());

        EXPECT_EQ(station.ClockInAt0801(), terminal::TClockInResult::NotProcessed);
        EXPECT_EQ(station.server->entries("error").size(), 1);
        EXPECT_EQ(station.window->ClockInFailure(), QStringLiteral("数据库正忙"));
        EXPECT_TRUE(station.sysset->acDaZuz->Connected());
        EXPECT_TRUE(station.boxes.shown.isEmpty());
    }
}
