/*
 * Tests the readers of Sysconf.ini and of the ZR_SYSPARA table. ReadSysconf fills a TSysset from
 * the file and returns the TCP port. ReadStationSettings builds a StationSettings value from the
 * Station section against a base folder, and ApplyStationSettings then puts that value into the
 * process-wide layer settings and into a TSysset. LoadSysParams reads the parameter rows from the
 * SyssetFixture database into the fixture's TSysset. Each test writes its file in GBK into a
 * temporary directory.
 */
#include "core/sysconf.h"
#include "core/sysset.h"
#include "startup_support.h"
#include "support/sysset_fixture.h"
#include "support/temp_dir.h"

#include "platform/errors.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using startuptest::writeGbkFile;
using testsupport::SyssetFixture;

namespace {

// Holds what ReadSysconf gives: the returned TCP port plus six TSysset fields, so that one table
// comparison covers every key.
struct SysconfResult {
    int32_t tcpPort;
    int32_t udpPort;
    QString cipher;
    QString readerPort;
    int16_t fineSlipCopies;
    int16_t ticketCopies;
    QString serverIp;
};

bool operator==(const SysconfResult& a, const SysconfResult& b) {
    return a.tcpPort == b.tcpPort && a.udpPort == b.udpPort && a.cipher == b.cipher &&
           a.readerPort == b.readerPort && a.fineSlipCopies == b.fineSlipCopies &&
           a.ticketCopies == b.ticketCopies && a.serverIp == b.serverIp;
}

// gtest calls PrintTo to show both sides of a failed EXPECT_EQ. QString fields are converted to
// std::string for the stream.
void PrintTo(const SysconfResult& r, std::ostream* os) {
    *os << "{tcp " << r.tcpPort << ", udp " << r.udpPort << ", cipher '" << r.cipher.toStdString()
        << "', reader '" << r.readerPort.toStdString() << "', copies " << r.fineSlipCopies << "/"
        << r.ticketCopies << ", server '" << r.serverIp.toStdString() << "'}";
}

// Reads the file (nullopt: no file at all) into a fresh data module.
SysconfResult readSysconf(const std::optional<QString>& content) {
    // The directory lives only for this call. With no content nothing is written, so the reader
    // gets a path that does not exist.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Sysconf.ini"));
    if (content)
        writeGbkFile(path, *content);
    core::TSysset s;
    // The TCP port comes back as the return value, not as a field of s.
    const int32_t tcp = core::ReadSysconf(platform::TIniFile(path), s);
    return {
        tcp,       s.UdpPort, s.DbPasswordCipher, s.ReaderComPort, s.FineSlipCopies, s.TicketCopies,
        s.ServerIP};
}

} // namespace

TEST(ReadSysconf, KeysWithTheirDefaultsAndConversions) {
    struct Case {
        const char* name;
        std::optional<QString> content;
        SysconfResult expected;
    };
    // Values taken when a key is absent: TCP 34567, UDP 23456, reader port "1", both copy counts
    // 1, and an empty cipher and server.
    const SysconfResult defaults{34567, 23456, QString(), QStringLiteral("1"), 1, 1, QString()};
    // Worked hex case: 0x3039 is 12345. The count 65538 kept to 16 bits is 65538 − 65536 = 2.
    // $5BA0 is 23456, which equals the default. Section and key names match in any letter case,
    // blanks around values are cut, and quotes are removed. An unusable count becomes 1.
    const Case cases[] = {
        {"missing file", std::nullopt, defaults},
        {"empty file", QString(), defaults},
        {"every key",
         QStringLiteral("[ZR]\nTCPPORT=4000\n[Server]\nUDPPORT=5000\n数据库登录密码_SA=ABCDEF\n"
                        "主控IP=192.168.1.20\n[考勤]\n读卡器串口号=3\n罚款单打印次数=2\n"
                        "台票打印次数=4\n"),
         {4000, 5000, QStringLiteral("ABCDEF"), QStringLiteral("3"), 2, 4,
          QStringLiteral("192.168.1.20")}},
        {"hex ports and counts, 16-bit counts",
         QStringLiteral("[ZR]\nTCPPORT=0x3039\n[Server]\nUDPPORT=$5BA0\n[考勤]\n"
                        "罚款单打印次数=0x2\n台票打印次数=65538\n"),
         {12345, 23456, QString(), QStringLiteral("1"), 2, 2, QString()}},
        {"unusable counts are 1", QStringLiteral("[考勤]\n罚款单打印次数=abc\n台票打印次数=\n"),
         defaults},
        {"other letter case, quotes and blanks",
         QStringLiteral("[zr]\ntcpport = 4001 \n[SERVER]\nudpport='5001'\n主控ip=\"myserver\"\n"
                        "[考勤]\n读卡器串口号= 2 \n"),
         {4001, 5001, QString(), QStringLiteral("2"), 1, 1, QStringLiteral("myserver")}},
        {"server address empty", QStringLiteral("[Server]\n主控IP=\n"), defaults},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE labels any failure with the case name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readSysconf(c.content), c.expected);
    }
}

// Unlike the copy counts, ports have no fallback: a bad or empty TCPPORT throws EConvertError
// before UDPPORT is read, so a fresh TSysset keeps UdpPort 0. A bad UDPPORT likewise throws before
// the server address is read.
TEST(ReadSysconf, PortsAreStrictAndStopTheReading) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Sysconf.ini"));
    for (const QString& content : {QStringLiteral("[ZR]\nTCPPORT=abc\n[Server]\nUDPPORT=1\n"),
                                   QStringLiteral("[ZR]\nTCPPORT=\n[Server]\nUDPPORT=1\n")}) {
        writeGbkFile(path, content);
        core::TSysset s;
        EXPECT_THROW(core::ReadSysconf(platform::TIniFile(path), s), platform::EConvertError);
        EXPECT_EQ(s.UdpPort, 0); // never read
    }
    writeGbkFile(path, QStringLiteral("[Server]\nUDPPORT=abc\n主控IP=1.2.3.4\n"));
    core::TSysset s;
    EXPECT_THROW(core::ReadSysconf(platform::TIniFile(path), s), platform::EConvertError);
    EXPECT_TRUE(s.ServerIP.isEmpty());
}

namespace {

// Keeps the process-wide layer settings of the test binary as they were.
struct LayerSettingsGuard {
    // The guard copies the db and report settings when built and writes them back in its
    // destructor, so ApplyStationSettings cannot leak into later tests even when a check fails.
    platform::DbSettings db = platform::GetDbSettings();
    platform::ReportSettings report = platform::GetReportSettings();
    ~LayerSettingsGuard() {
        platform::SetDbSettings(db);
        platform::SetReportSettings(report);
    }
};

} // namespace

// With no file present, ReadStationSettings returns the defaults. The busy timeout and the ODBC
// template are compared with a default-constructed DbSettings rather than with literals.
TEST(StationSettings, DefaultsRunOnThisMachine) {
    QTemporaryDir dir;
    const platform::TIniFile ini(dir.filePath(QStringLiteral("Sysconf.ini"))); // no file
    const core::StationSettings s = core::ReadStationSettings(ini, QStringLiteral("/opt/station/"));
    const platform::DbSettings db;
    EXPECT_EQ(s.db.backend, QStringLiteral("sqlite"));
    EXPECT_EQ(s.db.sqliteFolder, QStringLiteral("/opt/station"));
    EXPECT_EQ(s.db.sqliteBusyTimeoutMs, db.sqliteBusyTimeoutMs);
    EXPECT_EQ(s.db.odbcConnectTemplate, db.odbcConnectTemplate);
    EXPECT_EQ(s.db.odbcDefaultPort, 1433);
    EXPECT_EQ(s.db.odbcLoginTimeoutSec, 5);
    EXPECT_EQ(s.db.odbcDialect, QStringLiteral("mssql"));
    EXPECT_EQ(s.db.odbcEncryption, QStringLiteral("request"));
    // Only the presence of the {port} placeholder in the default template is checked.
    EXPECT_TRUE(s.db.odbcConnectTemplate.contains(QStringLiteral("{port}")));
    EXPECT_TRUE(s.report.printer.isEmpty());
    EXPECT_TRUE(s.report.pdfFolder.isEmpty());
    EXPECT_EQ(s.broadcastAddress, QStringLiteral("255.255.255.255"));
    EXPECT_EQ(s.aesKeyText, QStringLiteral("F3D0C7"));
    EXPECT_EQ(s.tcpConnectTimeoutMs, 10000);
    EXPECT_TRUE(s.setPcClock);
    EXPECT_EQ(s.repeatSwipeSeconds, 60);
}

// The lower-case [station] section still matches. Backend, dialect and encryption are lower-cased.
// Relative DbFolder and OdbcCaFile are joined to the base (/opt/station/ + data). The absolute
// ReportPdfFolder is kept as written. OdbcConnect takes everything after the first '=', which
// gives DSN=venue.
TEST(StationSettings, EveryKeyReadAndPutInForce) {
    LayerSettingsGuard guard;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Sysconf.ini"));
    writeGbkFile(path, QStringLiteral("[station]\nDbBackend=ODBC\nDbFolder=data\n"
                                      "DbBusyTimeoutMs=250\nOdbcConnect=DSN=venue\n"
                                      "OdbcDefaultPort=1500\nOdbcLoginTimeoutSec=9\n"
                                      "OdbcDialect=SQLite\nOdbcEncryption=Require\n"
                                      "OdbcCaFile=certs/venue.pem\n"
                                      "ReportPrinter=Slips\n"
                                      "ReportPdfFolder=/var/slips\nBroadcastAddress=127.0.0.1\n"
                                      "AesKeyText=K3y\nTcpConnectTimeoutMs=2500\nSetPcClock=0\n"
                                      "RepeatSwipeSeconds=15\n"));
    const core::StationSettings s =
        core::ReadStationSettings(platform::TIniFile(path), QStringLiteral("/opt/station/"));
    EXPECT_EQ(s.db.backend, QStringLiteral("odbc"));
    EXPECT_EQ(s.db.sqliteFolder, QStringLiteral("/opt/station/data"));
    EXPECT_EQ(s.db.sqliteBusyTimeoutMs, 250);
    EXPECT_EQ(s.db.odbcConnectTemplate, QStringLiteral("DSN=venue"));
    EXPECT_EQ(s.db.odbcDefaultPort, 1500);
    EXPECT_EQ(s.db.odbcLoginTimeoutSec, 9);
    EXPECT_EQ(s.db.odbcDialect, QStringLiteral("sqlite"));
    EXPECT_EQ(s.db.odbcEncryption, QStringLiteral("require"));
    EXPECT_EQ(s.db.odbcCaFile, QStringLiteral("/opt/station/certs/venue.pem"));
    // An empty problem means no setting stops start-up. The text is printed to help diagnose a
    // failure.
    EXPECT_TRUE(s.problem.isEmpty()) << s.problem.toStdString();
    EXPECT_EQ(s.report.printer, QStringLiteral("Slips"));
    EXPECT_EQ(s.report.pdfFolder, QStringLiteral("/var/slips"));
    EXPECT_EQ(s.broadcastAddress, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(s.aesKeyText, QStringLiteral("K3y"));
    EXPECT_EQ(s.tcpConnectTimeoutMs, 2500);
    EXPECT_FALSE(s.setPcClock);
    EXPECT_EQ(s.repeatSwipeSeconds, 15);

    // Db and report settings go into the process-wide layer. The rest goes into sysset, including
    // the connect timeout on its tcpMyClient.
    core::TSysset sysset;
    core::ApplyStationSettings(s, sysset);
    EXPECT_EQ(platform::GetDbSettings().backend, QStringLiteral("odbc"));
    EXPECT_EQ(platform::GetDbSettings().sqliteFolder, QStringLiteral("/opt/station/data"));
    EXPECT_EQ(platform::GetReportSettings().pdfFolder, QStringLiteral("/var/slips"));
    EXPECT_EQ(sysset.BroadcastAddress, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(sysset.AesKeyText, QStringLiteral("K3y"));
    EXPECT_FALSE(sysset.SetPcClock);
    EXPECT_EQ(sysset.tcpMyClient->ConnectTimeoutMs, 2500);
    EXPECT_EQ(sysset.RepeatSwipeSeconds, 15);
}

// A non-number, a negative port, empty text, a flag other than 0 or 1, and negative seconds each
// keep the default, for example a 5000 ms busy timeout and port 1433. The base here has no
// trailing slash.
TEST(StationSettings, UnusableValuesKeepTheirDefaults) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Sysconf.ini"));
    writeGbkFile(path, QStringLiteral("[Station]\nDbBusyTimeoutMs=soon\nOdbcDefaultPort=-3\n"
                                      "TcpConnectTimeoutMs=\nBroadcastAddress=\nAesKeyText=\n"
                                      "SetPcClock=maybe\nRepeatSwipeSeconds=-1\n"));
    const core::StationSettings s =
        core::ReadStationSettings(platform::TIniFile(path), QStringLiteral("/opt/station"));
    EXPECT_EQ(s.db.sqliteBusyTimeoutMs, 5000);
    EXPECT_EQ(s.db.odbcDefaultPort, 1433);
    EXPECT_EQ(s.tcpConnectTimeoutMs, 10000);
    EXPECT_EQ(s.broadcastAddress, QStringLiteral("255.255.255.255"));
    EXPECT_EQ(s.aesKeyText, QStringLiteral("F3D0C7"));
    EXPECT_TRUE(s.setPcClock);
    EXPECT_EQ(s.repeatSwipeSeconds, 60);
}

// Encryption never falls back: a value that is neither request nor require is a problem
// that stops start-up, and the weaker request is never taken in its place silently.
TEST(StationSettings, EncryptionIsRequestRequireOrAProblem) {
    // line is appended to the section. taken is the encryption expected when problem is false.
    struct Case {
        const char* line;
        const char* taken;
        bool problem;
    };
    // A missing or empty key gives request, and letter case is ignored. The near miss "required"
    // is a problem like "off".
    const Case cases[] = {
        {"", "request", false},
        {"OdbcEncryption=\n", "request", false},
        {"OdbcEncryption=REQUIRE\n", "require", false},
        {"OdbcEncryption=request\n", "request", false},
        {"OdbcEncryption=required\n", "", true},
        {"OdbcEncryption=off\n", "", true},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Sysconf.ini"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        writeGbkFile(path, QStringLiteral("[Station]\n") + QString::fromLatin1(c.line));
        const core::StationSettings s =
            core::ReadStationSettings(platform::TIniFile(path), QStringLiteral("/opt/station"));
        EXPECT_EQ(!s.problem.isEmpty(), c.problem) << s.problem.toStdString();
        if (!c.problem) {
            EXPECT_EQ(s.db.odbcEncryption, QString::fromLatin1(c.taken));
        }
        // No case writes OdbcCaFile, so it stays empty whether or not there is a problem.
        EXPECT_TRUE(s.db.odbcCaFile.isEmpty());
    }
}

namespace {

// Adds one ZR_SYSPARA row per call, in call order; the tests on later rows and on read order
// depend on that order.
void param(SyssetFixture& f, const QString& name, const QVariant& value) {
    f.db.insert(QStringLiteral("ZR_SYSPARA"),
                {{QStringLiteral("SP_Name"), name}, {QStringLiteral("SP_Value"), value}});
}

} // namespace

// 70000 is kept whole. The 16-bit reader model gets 65539 − 65536 = 3. 0x1E gives 30 days. 257
// sets the flag from its low byte, 1. Texts are kept exactly, including blanks and a carriage
// return. The version and unrelated rows touch none of these fields.
TEST(LoadSysParams, EveryParameterIntoItsField) {
    SyssetFixture f;
    param(f, QStringLiteral("员工卡类型"), QStringLiteral("70000"));
    param(f, QStringLiteral("M1读卡器型号"), QStringLiteral("65539")); // low 16 bits: 3
    param(f, QStringLiteral("员工考勤接口"), QStringLiteral("2"));
    param(f, QStringLiteral("生日提前提醒的天数"), QStringLiteral("-1"));
    param(f, QStringLiteral("暂住证提前提醒天数"), QStringLiteral("0x1E"));
    param(f, QStringLiteral("考勤用公安指纹接口"), QStringLiteral("257"));
    param(f, QStringLiteral("公安指纹接口服务器名"), QStringLiteral(" bio-server "));
    param(f, QStringLiteral("公安指纹接口数据库名"), QStringLiteral("BioGate"));
    param(f, QStringLiteral("公安指纹接口数据库登录密码"), QStringLiteral("pw\rbiouser"));
    param(f, QStringLiteral("模特台票运营模式"), QStringLiteral("1"));
    param(f, QStringLiteral("公关充值后是否打印台票"), QStringLiteral("1"));
    param(f, QStringLiteral("收银系统版本号"), QStringLiteral("not read here"));
    param(f, QStringLiteral("Unrelated"), QStringLiteral("x"));

    core::LoadSysParams();
    const core::TSysset& s = *f.sysset;
    EXPECT_EQ(s.EmpCardType, 70000);
    EXPECT_EQ(s.M1ReaderModel, 3);
    EXPECT_EQ(s.AttendInterface, 2);
    EXPECT_EQ(s.BirthdayRemindDays, -1);
    EXPECT_EQ(s.PermitRemindDays, 30);
    EXPECT_TRUE(s.UsePoliceFingerprint);
    EXPECT_EQ(s.PoliceFpServer, QStringLiteral(" bio-server ")); // text as stored
    EXPECT_EQ(s.PoliceFpDbName, QStringLiteral("BioGate"));
    EXPECT_EQ(s.PoliceFpDbPassword, QStringLiteral("pw\rbiouser"));
    EXPECT_EQ(s.ModelTicketMode, 1);
    EXPECT_TRUE(s.PrintTicketAfterTopUp);
}

// Fields with no row keep their preset values, as EmpCardType keeps 7. Names are trimmed, so the
// tab-padded name matches, but a different letter case does not, and M1ReaderModel is expected
// back at 0. Flags 256 and 512 have low byte 0, so they read false.
TEST(LoadSysParams, NamesTrimmedButExactFlagsByLowByteNullPassword) {
    SyssetFixture f;
    f.sysset->EmpCardType = 7; // not reset by the load
    f.sysset->M1ReaderModel = 5;
    f.sysset->UsePoliceFingerprint = true;
    f.sysset->PrintTicketAfterTopUp = true;
    f.sysset->ModelTicketMode = 4;
    param(f, QStringLiteral("\t员工考勤接口  "), QStringLiteral("1"));
    param(f, QStringLiteral("m1读卡器型号"), QStringLiteral("2")); // lower-case m: no match
    param(f, QStringLiteral("考勤用公安指纹接口"), QStringLiteral("256"));
    param(f, QStringLiteral("公关充值后是否打印台票"), QStringLiteral("512"));
    param(f, QStringLiteral("公安指纹接口数据库登录密码"), QStringLiteral("null"));
    param(f, QStringLiteral("模特台票运营模式"), QStringLiteral("1"));
    param(f, QStringLiteral("模特台票运营模式"), QStringLiteral("0")); // the later row wins

    core::LoadSysParams();
    const core::TSysset& s = *f.sysset;
    EXPECT_EQ(s.EmpCardType, 7);
    EXPECT_EQ(s.AttendInterface, 1);
    EXPECT_EQ(s.M1ReaderModel, 0);
    EXPECT_FALSE(s.UsePoliceFingerprint);
    EXPECT_FALSE(s.PrintTicketAfterTopUp);
    EXPECT_TRUE(s.PoliceFpDbPassword.isEmpty());
    EXPECT_EQ(s.ModelTicketMode, 0);
}

// Only the whole word null, in any letter case, clears the password. " null" with its blank, and
// "nul", are kept as stored.
TEST(LoadSysParams, PasswordNullInAnyCaseOnly) {
    for (const QString& stored : {QStringLiteral("NULL"), QStringLiteral("NuLl"),
                                  QStringLiteral(" null"), QStringLiteral("nul")}) {
        SyssetFixture f;
        param(f, QStringLiteral("公安指纹接口数据库登录密码"), stored);
        core::LoadSysParams();
        const bool isNull = stored.compare(QStringLiteral("null"), Qt::CaseInsensitive) == 0;
        EXPECT_EQ(f.sysset->PoliceFpDbPassword, isNull ? QString() : stored)
            << stored.toStdString();
    }
}

// Empty text, a null value, 1.5 and abc each throw EConvertError. Rows are read in order, so the
// earlier row has already set AttendInterface to 2, while the later ModelTicketMode row is never
// reached and stays 0.
TEST(LoadSysParams, IntegerThatIsNoWholeNumberRaisesAfterEarlierRows) {
    const QVariant bad[] = {QStringLiteral(""), QVariant(QMetaType::fromType<QString>()),
                            QStringLiteral("1.5"), QStringLiteral("abc")};
    for (const QVariant& value : bad) {
        SyssetFixture f;
        param(f, QStringLiteral("员工考勤接口"), QStringLiteral("2"));
        param(f, QStringLiteral("员工卡类型"), value);
        param(f, QStringLiteral("模特台票运营模式"), QStringLiteral("3"));
        EXPECT_THROW(core::LoadSysParams(), platform::EConvertError);
        EXPECT_EQ(f.sysset->AttendInterface, 2);
        EXPECT_EQ(f.sysset->ModelTicketMode, 0);
    }
}

// Without the table the query itself fails, and this surfaces as EOleException rather than a
// conversion error.
TEST(LoadSysParams, QueryThatCannotRunRaises) {
    SyssetFixture f;
    f.db.exec(QStringLiteral("DROP TABLE ZR_SYSPARA"));
    EXPECT_THROW(core::LoadSysParams(), platform::EOleException);
}
