/*
 * Reads the station's configuration in three stages: ReadSysconf takes the start-up keys of
 * Sysconf.ini into Sysset, ReadStationSettings gathers the [Station] section into a
 * StationSettings value without putting anything in force, and ApplyStationSettings hands that
 * value to the database, report, serial and reader layers and to Sysset. Because reading is kept
 * apart from applying, a StationSettings can be read and checked (its problem text, the ports
 * through PortProblem) before any of it takes effect. LoadSysParams works on the open main
 * connection and fills Sysset's parameter fields from ZR_SYSPARA, one row at a time, matching each
 * row by its trimmed name.
 */
#include "core/sysconf.h"

#include "core/sysset.h"
#include "foundation/aes_key_default.h"
#include "platform/convert.h"
#include "platform/db/query.h"

#include <QDir>

#include <memory>

namespace core {

namespace {

// ---- Statements of this unit ----
// clang-format off

const QString kSysParams = QStringLiteral(R"(Select * from ZR_SYSPARA)");

// clang-format on

} // namespace

int32_t ReadSysconf(const platform::TIniFile& ini, TSysset& sysset) {
    const QString server = QStringLiteral("Server");
    const QString attend = QStringLiteral("考勤");
    const int32_t tcpPort = platform::StrToInt(
        ini.ReadString(QStringLiteral("ZR"), QStringLiteral("TCPPORT"), QStringLiteral("34567")));
    sysset.UdpPort = platform::StrToInt(
        ini.ReadString(server, QStringLiteral("UDPPORT"), QStringLiteral("23456")));
    sysset.DbPasswordCipher =
        ini.ReadString(server, QStringLiteral("数据库登录密码_SA"), QString());
    sysset.ReaderComPort =
        ini.ReadString(attend, QStringLiteral("读卡器串口号"), QStringLiteral("1"));
    sysset.FineSlipCopies =
        platform::LowInt16(ini.ReadInteger(attend, QStringLiteral("罚款单打印次数"), 1));
    sysset.TicketCopies =
        platform::LowInt16(ini.ReadInteger(attend, QStringLiteral("台票打印次数"), 1));
    sysset.ServerIP = ini.ReadString(server, QStringLiteral("主控IP"), QString());
    return tcpPort;
}

namespace {

// An empty value comes back unchanged, so callers can tell an unset folder from a set one.
// Otherwise a relative value is resolved against programFolder and cleaned: with programFolder
// C:/zr, the value pdf/../out gives C:/zr/out. An absolute value keeps its own path.
QString folderSetting(const platform::TIniFile& ini, const QString& key,
                      const QString& programFolder) {
    const QString value = ini.ReadString(kStationSection, key, QString());
    if (value.isEmpty())
        return value;
    return QDir::cleanPath(QDir(programFolder).absoluteFilePath(value));
}

} // namespace

StationSettings ReadStationSettings(const platform::TIniFile& ini, const QString& programFolder) {
    StationSettings s;
    const QString& sec = kStationSection;
    // A missing key and a key set to empty text both give def, because ReadString is given empty
    // text as its own default.
    auto text = [&](const char* key, const QString& def) {
        const QString value = ini.ReadString(sec, QString::fromLatin1(key), QString());
        return value.isEmpty() ? def : value;
    };
    // A negative number is replaced by def, so TcpConnectTimeoutMs=-1 keeps 10000. Zero passes,
    // and for RepeatSwipeSeconds zero means a repeat swipe is never ignored.
    auto number = [&](const char* key, int def) {
        const int value = ini.ReadInteger(sec, QString::fromLatin1(key), def);
        return value < 0 ? def : value;
    };

    // Each default passed in is the value s was built with, so the defaults are those of the
    // settings structs' initialisers.
    s.db.backend = text("DbBackend", s.db.backend).toLower();
    s.db.sqliteFolder = folderSetting(ini, QStringLiteral("DbFolder"), programFolder);
    // An unset DbFolder falls back to the cleaned program folder itself.
    if (s.db.sqliteFolder.isEmpty())
        s.db.sqliteFolder = QDir::cleanPath(programFolder);
    s.db.sqliteBusyTimeoutMs = number("DbBusyTimeoutMs", s.db.sqliteBusyTimeoutMs);
    // Any value other than auto, wal or delete leaves the default in place and does not set
    // problem. The comparison is made after lowering, so WAL is accepted.
    const QString journal = text("DbJournal", s.db.sqliteJournal).toLower();
    if (journal == QLatin1String("auto") || journal == QLatin1String("wal") ||
        journal == QLatin1String("delete"))
        s.db.sqliteJournal = journal;
    s.db.odbcConnectTemplate = text("OdbcConnect", s.db.odbcConnectTemplate);
    s.db.odbcDefaultPort = number("OdbcDefaultPort", s.db.odbcDefaultPort);
    s.db.odbcLoginTimeoutSec = number("OdbcLoginTimeoutSec", s.db.odbcLoginTimeoutSec);
    s.db.odbcQueryTimeoutSec = number("OdbcQueryTimeoutSec", s.db.odbcQueryTimeoutSec);
    s.db.odbcDialect = text("OdbcDialect", s.db.odbcDialect).toLower();
    // A mistyped value must not fall back to the weaker request: the login would then go
    // in the clear to a server that does not encrypt.
    const QString encryption = text("OdbcEncryption", s.db.odbcEncryption);
    // The comparison ignores case and the value is stored lowered, so REQUIRE becomes require. A
    // missing or empty key has already become the default through text.
    if (encryption.compare(QLatin1String("request"), Qt::CaseInsensitive) == 0 ||
        encryption.compare(QLatin1String("require"), Qt::CaseInsensitive) == 0)
        s.db.odbcEncryption = encryption.toLower();
    else
        s.problem = QStringLiteral("配置文件Sysconf.ini中[Station]的OdbcEncryption=%1不可用，"
                                   "只能是request或require，请检查该文件!")
                        .arg(encryption);
    s.db.odbcCaFile = folderSetting(ini, QStringLiteral("OdbcCaFile"), programFolder);

    s.report.printer = ini.ReadString(sec, QStringLiteral("ReportPrinter"), QString());
    s.report.pdfFolder = folderSetting(ini, QStringLiteral("ReportPdfFolder"), programFolder);

    s.broadcastAddress = text("BroadcastAddress", s.broadcastAddress);
    // An empty key text would be a key of zero bytes: keep the default instead.
    s.aesKeyText = text("AesKeyText", QString::fromLatin1(foundation::kDefaultAesKeyText));
    s.tcpConnectTimeoutMs = number("TcpConnectTimeoutMs", s.tcpConnectTimeoutMs);
    s.setPcClock = ini.ReadBool(sec, QStringLiteral("SetPcClock"), s.setPcClock);
    s.repeatSwipeSeconds = number("RepeatSwipeSeconds", s.repeatSwipeSeconds);
    // Serial and readers.
    s.serial = platform::ReadSerialSettings(ini, sec);
    s.m1Reader = platform::ReadM1ReaderSettings(ini, sec, programFolder);
    return s;
}

// The layers are set before Sysset's own fields. sysset.tcpMyClient must already exist, and
// TSysset's constructor creates it.
void ApplyStationSettings(const StationSettings& settings, TSysset& sysset) {
    platform::SetDbSettings(settings.db);
    platform::SetReportSettings(settings.report);
    platform::SetSerialSettings(settings.serial);
    platform::SetM1ReaderSettings(settings.m1Reader);
    sysset.BroadcastAddress = settings.broadcastAddress;
    sysset.AesKeyText = settings.aesKeyText;
    sysset.SetPcClock = settings.setPcClock;
    sysset.RepeatSwipeSeconds = settings.repeatSwipeSeconds;
    sysset.tcpMyClient->ConnectTimeoutMs = settings.tcpConnectTimeoutMs;
}

// Port 0 or 70000 gives the message with the key and the number filled in; 23456 gives empty text.
QString PortProblem(const QString& key, int32_t port) {
    if (port >= 1 && port <= 65535)
        return QString();
    return QStringLiteral("配置文件Sysconf.ini中的%1(%2)不是有效的端口号(1-65535)，请检查该文件!")
        .arg(key)
        .arg(port);
}

// Anything up to code 32 counts as a blank, NUL and every other control character included. For "
// abc\r", begin stops at 2 and end at 5, giving abc. Text made only of blanks gives empty text.
QString TrimControl(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

void LoadSysParams() {
    TSysset& s = *Sysset;
    // Only these five fields are reset before the rows are read, so a venue without their rows
    // gets 0 or false. The other parameter fields keep whatever they held before.
    s.M1ReaderModel = 0;
    s.AttendInterface = 0;
    s.ModelTicketMode = 0;
    s.UsePoliceFingerprint = false;
    s.PrintTicketAfterTopUp = false;

    // If Open or a conversion raises, the unique_ptr frees the query; the loop then ends at the
    // failing row.
    std::unique_ptr<platform::TADOQuery> query(new platform::TADOQuery());
    query->SetConnection(s.acDaZuz);
    query->SQL().Add(kSysParams);
    query->Open();
    while (!query->Eof()) {
        // Trimming lets a name stored with a trailing blank or line break still match. A row with
        // any other name is skipped.
        const QString name = TrimControl(query->FieldByName(QStringLiteral("SP_Name")).AsString());
        platform::TField& value = query->FieldByName(QStringLiteral("SP_Value"));
        // Integers are strict: empty text and NULL are errors, not 0.
        auto integer = [&value] { return platform::StrToInt(value.AsString()); };
        if (name == QStringLiteral("员工卡类型"))
            s.EmpCardType = integer();
        else if (name == QStringLiteral("M1读卡器型号"))
            s.M1ReaderModel = platform::LowInt16(integer());
        else if (name == QStringLiteral("员工考勤接口"))
            s.AttendInterface = platform::LowInt16(integer());
        else if (name == QStringLiteral("生日提前提醒的天数"))
            s.BirthdayRemindDays = platform::LowInt16(integer());
        else if (name == QStringLiteral("暂住证提前提醒天数"))
            s.PermitRemindDays = platform::LowInt16(integer());
        else if (name == QStringLiteral("考勤用公安指纹接口"))
            s.UsePoliceFingerprint = platform::LowUInt8(integer()) != 0;
        else if (name == QStringLiteral("公安指纹接口服务器名"))
            s.PoliceFpServer = value.AsString();
        else if (name == QStringLiteral("公安指纹接口数据库名"))
            s.PoliceFpDbName = value.AsString();
        else if (name == QStringLiteral("公安指纹接口数据库登录密码")) {
            const QString password = value.AsString();
            // The text NULL in any case, such as null, means no password and gives empty text.
            s.PoliceFpDbPassword = password.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0
                                       ? QString()
                                       : password;
        } else if (name == QStringLiteral("模特台票运营模式"))
            s.ModelTicketMode = platform::LowInt16(integer());
        else if (name == QStringLiteral("公关充值后是否打印台票"))
            s.PrintTicketAfterTopUp = platform::LowUInt8(integer()) != 0;
        query->Next();
    }
    query->Close();
}

} // namespace core
