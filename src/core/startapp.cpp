/*
 * Brings the station up in a fixed order and stops at the first step that fails, after showing its
 * message. The steps are process-wide date formats, the program folder, the Sysconf settings and
 * their port checks, the UDP listener, server discovery, the TCP link, the database password, the
 * main database and its version, then local parameters, the clock and the fingerprint system.
 * Sysset must be set, and the factory registered, before StartApp runs. The window is built only
 * when every step passes, so a failed start leaves MainWindow() null and main never enters the
 * message loop.
 */
#include "core/startapp.h"

#include "core/sysconf.h"
#include "core/sysset.h"
#include "foundation/aes.h"
#include "foundation/pubs.h"
#include "platform/convert.h"
#include "platform/datetime.h"
#include "platform/errors.h"
#include "platform/ini/inifile.h"
#include "platform/system/system.h"
#include "platform/text/encoding.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

#include <exception>
#include <optional>

namespace core {

namespace {

// Called once, at the very end of a successful StartApp; an empty factory means no window at all.
MainWindowFactory g_factory;
// QPointer turns null if the window is destroyed elsewhere, so MainWindow() never hands out a
// dangling pointer.
QPointer<QWidget> g_mainWindow;
// Empty means the executable's own folder; SetProgramFolder overrides it.
QString g_programFolder;

// The message texts of start-up.
const QString kUdpPortTaken = QStringLiteral("Udp端口已被占用，请重新选择!");
const QString kUdpFailed = QStringLiteral("初始化UDP通讯协议失败!");
const QString kServerNotFound = QStringLiteral("连接主服务器失败,请检查主服务器程序是否开启。");
const QString kTcpPortTaken = QStringLiteral("TCP端口已被占用，请重新选择!");
const QString kServerRefused = QStringLiteral("连接主服务器失败,请检查主服务器程序是否开启.");
const QString kTcpFailed = QStringLiteral("初始化TCP通讯协议失败!");
const QString kBadPassword = QStringLiteral("SQL Server登录密码不对!");
const QString kDbUnreachable = QStringLiteral("连接网络数据库失败，有部分功能暂时不能使用!");
const QString kFingerprintUnreachable = QStringLiteral("连接全国娱乐行业指纹系统失败!");
const QString kSysconfTooLarge =
    QStringLiteral("配置文件Sysconf.ini大于1MB，不是本系统的配置文件，请检查该文件!");

// Versions carry two implied decimals, so 600 reads as 6.00.
constexpr int kRequiredDbVersion = 600;
// At most 41 waits of 150 ms, about 6.15 s, before discovery gives up.
constexpr int kDiscoveryRetries = 41;
constexpr int kDiscoveryWaitMs = 150;

// Strips every byte up to 32 (space, control characters and zero) from both ends. For example, "\0
// ab \0\0" becomes "ab", and an all-blank input becomes empty.
QByteArray trimBytes(const QByteArray& bytes) {
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && static_cast<uint8_t>(bytes.at(begin)) <= 32)
        ++begin;
    while (end > begin && static_cast<uint8_t>(bytes.at(end - 1)) <= 32)
        --end;
    return bytes.mid(begin, end - begin);
}

QString programFolder() {
    return g_programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : g_programFolder;
}

// The version with its two implied decimals: 599 -> "5.99", 5 -> "5.".
QString versionText(int version) {
    QString text = QString::number(version);
    text.insert(1, QLatin1Char('.'));
    return text;
}

// A port already bound and any other failure get different messages; either one returns false and
// stops start-up.
bool openUdpListener(TSysset& s) {
    try {
        s.udpMain->BroadcastEnabled = true;
        if (!s.udpMain->Active())
            s.udpMain->SetActive(true);
    } catch (const platform::EIdCouldNotBindSocket&) {
        foundation::ShowMsg(kUdpPortTaken);
        return false;
    } catch (const std::exception&) {
        foundation::ShowMsg(kUdpFailed);
        return false;
    }
    return true;
}

// Broadcasts until a "910" names the server; the notice arrives during the waits.
bool discoverServer(TSysset& s) {
    // A server address already known from the settings skips broadcasting entirely.
    if (!s.ServerIP.isEmpty())
        return true;
    s.SendUdpCommand(QStringLiteral("901"));
    s.SendUdpCommand(QStringLiteral("101"));
    for (int retry = 0; retry < kDiscoveryRetries && s.ServerIP.isEmpty(); ++retry) {
        // The "910" arrives during the wait and ends it at once.
        foundation::Delay(kDiscoveryWaitMs, [&s] { return !s.ServerIP.isEmpty(); });
        s.SendUdpCommand(QStringLiteral("901"));
    }
    if (!s.ServerIP.isEmpty())
        return true;
    foundation::ShowMsg(kServerNotFound);
    QCoreApplication::quit();
    return false;
}

bool connectTcp(TSysset& s, int32_t tcpPort) {
    s.tcpMyClient->Host = s.ServerIP;
    // Step 3 rejected ports outside 1 to 65535, so taking the low 16 bits changes nothing here.
    s.tcpMyClient->Port = platform::LowUInt16(tcpPort);
    try {
        s.tcpMyClient->Connect();
    } catch (const platform::EIdCouldNotBindSocket&) {
        foundation::ShowMsg(kTcpPortTaken);
        return false;
    } catch (const platform::EIdSocketError& e) {
        // Only a refused connection stops start-up; every other socket error falls through and
        // returns true.
        if (e.LastError() == platform::EIdSocketError::WSAECONNREFUSED) {
            foundation::ShowMsg(kServerRefused);
            return false;
        }
        // Time-out, unreachable, unknown host: the station works without the link.
    } catch (const std::exception&) {
        foundation::ShowMsg(kTcpFailed);
        return false;
    }
    return true;
}

bool decryptPassword(TSysset& s) {
    // Closes the connection first, so it reopens only under the connection string built from the
    // new password.
    if (s.acDaZuz->Connected())
        s.acDaZuz->SetConnected(false);
    try {
        // The stored text is hex; the key text is taken as GBK bytes and used as a 128-bit key.
        const QByteArray plain = foundation::AesDecryptHex(
            s.DbPasswordCipher, platform::ToGbk(s.AesKeyText), foundation::kAesKey128);
        // Trimming also drops the zero filler of the last block.
        s.DbPassword = platform::FromGbk(trimBytes(plain));
    } catch (const std::exception&) {
        foundation::ShowMsg(kBadPassword);
        return false;
    }
    return true;
}

// A failure here does not stop start-up: the connection stays closed and the version check still
// runs.
void connectMainDatabase(TSysset& s) {
    try {
        s.acDaZuz->SetConnectionString(foundation::GetConnectionString(
            s.ServerIP, QStringLiteral("DAZuz"), QStringLiteral("SQL"), s.DbPassword));
        s.acDaZuz->SetConnected(true);
    } catch (const std::exception&) {
        foundation::ShowMsg(kDbUnreachable);
        s.acDaZuz->SetConnected(false);
    }
}

bool checkDbVersion(TSysset& s) {
    const int version = s.GetDbVersion();
    if (version >= kRequiredDbVersion)
        return true;
    // QChar(13) breaks the message into three lines.
    foundation::ShowMsg(QStringLiteral("该Exe文件需(6.00)版本的数据库,") + QChar(13) +
                        QStringLiteral("当前数据库的版本为(") + versionText(version) +
                        QStringLiteral("),") + QChar(13) + QStringLiteral("请与供应商联系!"));
    return false;
}

void connectFingerprintSystem(TSysset& s) {
    if (!s.UsePoliceFingerprint)
        return;
    try {
        s.conBioGate->SetConnected(false);
        s.conBioGate->SetConnectionString(foundation::GetConnectionString(
            s.PoliceFpServer, s.PoliceFpDbName, QStringLiteral("SQL"), s.PoliceFpDbPassword));
        s.conBioGate->SetConnected(true);
    } catch (const std::exception&) {
        foundation::ShowMsg(kFingerprintUnreachable);
        s.conBioGate->SetConnected(false);
    }
}

} // namespace

void SetMainWindowFactory(MainWindowFactory factory) {
    g_factory = std::move(factory);
}

QWidget* MainWindow() {
    return g_mainWindow.data();
}

void SetProgramFolder(const QString& folder) {
    g_programFolder = folder;
}

// The server's time is fetched before the SetPcClock check, so a failing fetch raises even when
// the clock is not set.
void SyncLocalClock() {
    const platform::TDateTime t = GetServerDateTime();
    if (!Sysset->SetPcClock)
        return;
    int year, month, day, hour, minute, second, msec;
    platform::DecodeDateTime(t, year, month, day, hour, minute, second, msec);
    // The server's local time becomes the PC's local time; a refusal is not reported.
    platform::SetLocalTime(
        QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), Qt::LocalTime));
}

void StartApp() {
    TSysset& s = *Sysset;
    // Cleared first, so that a start-up that fails part-way never leaves a window from an earlier
    // run visible through MainWindow().
    g_mainWindow = nullptr;

    // 1. Date and time texts for the whole process, whatever the regional settings.
    platform::TFormatSettings& formats = platform::FormatSettings();
    formats.ShortDateFormat = QStringLiteral("yyyy-MM-dd");
    formats.DateSeparator = QLatin1Char('-');
    formats.LongTimeFormat = QStringLiteral("hh:mm");

    // 2.
    s.ExePath = QDir(programFolder()).absolutePath() + QLatin1Char('/');

    // 3. The layer settings go first: everything after them relies on them.
    int32_t tcpPort = 0;
    {
        // Held in an optional because opening raises EReadError for an oversized file; the file
        // lives only for this block.
        std::optional<platform::TIniFile> ini;
        try {
            ini.emplace(s.ExePath + kSysconfFileName);
        } catch (const platform::EReadError& e) {
            qWarning("%s", qPrintable(e.message()));
            foundation::ShowMsg(kSysconfTooLarge);
            return;
        }
        // The settings are checked before anything is applied, so a reported problem leaves Sysset
        // unchanged.
        const StationSettings settings = ReadStationSettings(*ini, s.ExePath);
        if (!settings.problem.isEmpty()) {
            foundation::ShowMsg(settings.problem);
            return;
        }
        ApplyStationSettings(settings, s);
        // ReadSysconf fills Sysset and returns the TCP port, which is checked just below together
        // with the UDP port.
        tcpPort = ReadSysconf(*ini, s);
    }
    // A port outside 1 to 65535 would be cut to 16 bits and reach some other port.
    for (const QString& problem : {PortProblem(QStringLiteral("TCPPORT"), tcpPort),
                                   PortProblem(QStringLiteral("UDPPORT"), s.UdpPort)})
        if (!problem.isEmpty()) {
            foundation::ShowMsg(problem);
            return;
        }

    // 4. to 9.
    if (!openUdpListener(s) || !discoverServer(s) || !connectTcp(s, tcpPort) || !decryptPassword(s))
        return;
    connectMainDatabase(s);
    if (!checkDbVersion(s))
        return;

    // 10. to 13.
    s.ComputerName = GetComputerNameStr();
    // Runs after the version check, so parameters are read only from a database of version 6.00 or
    // later.
    LoadSysParams();
    SyncLocalClock();
    connectFingerprintSystem(s);

    // 14.
    if (g_factory)
        g_mainWindow = g_factory();
}

} // namespace core
