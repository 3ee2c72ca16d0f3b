#pragma once
// The journal a SQLite file is written with. On a local file system: the write-ahead log
// with synchronous=FULL, one sync per commit. Where the file lies on a network file
// system, whose locks the log's shared memory cannot rely on: the rollback journal.

#include <QString>

namespace platform::dbdetail {

// Whether a statfs f_type names a network (or otherwise remote) file system.
bool IsNetworkFileSystemType(unsigned long type);

// Whether the folder of path lies on a network file system (false when it cannot be told).
bool OnNetworkFileSystem(const QString& path);

// Whether the setting ("auto", "wal" or "delete") puts the file at path in the write-ahead log.
bool WantsWal(const QString& path, const QString& setting);

// The log file's size a copied log shrinks back to (journal_size_limit): above what the log
// grows to between two copies (1000 pages of 4 KiB at most, see checkpoint.h), so that a
// commit writes into space the file has and its sync need not also record a new length;
// what a log that grew past it holds is given back.
constexpr int kLogSizeLimit = 5 * 1024 * 1024;

// Sets the journal of an open SQLite connection for the file at path as the setting asks
// ("auto", "wal" or "delete"; see DbSettings) and says in the log, once per file and mode,
// which one is in use. A file that another connection holds keeps its journal. In the
// write-ahead log, the log files stay when the connection closes (it never removes files at
// the path that may be another file's by then; the last one to close empties the log), and
// the log shrinks back to kLogSizeLimit once copied. Returns the journal mode SQLite reports.
QString ChooseJournal(void* sqliteHandle, const QString& path, const QString& setting);

} // namespace platform::dbdetail
