#pragma once
// The station's configuration: Sysconf.ini beside the executable (what differs from PC to
// PC, and the settings of this machine's layers) and the system parameters in ZR_SYSPARA.
// docs/settings.md lists every key.

#include "platform/db/settings.h"
#include "platform/ini/inifile.h"
#include "platform/m1reader/library.h"
#include "platform/report/report.h"
#include "platform/serial/settings.h"

#include <QString>

#include <cstdint>

namespace core {

class TSysset;

inline const QString kSysconfFileName = QStringLiteral("Sysconf.ini");
// The section of the layer settings.
inline const QString kStationSection = QStringLiteral("Station");

// The seven keys of start-up, in their order. TCPPORT and UDPPORT must be whole numbers
// (EConvertError otherwise, and nothing after the failing key is read); the copy counts
// fall back to 1. Returns the TCP port, which start-up keeps for itself.
int32_t ReadSysconf(const platform::TIniFile& ini, TSysset& sysset);

// The settings of this machine's layers. Never raises: a missing or unusable value takes
// its default, but for the few whose fallback would be unsafe (OdbcEncryption), which say
// why in problem; start-up stops with that message.
struct StationSettings {
    platform::DbSettings db;
    platform::ReportSettings report;
    QString broadcastAddress = QStringLiteral("255.255.255.255");
    QString aesKeyText;
    int tcpConnectTimeoutMs = 10000;
    bool setPcClock = true;
    int repeatSwipeSeconds = 60;
    // Serial and readers: the device of each COM port, the USB reader libraries' folder.
    platform::SerialSettings serial;
    platform::M1ReaderSettings m1Reader;
    // Empty, or the message start-up stops with (in the station's words).
    QString problem;
};
// Relative folders are taken from programFolder; an empty database folder is programFolder.
StationSettings ReadStationSettings(const platform::TIniFile& ini, const QString& programFolder);
// Puts the settings in force: the database and report layers, and the data module's own.
void ApplyStationSettings(const StationSettings& settings, TSysset& sysset);

// Fills the parameter fields of Sysset from ZR_SYSPARA. A query that cannot run and an
// integer parameter that is no whole number raise; fields read before stay set.
void LoadSysParams();

// Empty when port is a usable TCP or UDP port (1 to 65535), else the message start-up
// stops with, naming the key of Sysconf.ini.
QString PortProblem(const QString& key, int32_t port);

// Blanks and control characters (code 32 or less) removed from both ends.
QString TrimControl(const QString& text);

} // namespace core
