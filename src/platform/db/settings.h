#pragma once
// Settings of the database layer: which backend a connection string opens and how.
// Start-up fills them from the configuration file; each field documents its default.

#include <QDateTime>
#include <QString>

#include <functional>

namespace platform {

struct DbSettings {
    // "sqlite": a database file per catalog; "odbc": SQL Server through unixODBC.
    QString backend = QStringLiteral("sqlite");
    // Folder of the SQLite files (catalog + ".db"); empty = the executable's folder.
    QString sqliteFolder;
    // How long a statement waits for another writer's lock on the SQLite file.
    int sqliteBusyTimeoutMs = 5000;
    // Journal of the SQLite file: "auto" = the write-ahead log (synchronous=FULL) where the
    // file lies on a local file system, the rollback journal on a network share; "wal" or
    // "delete" (the rollback journal) wherever it lies.
    QString sqliteJournal = QStringLiteral("auto");
    // In the write-ahead log: how old the last copy of the log into the database file may
    // grow while the log holds commits, before the next copy runs when the station is idle.
    // No key of Sysconf.ini sets it; tests shorten it.
    int sqliteLogCopyAfterMs = 30000;
    // ODBC connection text. {server}, {catalog}, {file}, {host} and {port} are replaced by
    // the checked values of the connection string ({server}: the data source as written,
    // {host} and {port} its parts; {file}: the SQLite file path, for a test that points
    // this backend at the SQLite ODBC driver). The layer appends login and password
    // itself. A FreeTDS text needs a fixed TDS_Version: with "auto" a server that accepts
    // and never answers holds the login far beyond its timeout, so "auto" is refused and
    // 7.1 (every SQL Server since 2000 speaks it) is added when none is named.
    QString odbcConnectTemplate =
        QStringLiteral("DRIVER={FreeTDS};SERVER={host};PORT={port};DATABASE={catalog};"
                       "TDS_Version=7.1;ClientCharset=UTF-8");
    // Encryption of a FreeTDS connection, added to the text unless it names one:
    // "request" (encrypted wherever the server can, in the clear where it cannot) or
    // "require" (no login without encryption).
    QString odbcEncryption = QStringLiteral("request");
    // With "require": the certificates the server's must chain to (a PEM file); empty =
    // the system's trusted certificates. The server's name is checked as well.
    QString odbcCaFile;
    // Port for {port} when the data source names none ("host,port").
    int odbcDefaultPort = 1433;
    // Seconds a login may take before it fails (a host that accepts and never answers).
    int odbcLoginTimeoutSec = 5;
    // Seconds an ODBC statement may run (waiting for a lock included) before it fails;
    // 0 = no limit.
    int odbcQueryTimeoutSec = 30;
    // SQL dialect of the ODBC data source: "mssql" or "sqlite".
    QString odbcDialect = QStringLiteral("mssql");
};

// Process-wide; a connection takes a copy when it connects.
void SetDbSettings(const DbSettings& settings);
DbSettings GetDbSettings();

// The clock behind the SQLite GetDate(): the server's local time. Empty = the real
// clock; a test may put its own source in place.
void SetServerClock(std::function<QDateTime()> source);
QDateTime ServerClockNow();

} // namespace platform
