/*
 * Tests TSysset's database and network helpers on a SyssetFixture, which provides an SQLite-backed
 * acDaZuz connection, a ZR_SYSPARA table and f.boxes, a record of the message boxes shown.
 * GetSysDate and GetDbVersion each read one parameter row, and GetServerDateTime reads the server
 * clock. SendUdpCommand sends through udpMain, and udpMainUDPRead handles incoming notices. The
 * socket tests use loopback sockets and poll with waitFor until datagrams arrive or state changes.
 */
#include "support/sysset_fixture.h"

#include "startup_support.h"

#include "core/statement.h"
#include "platform/datetime.h"
#include "platform/errors.h"
#include "platform/system/system.h"

#include <QFile>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

using startuptest::waitFor;
using testsupport::SyssetFixture;

TEST(GetSysDate, BusinessDateFromParametersOrThePcDate) {
    SyssetFixture f;
    // With no row, the result is today's PC date in the platform yyyy-mm-dd pattern.
    const QString today = platform::FormatDateTime(QStringLiteral("yyyy-mm-dd"), platform::Date());
    EXPECT_EQ(f.sysset->GetSysDate(), today); // no row

    // The stored text is taken without its blanks, and only in the one form every key and
    // literal of the day uses; anything else is refused as empty text.
    struct Case {
        QVariant stored;
        QString expected;
    };
    // Only a real date with a four-digit year, two-digit month and day, dashes and ASCII digits is
    // accepted: 2018-02-30 and full-width digits are refused. Blanks, tabs and CR LF around the
    // date are trimmed.
    const Case cases[] = {
        {QStringLiteral("2018-07-09"), QStringLiteral("2018-07-09")},
        {QStringLiteral("2018-07-09 "), QStringLiteral("2018-07-09")},
        {QStringLiteral(" \t2018-07-09\r\n"), QStringLiteral("2018-07-09")},
        {QString(), QString()},
        {QVariant(QMetaType::fromType<QString>()), QString()},
        {QStringLiteral("2018-7-9"), QString()},
        {QStringLiteral("2018/07/09"), QString()},
        {QStringLiteral("2018-07-09 00:00:00"), QString()},
        {QStringLiteral("2018-02-30"), QString()},
        {QStringLiteral("20180709"), QString()},
        {QStringLiteral("２０１８-07-09"), QString()},
    };
    // One row is inserted once, and each case then updates its value in place.
    f.db.insert(QStringLiteral("ZR_SYSPARA"),
                {{QStringLiteral("SP_Name"), QStringLiteral("系统日期")},
                 {QStringLiteral("SP_Value"), QString()}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        platform::TADOCommand update;
        update.SetConnection(&f.db.connection());
        // Each stored value, including the null variant, is bound through the :v parameter.
        core::SetCommand(
            update, QStringLiteral("Update ZR_SYSPARA Set SP_Value=:v Where SP_Name='系统日期'"),
            {{"v", c.stored}})
            .Execute();
        EXPECT_EQ(f.sysset->GetSysDate(), c.expected);
    }

    // A parameter that cannot be read is no business date, not the PC's.
    f.db.exec(QStringLiteral("Update ZR_SYSPARA Set SP_Value='2018-07-09'"));
    // A closed connection yields empty text, not the PC date. The call neither reopens the
    // connection nor shows a message box.
    f.sysset->acDaZuz->SetConnected(false);
    EXPECT_EQ(f.sysset->GetSysDate(), QString());
    EXPECT_FALSE(f.sysset->acDaZuz->Connected());
    EXPECT_TRUE(f.boxes.shown.isEmpty());
}

TEST(GetServerDateTime, ReadsTheServerClock) {
    SyssetFixture f;
    const platform::TDateTime before = platform::Now();
    const platform::TDateTime server = core::GetServerDateTime();
    // TDateTime counts in days, so 5 seconds is 5/86400 of a day.
    EXPECT_NEAR(server, before, 5.0 / 86400.0);
}

TEST(GetDbVersion, ParameterOrSixHundred) {
    struct Case {
        const char* name;
        QVariant value; // invalid: no row
        int expected;   // -1: raises a conversion error
    };
    // A missing row gives 600. "6.00", empty text and null throw EConvertError rather than falling
    // back.
    const Case cases[] = {
        {"no row", QVariant(), 600},         {"599", QStringLiteral("599"), 599},
        {"612", QStringLiteral("612"), 612}, {"not a number", QStringLiteral("6.00"), -1},
        {"empty", QStringLiteral(""), -1},   {"null", QVariant(QMetaType::fromType<QString>()), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyssetFixture f;
        if (c.value.isValid())
            f.db.insert(QStringLiteral("ZR_SYSPARA"),
                        {{QStringLiteral("SP_Name"), QStringLiteral("收银系统版本号")},
                         {QStringLiteral("SP_Value"), c.value}});
        if (c.expected < 0)
            EXPECT_THROW(f.sysset->GetDbVersion(), platform::EConvertError);
        else
            EXPECT_EQ(f.sysset->GetDbVersion(), c.expected);
    }
}

// GetDbVersion reopens a closed connection by itself. Once the database file is removed, that
// reopen fails with EOleException.
TEST(GetDbVersion, ClosedConnectionIsConnectedAndAMissingDatabaseRaises) {
    SyssetFixture f;
    f.sysset->acDaZuz->SetConnected(false);
    EXPECT_EQ(f.sysset->GetDbVersion(), 600);
    EXPECT_TRUE(f.sysset->acDaZuz->Connected());

    f.sysset->acDaZuz->SetConnected(false);
    QFile::remove(f.db.file());
    EXPECT_THROW(f.sysset->GetDbVersion(), platform::EOleException);
}

TEST(SendUdpCommand, OneDatagramWithExactlyTheBytesFromTheListenersSocket) {
    SyssetFixture f;
    EXPECT_EQ(f.sysset->BroadcastAddress, QStringLiteral("255.255.255.255")); // the default
    QUdpSocket peer;
    // Port 0 lets the system pick a free port. The broadcast address and UdpPort are then pointed
    // at this peer.
    ASSERT_TRUE(peer.bind(QHostAddress::LocalHost, 0));
    f.sysset->BroadcastAddress = QStringLiteral("127.0.0.1");
    f.sysset->UdpPort = peer.localPort();
    f.sysset->udpMain->BroadcastEnabled = true;
    f.sysset->udpMain->SetActive(true);

    f.sysset->SendUdpCommand(QStringLiteral("901"));
    f.sysset->SendUdpCommand(QStringLiteral("考勤"));
    QList<QNetworkDatagram> got;
    ASSERT_TRUE(waitFor([&] {
        while (peer.hasPendingDatagrams())
            got.append(peer.receiveDatagram());
        return got.size() >= 2;
    }));
    EXPECT_EQ(got[0].data(), QByteArrayLiteral("901"));
    // The sender port equals udpMain's bound port, so the datagram leaves from the listening
    // socket itself.
    EXPECT_EQ(got[0].senderPort(), f.sysset->udpMain->BoundPort());
    // Non-ASCII text is encoded as GBK before it is sent.
    EXPECT_EQ(got[1].data(), QByteArray("\xBF\xBC\xC7\xDA")); // GBK

    // A send that cannot go is the caller's error.
    f.sysset->BroadcastAddress = QStringLiteral("not an address");
    // An address that cannot be parsed makes SendUdpCommand throw EIdSocketError.
    EXPECT_THROW(f.sysset->SendUdpCommand(QStringLiteral("901")), platform::EIdSocketError);
}

// Only data whose first three bytes are 910 sets ServerIP to the sender's address. Shorter data, a
// leading blank or another code leaves it unchanged, and no box is shown either way.
TEST(ServerNotices, FirstThreeCharactersDecide) {
    struct Case {
        QByteArray data;
        bool namesServer;
    };
    const Case cases[] = {
        {"910", true}, {"9101", true}, {"910 anything", true}, {"91", false},
        {"", false},   {"901", false}, {" 910", false},        {"9 10", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.toStdString());
        SyssetFixture f;
        f.sysset->ServerIP = QStringLiteral("10.0.0.1");
        f.sysset->udpMainUDPRead(c.data, QStringLiteral("127.0.0.9"));
        EXPECT_EQ(f.sysset->ServerIP,
                  c.namesServer ? QStringLiteral("127.0.0.9") : QStringLiteral("10.0.0.1"));
        EXPECT_TRUE(f.boxes.shown.isEmpty());
    }
}

TEST(ServerNotices, NineTenFromAnyLoopbackHostOverTheRealSocket) {
    SyssetFixture f;
    f.sysset->udpMain->SetActive(true);
    const quint16 port = f.sysset->udpMain->BoundPort();
    for (const char* host : {"127.0.0.1", "127.0.0.2"}) {
        QUdpSocket server;
        ASSERT_TRUE(server.bind(QHostAddress(QString::fromLatin1(host)), 0));
        server.writeDatagram(QByteArrayLiteral("910"), QHostAddress::LocalHost, port);
        EXPECT_TRUE(waitFor([&] { return f.sysset->ServerIP == QString::fromLatin1(host); }))
            << host;
    }
}

// 202 acts only when acDaZuz is closed. Data that is too short, like "20", is ignored.
TEST(ServerNotices, TwoOhTwoReconnectsAClosedDatabaseOnly) {
    SyssetFixture f;
    const QString back = QStringLiteral("网络数据已恢复连接!");

    // Connected: nothing happens.
    f.sysset->udpMainUDPRead(QByteArrayLiteral("202"), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(f.boxes.shown.isEmpty());

    // "20" is no notice.
    f.sysset->acDaZuz->SetConnected(false);
    f.sysset->udpMainUDPRead(QByteArrayLiteral("20"), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(f.sysset->acDaZuz->Connected());

    // Still unreachable: no message, the connection stays closed.
    platform::DbSettings elsewhere = platform::GetDbSettings();
    QTemporaryDir empty;
    elsewhere.sqliteFolder = empty.path();
    platform::SetDbSettings(elsewhere);
    f.sysset->udpMainUDPRead(QByteArrayLiteral("202"), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(f.sysset->acDaZuz->Connected());
    EXPECT_TRUE(f.boxes.shown.isEmpty());

    // Reachable again: reconnected with the same connection string, and said so.
    platform::SetDbSettings(f.db.settings());
    const QString connectionString = f.sysset->acDaZuz->ConnectionString();
    f.sysset->udpMainUDPRead(QByteArrayLiteral("2021"), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(f.sysset->acDaZuz->Connected());
    EXPECT_EQ(f.sysset->acDaZuz->ConnectionString(), connectionString);
    ASSERT_EQ(f.boxes.shown.size(), 1);
    EXPECT_EQ(f.boxes.shown[0].text, back);
    EXPECT_EQ(f.boxes.shown[0].caption, QStringLiteral("系统提示"));
    EXPECT_EQ(f.boxes.shown[0].flags, platform::MB_ICONINFORMATION | platform::MB_OK);
}

// The same reconnect arrives through the real socket, and waitFor polls until the box appears.
TEST(ServerNotices, TwoOhTwoOverTheRealSocketShowsTheMessage) {
    SyssetFixture f;
    f.sysset->udpMain->SetActive(true);
    f.sysset->acDaZuz->SetConnected(false);
    QUdpSocket server;
    ASSERT_TRUE(server.bind(QHostAddress::LocalHost, 0));
    server.writeDatagram(QByteArrayLiteral("202"), QHostAddress::LocalHost,
                         f.sysset->udpMain->BoundPort());
    ASSERT_TRUE(waitFor([&] { return !f.boxes.shown.isEmpty(); }));
    EXPECT_EQ(f.boxes.shown[0].text, QStringLiteral("网络数据已恢复连接!"));
    EXPECT_TRUE(f.sysset->acDaZuz->Connected());
}
