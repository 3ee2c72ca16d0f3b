#pragma once
// The files of a SQLite database in the write-ahead log: the database file, its log
// (-wal) and the log's index (-shm). A connection holds all three open; SQLite finds the
// log files by the database's path, so a log file deleted or replaced under running
// stations, or a database file replaced under them, splits them from what is at the path.
// What the layer needs to tell and to avoid that: the files' identities, which other
// processes hold them (from their locks), and a lock of the stations' own for the moment
// one of them removes a log of its old file and opens anew.

#include <QSet>
#include <QString>

#include <mutex>

namespace platform::dbdetail {

// A file by device and inode; none when it does not exist.
struct FileId {
    quint64 dev = 0;
    quint64 ino = 0;
    bool exists() const { return ino != 0; }
    bool operator==(const FileId&) const = default;
};
FileId IdOf(const QString& path);
FileId IdOf(const QByteArray& nativePath);

QString WalPath(const QString& database);
QString ShmPath(const QString& database);

// Other processes (not this one) with a lock on the database file and on the log index:
// every connection in the write-ahead log holds a shared lock on the database file and on
// one byte of the index for as long as it is open. Read from /proc/locks, so that no file
// of the database is opened here: closing it would drop this process's own locks on it.
struct Holders {
    QSet<qint64> database;
    QSet<qint64> index;
};
Holders OtherHolders(const FileId& database, const FileId& index);

// Whether a connection may open the database at path now: no other process may be on a
// log index or log that is not the one at the path (it would share neither its locks nor
// its frames with the one opening). Empty when it may, else why not.
QString WhyNotOpenNow(const QString& path);

// Held by a station (process-wide, and against the other stations by a lock on the
// database's folder) while it removes the log files of an old database file and while it
// opens the database, so that no station removes a log another one has just made.
class FolderLock {
public:
    explicit FolderLock(const QString& database);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    // The outermost holder of the process locks the folder; inner ones only count.
    std::unique_lock<std::recursive_mutex> process_;
};

// Removes the file at path when it is still the one identified by id (under a FolderLock).
void RemoveIfStill(const QString& path, const FileId& id);

} // namespace platform::dbdetail
