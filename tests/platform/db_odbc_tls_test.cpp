// Encryption that is required also checks whom the login goes to: the server's certificate
// must chain to the certificates the station trusts (OdbcCaFile, or the system's) and name
// the server, or no login leaves the station. Against the TDS stand-in completing TLS with
// certificates made for the test.

#include "support/tds_standin.h"

#include "foundation/pubs.h"
#include "platform/db/db.h"
#include "platform/db/odbctrust.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace platform;
using testsupport::TdsStandIn;
using testsupport::TestCertificate;

namespace {

class VerifiedServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certs = new QTemporaryDir;
        venue = testsupport::MakeSelfSignedCertificate(certs->path(), QStringLiteral("venue"),
                                                       QStringLiteral("IP:127.0.0.1"));
        rogue = testsupport::MakeSelfSignedCertificate(certs->path(), QStringLiteral("rogue"),
                                                       QStringLiteral("IP:127.0.0.1"));
        // Trusted, but made for another server's name.
        elsewhere = testsupport::MakeSelfSignedCertificate(
            certs->path(), QStringLiteral("elsewhere"), QStringLiteral("DNS:db.elsewhere.test"));
    }
    static void TearDownTestSuite() { delete certs; }

    void SetUp() override {
        ASSERT_TRUE(venue.made && rogue.made && elsewhere.made);
        previous = GetDbSettings();
        testsupport::UseFreeTds();
    }
    void TearDown() override { SetDbSettings(previous); }

    static void use(const QString& encryption, const QString& caFile) {
        DbSettings s = GetDbSettings();
        s.odbcEncryption = encryption;
        s.odbcCaFile = caFile;
        SetDbSettings(s);
    }

    // Connects to a stand-in presenting cert; true when the login went through.
    static bool connectTo(const TdsStandIn& server) {
        TADOConnection c;
        c.SetConnectionString(
            foundation::GetConnectionString(server.server(), "DAZuz", "SQL", "Tds-Secret"));
        try {
            c.Open();
        } catch (const EOleException& e) {
            EXPECT_EQ(e.ErrorCode(), EOleException::E_FAIL_CODE);
            EXPECT_FALSE(e.message().contains(QStringLiteral("Tds-Secret")));
            return false;
        }
        // A statement goes through the encrypted link.
        TADOQuery q;
        q.SetConnection(&c);
        q.SQL().SetText(QStringLiteral("select 'test'"));
        q.Open();
        EXPECT_EQ(q.Fields(0).AsString(), QStringLiteral("test"));
        return true;
    }

    static QTemporaryDir* certs;
    static TestCertificate venue, rogue, elsewhere;
    DbSettings previous;
};

QTemporaryDir* VerifiedServer::certs = nullptr;
TestCertificate VerifiedServer::venue, VerifiedServer::rogue, VerifiedServer::elsewhere;

TEST_F(VerifiedServer, RequiredEncryptionLogsInOnlyToATrustedServerOfThatName) {
    struct Case {
        const char* label;
        const TestCertificate* presented;
        QString caFile;
        bool loginSent;
    };
    const Case cases[] = {
        {"the venue's own certificate, trusted by OdbcCaFile", &venue, venue.cert, true},
        {"a certificate nobody configured", &rogue, venue.cert, false},
        {"trusted, but for another name", &elsewhere, elsewhere.cert, false},
        {"self-signed against the system's certificates", &venue, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        use(QStringLiteral("require"), c.caFile);
        TdsStandIn server({QStringLiteral("--tls"), c.presented->cert, c.presented->key});
        ASSERT_TRUE(server.started());
        EXPECT_EQ(connectTo(server), c.loginSent);
        EXPECT_EQ(server.entries("tls-handshake").size(), 1);
        const QList<QJsonObject> logins = server.entries("login7");
        ASSERT_EQ(logins.size(), c.loginSent ? 1 : 0);
        if (c.loginSent) {
            EXPECT_EQ(logins[0].value("password").toString(), QStringLiteral("Tds-Secret"));
            EXPECT_EQ(server.entries("tls-done").size(), 1);
        }
    }
    // The station's own freetds.conf names the trusted certificates and never the login.
    QFile conf(dbdetail::StationFreeTdsConf());
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(conf.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("ca file = ") + venue.cert)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("ca file = system"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("check certificate hostname = yes")));
    EXPECT_FALSE(text.contains(QStringLiteral("Tds-Secret")));
    EXPECT_EQ(conf.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

TEST_F(VerifiedServer, RequestedEncryptionStaysAsItIs) {
    // Encrypted against eavesdroppers, whoever the server is: request checks no certificate.
    use(QStringLiteral("request"), venue.cert);
    TdsStandIn server({QStringLiteral("--tls"), rogue.cert, rogue.key});
    ASSERT_TRUE(server.started());
    EXPECT_TRUE(connectTo(server));
    EXPECT_EQ(server.entries("tls-done").size(), 1);
    EXPECT_EQ(server.entries("login7").size(), 1);
}

// Where the station cannot see to the check, nothing is sent: a certificate file it cannot
// read, a server named through a data source or a freetds.conf section of someone else's.
TEST_F(VerifiedServer, NoConnectionWhereTheCheckCannotBeMade) {
    TdsStandIn server({QStringLiteral("--tls"), venue.cert, venue.key});
    ASSERT_TRUE(server.started());
    use(QStringLiteral("require"), certs->filePath(QStringLiteral("missing.crt")));
    EXPECT_FALSE(connectTo(server));
    for (const QString& connect :
         {QStringLiteral("DSN=venue;Database={catalog}"),
          QStringLiteral("DRIVER={FreeTDS};Servername=venue;Database={catalog};TDS_Version=7.1")}) {
        SCOPED_TRACE(connect.toStdString());
        use(QStringLiteral("require"), venue.cert);
        DbSettings s = GetDbSettings();
        s.odbcConnectTemplate = connect;
        SetDbSettings(s);
        EXPECT_FALSE(connectTo(server));
    }
    EXPECT_TRUE(server.entries("prelogin").isEmpty());
}

} // namespace
