// The ODBC road to SQL Server (QODBC, unixODBC, FreeTDS) on the wire: what a TDS server
// receives from the layer, and how the layer takes what it does, against the TDS stand-in
// on a loopback port of its own per test.

#include "support/tds_standin.h"

#include "foundation/pubs.h"
#include "platform/db/db.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

using namespace platform;
using testsupport::TdsStandIn;

namespace {

// Fixture that switches the layer to the FreeTDS driver for each test and restores the DbSettings
// it found afterwards, since changes made through setSetting apply to every connection made later.
class SqlServerWire : public ::testing::Test {
protected:
    void SetUp() override {
        previous = GetDbSettings();
        testsupport::UseFreeTds();
    }
    void TearDown() override { SetDbSettings(previous); }

    // Reads the current settings, lets the test change one field on a copy and stores the copy
    // back, so the other fields keep their values.
    void setSetting(const std::function<void(DbSettings&)>& change) {
        DbSettings s = GetDbSettings();
        change(s);
        SetDbSettings(s);
    }

    // A connection to the stand-in with a password text of GetConnectionString.
    std::unique_ptr<TADOConnection> connection(const TdsStandIn& server,
                                               const QString& passwordText = "Plain-pw1") {
        // Login prompting is turned off so Open works only from the connection string built below.
        auto c = std::make_unique<TADOConnection>();
        c->SetLoginPrompt(false);
        c->SetConnectionString(
            foundation::GetConnectionString(server.server(), "DAZuz", "SQL", passwordText));
        return c;
    }

    DbSettings previous;
};

// One case of the login test: the text given to GetConnectionString, and the login and password
// the server must receive from it.
struct Credentials {
    const char* label;
    QString passwordText; // as GetConnectionString takes it: password CR login
    QString login;
    QString password;
};

// gtest prints a parameter through PrintTo, so a failing case shows only its label.
void PrintTo(const Credentials& c, std::ostream* os) {
    *os << c.label;
}

class LoginBytes : public SqlServerWire, public ::testing::WithParamInterface<Credentials> {};

// Each case opens one connection and checks the single LOGIN7 entry the TdsStandIn server logged.
TEST_P(LoginBytes, ArriveExactlyAsGiven) {
    TdsStandIn server;
    ASSERT_TRUE(server.started());
    auto c = connection(server, GetParam().passwordText);
    c->Open();
    EXPECT_TRUE(c->Connected());
    const QList<QJsonObject> logins = server.entries("login7");
    ASSERT_EQ(logins.size(), 1);
    const QString password = GetParam().password;
    const QString login = GetParam().login;
    // Compared as UCS-2 bytes: a stray NUL or brace would show here.
    EXPECT_EQ(logins[0].value("password_hex").toString(),
              QString::fromLatin1(
                  QByteArray(reinterpret_cast<const char*>(password.utf16()), password.size() * 2)
                      .toHex()));
    // The login is compared the same way, as hex of its UTF-16 code units, so "station;user" and
    // 考勤 must arrive whole.
    EXPECT_EQ(
        logins[0].value("user_hex").toString(),
        QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(login.utf16()), login.size() * 2).toHex()));
    EXPECT_EQ(logins[0].value("database").toString(), "DAZuz");
}

// Separators, braces, surrounding blanks, Chinese and empty text must all arrive unchanged. A CR
// splits the text into password and login: "pw\rstation;user" gives password pw and login
// station;user. The last lambda names each case by its label.
INSTANTIATE_TEST_SUITE_P(
    Passwords, LoginBytes,
    ::testing::Values(Credentials{"plain", "Plain-pw1", "sa", "Plain-pw1"},
                      Credentials{"separator", "a;b", "sa", "a;b"},
                      Credentials{"braces", "a;b}c{d", "sa", "a;b}c{d"},
                      Credentials{"doubled_close", "x;}}y}", "sa", "x;}}y}"},
                      Credentials{"leading_brace", "{pw}", "sa", "{pw}"},
                      Credentials{"blanks", " pw ", "sa", " pw "},
                      Credentials{"close_only", "p}w=1", "sa", "p}w=1"},
                      Credentials{"chinese", "密码-中文口令", "sa", "密码-中文口令"},
                      Credentials{"own_login", "pw\rstation;user", "station;user", "pw"},
                      Credentials{"chinese_login", "pw\r考勤", "考勤", "pw"},
                      Credentials{"empty", "", "sa", ""}),
    [](const ::testing::TestParamInfo<Credentials>& info) { return info.param.label; });

TEST_F(SqlServerWire, AServerWithoutPortIsReachedOnTheDefaultPort) {
    TdsStandIn server;
    ASSERT_TRUE(server.started());
    setSetting([&](DbSettings& s) { s.odbcDefaultPort = server.port(); });
    TADOConnection c;
    c.SetConnectionString(foundation::GetConnectionString("127.0.0.1", "DAZuz", "SQL", "pw"));
    c.Open();
    EXPECT_EQ(server.entries("login7").size(), 1);
}

// Each text puts "};" into the password or, after the CR, into the login. Open must refuse it with
// E_FAIL_CODE before anything is sent, so no prelogin is logged, and the message must show neither
// the secret nor "};".
TEST_F(SqlServerWire, APasswordTheDriverCannotCarryIsRefusedUnseen) {
    TdsStandIn server;
    ASSERT_TRUE(server.started());
    for (const QString& password :
         {QString("Tds-Secret};x"), QString("Tds-Secret;};"), QString("Tds-Secret\rlog};in")}) {
        auto c = connection(server, password);
        try {
            c->Open();
            ADD_FAILURE() << "connected";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.ErrorCode(), EOleException::E_FAIL_CODE);
            EXPECT_FALSE(e.message().contains("Tds-Secret")) << e.message().toStdString();
            EXPECT_FALSE(e.message().contains("};"));
        }
        EXPECT_FALSE(c->Connected());
    }
    EXPECT_TRUE(server.entries("prelogin").isEmpty());
}

// The server refuses every login. Both attempts reach it, giving two LOGIN7 entries, so this
// refusal comes from the server, and its error text still must not carry the password.
TEST_F(SqlServerWire, ARefusedLoginNamesNoPassword) {
    TdsStandIn server({"--refuse-login"});
    ASSERT_TRUE(server.started());
    for (const QString& password : {QString("Tds-Secret;x}"), QString("Tds-Secret}y")}) {
        auto c = connection(server, password);
        try {
            c->Open();
            ADD_FAILURE() << "connected";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.ErrorCode(), EOleException::E_FAIL_CODE);
            EXPECT_FALSE(e.message().contains("Tds-Secret")) << e.message().toStdString();
        }
    }
    EXPECT_EQ(server.entries("login7").size(), 2);
}

// Opening the connection must send SET DATEFORMAT ymd, so date literals such as '2024-03-05' are
// read year first.
TEST_F(SqlServerWire, TheConnectionReadsDatesYearFirst) {
    TdsStandIn server;
    ASSERT_TRUE(server.started());
    auto c = connection(server);
    c->Open();
    EXPECT_TRUE(server.statements().contains("SET DATEFORMAT ymd"))
        << server.statements().join(" | ").toStdString();
}

// Execute is called without Open, so the connection opens itself for the first statement.
TEST_F(SqlServerWire, TextTravelsAsUnicode) {
    TdsStandIn server;
    ASSERT_TRUE(server.started());
    auto c = connection(server);
    // Literals: national where they hold Chinese, never inside names or comments.
    c->Execute("Update ZR_SYSPARA Set SP_Value='2024-03-05' Where SP_Name='系统日期' "
               "And [备注'x']='' /* '注释' */ And SP_Value like'%日%' And N'已标'=N'已标'");
    TADOCommand cmd;
    cmd.SetConnection(c.get());
    cmd.SetCommandText("Insert Into RS_DangAn (DA_ID,DA_XingMing,DA_CardID) Values "
                       "(:DA_ID,:DA_XingMing,:DA_CardID)");
    cmd.Parameters().ParamByName("DA_ID").SetValue(7);
    cmd.Parameters().ParamByName("DA_XingMing").SetValue(QString("张三𠀀"));
    cmd.Parameters().ParamByName("DA_CardID").SetValue(QString("0001"));
    cmd.Execute();

    // Only literals holding Chinese gain the N prefix. The ASCII date, the bracketed name, the
    // comment and literals already marked N stay as written, and like'%日%' gains a blank before
    // the N.
    const QStringList statements = server.statements();
    EXPECT_TRUE(statements.contains("Update ZR_SYSPARA Set SP_Value='2024-03-05' Where "
                                    "SP_Name=N'系统日期' And [备注'x']='' /* '注释' */ And "
                                    "SP_Value like N'%日%' And N'已标'=N'已标'"))
        << statements.join("\n").toStdString();

    // Text outside ASCII reaches the server as a national literal, never as a VARCHAR
    // parameter (QODBC binds every text parameter as VARCHAR on FreeTDS); other values stay
    // parameters.
    EXPECT_TRUE(statements.contains("Insert Into RS_DangAn (DA_ID,DA_XingMing,DA_CardID) "
                                    "Values (@P1,N'张三𠀀',@P2)"))
        << statements.join("\n").toStdString();
    // After the Chinese value is inlined, the remaining parameters are numbered @P1 and @P2: DA_ID
    // binds as INT and '0001' as VARCHAR(4), four characters.
    EXPECT_TRUE(statements.contains("@P1 INT,@P2 VARCHAR(4)"));
    // Apart from empty values and the ASCII "0001", no parameter in any RPC may be sent as
    // VARCHAR.
    for (const QJsonObject& rpc : server.entries("rpc"))
        for (const QJsonValue p : rpc.value("params").toArray())
            EXPECT_FALSE(p.toObject().value("type").toString().startsWith("VARCHAR") &&
                         !p.toObject().value("value").toString().isEmpty() &&
                         p.toObject().value("value").toString() != "0001")
                << QJsonDocument(p.toObject()).toJson().toStdString();
}

// The server is told to answer the RS_DangAn select with two rows. The second row has a NULL name,
// which must read back as NULL and not as empty text.
TEST_F(SqlServerWire, ASmallResultSetReadsBack) {
    TdsStandIn server(
        {"--answer",
         R"(FROM RS_DangAn={"columns":["DA_ID","DA_XingMing"],"rows":[[1,"张三"],[2,null]]})"});
    ASSERT_TRUE(server.started());
    auto c = connection(server);
    TADOQuery q;
    q.SetConnection(c.get());
    q.SQL().SetText("Select DA_ID,DA_XingMing FROM RS_DangAn Where DA_CardID='0001'");
    // The query is prepared before the connection opens, and foundation::OpenQuery must report
    // success.
    c->Open();
    ASSERT_TRUE(foundation::OpenQuery(q));
    ASSERT_EQ(q.RecordCount(), 2);
    EXPECT_EQ(q.FieldByName("DA_ID").AsInteger(), 1);
    EXPECT_EQ(q.FieldByName("DA_XingMing").AsString(), QString("张三"));
    q.Next();
    EXPECT_TRUE(q.FieldByName("DA_XingMing").IsNull());
}

// The server stalls on the statement holding "Wait-Here". With a 1-second query limit, Execute
// must throw DB_E_ABORTLIMITREACHED in under 30 s, with one stall logged, and the next statement
// must still run on the same connection.
TEST_F(SqlServerWire, AStatementPastItsTimeLimitFailsAsATimeout) {
    TdsStandIn server({"--stall-on", "Wait-Here"});
    ASSERT_TRUE(server.started());
    setSetting([](DbSettings& s) { s.odbcQueryTimeoutSec = 1; });
    auto c = connection(server);
    c->Open();
    QElapsedTimer timer;
    timer.start();
    try {
        c->Execute("Update ZR_SYSPARA Set SP_Value='Wait-Here'");
        ADD_FAILURE() << "no time-out";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.ErrorCode(), DB_E_ABORTLIMITREACHED) << e.message().toStdString();
    }
    EXPECT_LT(timer.elapsed(), 30000);
    EXPECT_EQ(server.entries("stalled").size(), 1);
    // The statement was cancelled; the link carries on.
    EXPECT_TRUE(c->Connected());
    c->Execute("Update ZR_SYSPARA Set SP_Value='after'");
    EXPECT_TRUE(server.statements().contains("Update ZR_SYSPARA Set SP_Value='after'"));
}

// The server drops the link on "Drop-Here". Both that Execute and a later parameter command fail
// with E_FAIL_CODE, and the log holds a single drop.
TEST_F(SqlServerWire, ALinkDroppedDuringAStatementIsAConnectionFailure) {
    TdsStandIn server({"--drop-on", "Drop-Here"});
    ASSERT_TRUE(server.started());
    auto c = connection(server);
    c->Open();
    try {
        c->Execute("Update ZR_SYSPARA Set SP_Value='Drop-Here'");
        ADD_FAILURE() << "no failure";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.ErrorCode(), EOleException::E_FAIL_CODE) << e.message().toStdString();
    }
    // A command on the dead link fails the same way, so a caller keeps what it was writing.
    TADOCommand cmd;
    cmd.SetConnection(c.get());
    cmd.SetCommandText("Insert Into RS_KaoQinMingXi (DA_ID,KQMX_Time) Values (:DA_ID,:T)");
    cmd.Parameters().ParamByName("DA_ID").SetValue(1);
    cmd.Parameters().ParamByName("T").SetValue(QString("2024-03-05 08:00"));
    try {
        cmd.Execute();
        ADD_FAILURE() << "no failure";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.ErrorCode(), EOleException::E_FAIL_CODE) << e.message().toStdString();
    }
    EXPECT_EQ(server.entries("dropped").size(), 1);
}

// Open and Edit succeed, and the drop comes on sp_columns, which only Post sends, to learn the
// table before writing the row back. Post must then fail with E_FAIL_CODE.
TEST_F(SqlServerWire, ALinkDroppedBeforeARowIsWrittenBackIsAConnectionFailure) {
    TdsStandIn server({"--answer",
                       R"(FROM RS_DangAn={"columns":["DA_ID","DA_XingMing"],"rows":[[1,"x"]]})",
                       "--drop-on", "sp_columns"});
    ASSERT_TRUE(server.started());
    auto c = connection(server);
    TADOQuery q;
    q.SetConnection(c.get());
    q.SQL().SetText("Select DA_ID,DA_XingMing FROM RS_DangAn Where DA_ID=1");
    q.Open();
    q.Edit();
    q.FieldByName("DA_XingMing").SetAsString("y");
    try {
        q.Post();
        ADD_FAILURE() << "posted";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.ErrorCode(), EOleException::E_FAIL_CODE) << e.message().toStdString();
    }
    EXPECT_EQ(server.entries("dropped").size(), 1);
}

// With encryption set to require, the prelogin asks for it (value 1). The server offers none, so
// Open fails with E_FAIL_CODE before any LOGIN7 is sent.
TEST_F(SqlServerWire, EncryptionRequiredNeverSendsTheLoginToAServerWithout) {
    TdsStandIn server;
    ASSERT_TRUE(server.started());
    setSetting([](DbSettings& s) { s.odbcEncryption = "require"; });
    auto c = connection(server, "Tds-Secret");
    try {
        c->Open();
        ADD_FAILURE() << "connected";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.ErrorCode(), EOleException::E_FAIL_CODE);
        EXPECT_FALSE(e.message().contains("Tds-Secret"));
    }
    const QList<QJsonObject> prelogins = server.entries("prelogin");
    ASSERT_EQ(prelogins.size(), 1);
    EXPECT_EQ(prelogins[0].value("encryption").toInt(), 1); // ENCRYPT_ON: required
    EXPECT_TRUE(server.entries("login7").isEmpty());
}

TEST_F(SqlServerWire, EncryptionIsAskedForAndTakenWhereOffered) {
    // By default encryption is asked for; a server that offers it gets a TLS handshake,
    // never a login in the clear.
    TdsStandIn offering({"--offer-encryption"});
    ASSERT_TRUE(offering.started());
    auto c = connection(offering, "Tds-Secret");
    EXPECT_THROW(c->Open(), EOleException); // the stand-in speaks no TLS
    const QList<QJsonObject> prelogins = offering.entries("prelogin");
    ASSERT_EQ(prelogins.size(), 1);
    EXPECT_EQ(prelogins[0].value("encryption").toInt(), 0); // ENCRYPT_OFF: offered, asked
    EXPECT_EQ(offering.entries("tls-handshake").size(), 1);
    EXPECT_TRUE(offering.entries("login7").isEmpty());
}

// The server accepts the TCP connection and never answers. With a 2 s login timeout, Open may
// throw no sooner than 1.5 s and must throw within 8 s.
TEST_F(SqlServerWire, ASilentServerFailsWithinTheLoginTimeout) {
    TdsStandIn server({"--silent"});
    ASSERT_TRUE(server.started());
    setSetting([](DbSettings& s) { s.odbcLoginTimeoutSec = 2; });
    auto c = connection(server, "Tds-Secret");
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(c->Open(), EOleException);
    const qint64 elapsed = timer.elapsed();
    // It waited for the time-out (not failing at once) and not much past it.
    EXPECT_GE(elapsed, 1500);
    EXPECT_LT(elapsed, 2000 + 6000);
    EXPECT_EQ(server.entries("accepted").size(), 1);
}

} // namespace
