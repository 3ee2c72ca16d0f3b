/*
 * Tells the database's files apart and finds which other processes hold them. IdOf names a file by
 * device and inode. OtherHolders matches the POSIX lines of /proc/locks against those identities.
 * WhyNotOpenNow turns a process that holds the database file or the index at the path, but not
 * both, into the reason not to open. FolderLock nests within the process on a recursive mutex and
 * a depth count, and only its outermost holder takes the flock on the database's folder.
 */
#include "platform/db/logfiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform::dbdetail {

namespace {

std::recursive_mutex g_folderMutex;
// Guarded by g_folderMutex: the nesting depth of FolderLocks in this process, and the folder
// descriptor of the outermost one.
int g_folderDepth = 0;
int g_folderFd = -1;

// How long a station waits for another one's folder lock: a station holds it for an
// open, so this is reached only when one hangs; it then goes on without.
constexpr int kFolderWaitMs = 5000;

} // namespace

FileId IdOf(const QString& path) {
    return IdOf(QFile::encodeName(path));
}

FileId IdOf(const QByteArray& nativePath) {
    struct stat st {};
    if (::stat(nativePath.constData(), &st) != 0)
        return {};
    return {static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
}

QString WalPath(const QString& database) {
    return database + QStringLiteral("-wal");
}

QString ShmPath(const QString& database) {
    return database + QStringLiteral("-shm");
}

Holders OtherHolders(const FileId& database, const FileId& index) {
    Holders out;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return out;
    // "1: POSIX  ADVISORY  READ 27651 fe:00:10953332 1073741826 1073742335"; a waiter's
    // line has "->" after the number.
    auto name = [](const FileId& id) {
        // Builds the field "major:minor:inode", with the device numbers in hex padded to two
        // digits and the inode in decimal, as in the sample line.
        return QByteArray::number(major(id.dev), 16).rightJustified(2, '0') + ':' +
               QByteArray::number(minor(id.dev), 16).rightJustified(2, '0') + ':' +
               QByteArray::number(id.ino);
    };
    const QByteArray db = database.exists() ? name(database) : QByteArray();
    const QByteArray shm = index.exists() ? name(index) : QByteArray();
    const qint64 self = ::getpid();
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // After simplified(), field 1 is the lock class, 4 the pid and 5 the file; waiter lines
        // and locks that are not POSIX are skipped.
        if (f.size() < 6 || f[1] == "->" || f[1] != "POSIX")
            continue;
        const qint64 pid = f[4].toLongLong();
        if (pid == self || pid <= 0)
            continue;
        if (!db.isEmpty() && f[5] == db)
            out.database.insert(pid);
        else if (!shm.isEmpty() && f[5] == shm)
            out.index.insert(pid);
    }
    return out;
}

QString WhyNotOpenNow(const QString& path) {
    const FileId database = IdOf(path);
    if (!database.exists())
        return QString(); // opening fails by itself
    const FileId index = IdOf(ShmPath(path));
    const Holders h = OtherHolders(database, index);
    // A process on the database file but not the index at the path is on some other index, so its
    // frames and locks are not shared.
    for (qint64 pid : h.database)
        if (!h.index.contains(pid))
            return QStringLiteral("process %1 holds the database on a log index that is no "
                                  "longer the one at its path")
                .arg(pid);
    for (qint64 pid : h.index)
        if (!h.database.contains(pid))
            return QStringLiteral("process %1 holds the log index at the path for another "
                                  "database file")
                .arg(pid);
    if (!h.index.isEmpty() && !IdOf(WalPath(path)).exists())
        return QStringLiteral("the log index is held while the log at its path is gone");
    return QString();
}

FolderLock::FolderLock(const QString& database) : process_(g_folderMutex) {
    // Inner holders only count; the process mutex is already held by process_'s initialiser, so
    // other threads wait there.
    if (g_folderDepth++ > 0)
        return;
    const QByteArray folder = QFile::encodeName(QFileInfo(database).absolutePath());
    g_folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_folderFd < 0)
        return;
    QElapsedTimer waited;
    waited.start();
    // Non-blocking tries every 2 ms. Any error but would-block or interruption, or passing
    // kFolderWaitMs, ends the wait; the descriptor stays open without the lock.
    while (::flock(g_folderFd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited.elapsed() > kFolderWaitMs) {
            qWarning("database folder %s: another station holds its lock; going on without",
                     folder.constData());
            break;
        }
        QThread::msleep(2);
    }
}

FolderLock::~FolderLock() {
    // Only the outermost holder closes the folder; process_ then unlocks the mutex.
    if (--g_folderDepth == 0 && g_folderFd >= 0) {
        ::close(g_folderFd); // drops the lock
        g_folderFd = -1;
    }
}

void RemoveIfStill(const QString& path, const FileId& id) {
    // A file replaced at the path since its identity was taken is left alone.
    if (id.exists() && IdOf(path) == id)
        ::unlink(QFile::encodeName(path).constData());
}

} // namespace platform::dbdetail
