// A clock-in against SQL Server whose link drops in the middle of its first statement about
// the employee: the record is not processed (so a device record stays in the journal for
// a later try), SQLError.log holds the statement, the connection says it is lost, and the
// main server's "202" connects it again. Against the TDS stand-in through QODBC, unixODBC
// and FreeTDS.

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

TEST(SqlServerClockIn, ALinkDroppedDuringTheEmployeeCheckKeepsTheRecord) {
    testsupport::ScopedWorkDir work;
    testsupport::RecordingMessageBox boxes;
    const platform::DbSettings previous = platform::GetDbSettings();
    testsupport::UseFreeTds();
    // The business date is answered; the employee's statement loses the link.
    TdsStandIn server({"--answer",
                       R"(FROM ZR_SYSPARA={"columns":["SP_Value"],"rows":[["2024-03-05"]]})",
                       "--drop-on", "DA_RenShiZhuangTai"});
    ASSERT_TRUE(server.started());

    auto sysset = std::make_unique<core::TSysset>();
    core::Sysset = sysset.get();
    sysset->acDaZuz->SetConnectionString(
        foundation::GetConnectionString(server.server(), "DAZuz", "SQL", "Plain-pw1"));
    sysset->acDaZuz->SetConnected(true);
    sysset->AttendInterface = -1; // no reader and no device thread
    auto window = std::make_unique<terminal::TfrmRSKaoQinDaKa>();

    const platform::TDateTime at =
        platform::EncodeDate(2024, 3, 5) + platform::EncodeTime(8, 1, 0, 0);
    EXPECT_EQ(window->ClockIn("5", at, terminal::TClockInSource::Device),
              terminal::TClockInResult::NotProcessed);
    EXPECT_EQ(server.entries("dropped").size(), 1);
    EXPECT_FALSE(sysset->acDaZuz->Connected());
    QFile log(work.file("SQLError.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("DA_RenShiZhuangTai"));
    EXPECT_TRUE(boxes.shown.isEmpty());

    sysset->udpMainUDPRead(QByteArrayLiteral("202"), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(sysset->acDaZuz->Connected());
    EXPECT_EQ(server.entries("login7").size(), 2);

    window.reset();
    sysset.reset();
    core::Sysset = nullptr;
    platform::SetDbSettings(previous);
}

// Chosen as a deadlock victim on the employee's statement: the server undid the work, the
// link stays, and the record waits for a later try as it would for a lock time-out.
TEST(SqlServerClockIn, ADeadlockVictimIsNotProcessedAndTheLinkStays) {
    testsupport::ScopedWorkDir work;
    testsupport::RecordingMessageBox boxes;
    const platform::DbSettings previous = platform::GetDbSettings();
    testsupport::UseFreeTds();
    TdsStandIn server({"--answer",
                       R"(FROM ZR_SYSPARA={"columns":["SP_Value"],"rows":[["2024-03-05"]]})",
                       "--error-on", "DA_RenShiZhuangTai=1205"});
    ASSERT_TRUE(server.started());

    auto sysset = std::make_unique<core::TSysset>();
    core::Sysset = sysset.get();
    sysset->acDaZuz->SetConnectionString(
        foundation::GetConnectionString(server.server(), "DAZuz", "SQL", "Plain-pw1"));
    sysset->acDaZuz->SetConnected(true);
    sysset->AttendInterface = -1; // no reader and no device thread
    auto window = std::make_unique<terminal::TfrmRSKaoQinDaKa>();

    const platform::TDateTime at =
        platform::EncodeDate(2024, 3, 5) + platform::EncodeTime(8, 1, 0, 0);
    EXPECT_EQ(window->ClockIn("5", at, terminal::TClockInSource::Device),
              terminal::TClockInResult::NotProcessed);
    EXPECT_EQ(server.entries("error").size(), 1);
    EXPECT_EQ(window->ClockInFailure(), QStringLiteral("数据库正忙"));
    EXPECT_TRUE(sysset->acDaZuz->Connected());
    EXPECT_TRUE(boxes.shown.isEmpty());

    window.reset();
    sysset.reset();
    core::Sysset = nullptr;
    platform::SetDbSettings(previous);
}
