/*
 * Chooses the journal a SQLite file is written with. WantsWal decides from the setting, and falls
 * back to the file system type of the file's folder as statfs reports it. ChooseJournal asks
 * SQLite for that mode and sets synchronous=FULL. Where the log is really in use, it keeps the log
 * files when the connection closes and caps their size. ChooseJournal returns and logs the mode
 * SQLite reports, not the one asked for. It logs once per path and mode, for all connections of
 * the process together.
 */
#include "platform/db/journal.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sqlite3.h>

#include <mutex>
#include <sys/vfs.h>

namespace platform::dbdetail {

namespace {

// Returns the first column of the statement's first row in lower case. The result is empty when
// preparing or stepping fails or no row comes back. Finalize runs either way, and it accepts a
// null statement.
QString pragma(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    QString out;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    return out.toLower();
}

} // namespace

bool IsNetworkFileSystemType(unsigned long type) {
    switch (type) {
    case 0x6969:     // NFS
    case 0x517B:     // SMB
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x73757245: // Coda
    case 0x5346414F: // AFS
    case 0x6B414653: // kAFS
    case 0x01021997: // 9P
    case 0x65735546: // FUSE (sshfs and the like)
    case 0x00C36400: // Ceph
    case 0x0BD00BD0: // Lustre
    case 0x01161970: // GFS2
    case 0x7461636F: // OCFS2
    case 0x564C:     // NCP
        return true;
    default:
        return false;
    }
}

bool OnNetworkFileSystem(const QString& path) {
    struct statfs st {};
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::statfs(folder.constData(), &st) != 0)
        return false;
    return IsNetworkFileSystemType(static_cast<unsigned long>(st.f_type));
}

bool WantsWal(const QString& path, const QString& setting) {
    if (setting.compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0)
        return true;
    if (setting.compare(QLatin1String("delete"), Qt::CaseInsensitive) == 0)
        return false;
    // Any other setting, "auto" included, takes the log unless the folder is on a network file
    // system. A file system that cannot be told counts as local.
    return !OnNetworkFileSystem(path);
}

QString ChooseJournal(void* handle, const QString& path, const QString& setting) {
    auto* db = static_cast<sqlite3*>(handle);
    const bool network = OnNetworkFileSystem(path);
    const bool wal = WantsWal(path, setting);
    QString mode = pragma(db, wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    // FULL: in the log, a commit is durable once its one sync of the log is done.
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    if (mode.isEmpty()) // another connection held the file: it stays as it was
        mode = pragma(db, "PRAGMA journal_mode");
    if (mode == QLatin1String("wal")) {
        int persist = 1;
        // Reached only when SQLite reports the log in use, not merely asked for.
        sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        const QByteArray limit = "PRAGMA journal_size_limit=" + QByteArray::number(kLogSizeLimit);
        sqlite3_exec(db, limit.constData(), nullptr, nullptr, nullptr);
    }
    static std::mutex mutex;
    static QHash<QString, QString> said;
    std::lock_guard lock(mutex);
    // The map is shared by every connection of the process under the static mutex, so a path whose
    // reported mode changes is logged again.
    if (said.value(path) != mode) {
        said.insert(path, mode);
        qInfo("database %s: journal mode %s (%s file system)", qPrintable(path), qPrintable(mode),
              network ? "network" : "local");
    }
    return mode;
}

} // namespace platform::dbdetail
