// The main connection to SQL Server when the link drops in the middle of a statement:
// the guarded open writes SQLError.log and disconnects, and the main server's "202"
// connects it again. Against the TDS stand-in through QODBC, unixODBC and FreeTDS.

#include "support/recording_message_box.h"
#include "support/tds_standin.h"
#include "support/temp_dir.h"

#include "core/sysset.h"
#include "foundation/pubs.h"
#include "platform/db/db.h"
#include "platform/text/encoding.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>

using testsupport::TdsStandIn;

TEST(SqlServerLink, ADroppedLinkIsLoggedDisconnectedAndReconnectedByTwoOhTwo) {
    testsupport::ScopedWorkDir work;
    testsupport::RecordingMessageBox boxes;
    const platform::DbSettings previous = platform::GetDbSettings();
    testsupport::UseFreeTds();
    TdsStandIn server({"--drop-on", "Drop-Here"});
    ASSERT_TRUE(server.started());

    auto sysset = std::make_unique<core::TSysset>();
    core::Sysset = sysset.get();
    sysset->acDaZuz->SetConnectionString(
        foundation::GetConnectionString(server.server(), "DAZuz", "SQL", "Plain-pw1"));
    sysset->acDaZuz->SetConnected(true);

    platform::TADOQuery q;
    q.SetConnection(sysset->acDaZuz);
    q.SQL().Add("Select SP_Value From ZR_SYSPARA");
    q.SQL().Add("Where SP_Name='Drop-Here'");
    EXPECT_FALSE(foundation::OpenQuery(q));
    EXPECT_FALSE(sysset->acDaZuz->Connected());
    EXPECT_TRUE(boxes.shown.isEmpty());
    QFile log(work.file("SQLError.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), platform::ToGbk("Select SP_Value From ZR_SYSPARA\r\n"
                                             "Where SP_Name='Drop-Here'\r\n"));
    EXPECT_EQ(server.entries("dropped").size(), 1);

    sysset->udpMainUDPRead(QByteArrayLiteral("202"), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(sysset->acDaZuz->Connected());
    EXPECT_EQ(server.entries("login7").size(), 2);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("网络数据已恢复连接!"));

    sysset.reset();
    core::Sysset = nullptr;
    platform::SetDbSettings(previous);
}
