#include "platform/db/connection.h"

#include "platform/db/connection_impl.h"
#include "platform/db/detail.h"
#include "platform/db/journal.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMultiHash>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>

#include <optional>

#include <sqlite3.h>

namespace platform {

namespace {

QAtomicInt g_connectionCounter;

// How long a connection waits for another one of this process busy on another thread.
constexpr int kReleaseWaitMs = 2000;

} // namespace

std::mutex TADOConnection::Impl::g_openMutex;
QMultiHash<QString, TADOConnection::Impl*> TADOConnection::Impl::g_open;

namespace dbdetail {

bool IsOdbc(const DbSettings& s) {
    return s.backend.compare(QLatin1String("odbc"), Qt::CaseInsensitive) == 0;
}

SqlDialect DialectOf(const DbSettings& s) {
    if (!IsOdbc(s))
        return SqlDialect::Sqlite;
    return s.odbcDialect.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0
               ? SqlDialect::Sqlite
               : SqlDialect::MsSql;
}

void* HandleOf(const QVariant& v) {
    if (!v.isValid() || v.metaType().sizeOf() != static_cast<qsizetype>(sizeof(void*)))
        return nullptr;
    const QByteArray name(v.typeName());
    if (!name.endsWith('*') && name != "SQLHANDLE")
        return nullptr;
    return *static_cast<void* const*>(v.constData());
}

void FailConnect(const QString& message) {
    throw EOleException(message, EOleException::E_FAIL_CODE);
}

} // namespace dbdetail

QString TADOConnection::Impl::messageOf(const QSqlError& e) const {
    QString text = e.databaseText().trimmed();
    if (text.isEmpty())
        text = e.driverText().trimmed();
    if (text.isEmpty())
        text = QStringLiteral("Unspecified error");
    return scrub(text);
}

void TADOConnection::Impl::ensureDriver(const QString& type) {
    if (db.isValid() && db.driverName() == type)
        return;
    if (db.isValid()) {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    db = QSqlDatabase::addDatabase(type, name);
    if (!db.isValid() || !db.driver())
        dbdetail::FailConnect(QStringLiteral("The database driver %1 is not available").arg(type));
}

void TADOConnection::Impl::drop() {
    lost = false;
    tables.clear();
    inTransaction = false;
    connected = false;
    closeDb();
}

void TADOConnection::Impl::closeDb() {
    if (wal) {
        std::lock_guard lock(g_openMutex);
        g_open.remove(file, this);
    }
    checkpoint.reset();
    sqlite = nullptr;
    wal = false;
    file.clear();
    logId = indexId = {};
    logPath.clear();
    indexPath.clear();
    statements.clear();
    db.close();
}

QString TADOConnection::Impl::splitFromPath(bool logs) const {
    if (!sqlite)
        return QString();
    // In the write-ahead log SQLite goes on writing into a file deleted or replaced under
    // the connection, and nothing would fail until its pages were lost.
    int moved = 0;
    if (sqlite3_file_control(sqlite, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved)
        return QStringLiteral("the database file was moved, deleted or replaced");
    if (!wal || !logs)
        return QString();
    if (dbdetail::IdOf(logPath) != logId)
        return QStringLiteral("its log %1 was deleted or replaced")
            .arg(QFileInfo(dbdetail::WalPath(file)).fileName());
    if (dbdetail::IdOf(indexPath) != indexId)
        return QStringLiteral("its log index %1 was deleted or replaced")
            .arg(QFileInfo(dbdetail::ShmPath(file)).fileName());
    return QString();
}

void TADOConnection::Impl::release() {
    if (sqlite && !sqlite3_get_autocommit(sqlite))
        sqlite3_exec(sqlite, "ROLLBACK", nullptr, nullptr, nullptr);
    if (inTransaction)
        releasedInTransaction = true;
    inTransaction = false;
    tables.clear();
    lost = false;
    connected = false;
    closeDb();
}

bool TADOConnection::Impl::releaseOthers() {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        Impl* other = nullptr;
        bool busy = false;
        {
            std::lock_guard lock(g_openMutex);
            for (Impl* candidate : g_open.values(file)) {
                if (candidate == this || candidate->logId != logId || candidate->indexId != indexId)
                    continue;
                if (candidate->mutex.try_lock()) {
                    other = candidate;
                    break;
                }
                busy = true;
            }
        }
        if (other) {
            std::lock_guard adopted(other->mutex, std::adopt_lock);
            other->release();
            continue;
        }
        if (!busy)
            return true;
        if (waited.elapsed() > kReleaseWaitMs)
            return false;
        QThread::msleep(2);
    }
}

bool TADOConnection::Impl::letGo(const QString& why, bool strict) {
    // Whoever began it (a BEGIN sent as a statement too): nothing of it is committed now.
    if (!sqlite3_get_autocommit(sqlite))
        sqlite3_exec(sqlite, "ROLLBACK", nullptr, nullptr, nullptr);
    inTransaction = false;
    statements.clear(); // no kept statement may hold a read while the log is copied
    bool copied = true;
    if (wal) {
        // The others of this process share this log and its index: what they committed is
        // copied with it, and none of them may stay on these files when the path is opened
        // anew (SQLite would give the new connection their index).
        releaseOthers();
        // TRUNCATE waits, within the busy time-out, for every station still on this log;
        // once done, nothing committed in it is left only in it. Another station copying
        // the same log at that moment is a wait SQLite does not make itself.
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            int log = -1;
            int done = -1;
            const int rc =
                sqlite3_wal_checkpoint_v2(sqlite, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log, &done);
            copied = rc == SQLITE_OK || (log >= 0 && done >= log);
            if (copied || rc != SQLITE_BUSY || waited.elapsed() > settings.sqliteBusyTimeoutMs)
                break;
            QThread::msleep(5);
        }
        if (!copied && strict)
            return false;
        if (copied) {
            // The log files it opened with belong to the file it had: a station opening the
            // path must not find them there.
            dbdetail::FolderLock folder(file);
            dbdetail::RemoveIfStill(dbdetail::WalPath(file), logId);
            dbdetail::RemoveIfStill(dbdetail::ShmPath(file), indexId);
        }
    }
    qWarning("database %s: %s; %s, and the connection is closed", qPrintable(file), qPrintable(why),
             !wal     ? "nothing was in a log"
             : copied ? "what its log held is copied into the database file it had open"
                      : "its log could not be copied (another station held it)");
    tables.clear();
    lost = false;
    connected = false;
    closeDb();
    return true;
}

void TADOConnection::Impl::waitUntilOpenable(const QString& path) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        QString why;
        // Connections of this process on log files no longer at the path: SQLite would give
        // a new connection to the same database file their index.
        {
            Impl* stale = nullptr;
            {
                std::lock_guard lock(g_openMutex);
                for (Impl* candidate : g_open.values(path)) {
                    if (candidate->mutex.try_lock()) {
                        if (!candidate->splitFromPath().isEmpty()) {
                            stale = candidate;
                            break;
                        }
                        candidate->mutex.unlock();
                    } else if (dbdetail::IdOf(dbdetail::WalPath(path)) != candidate->logId ||
                               dbdetail::IdOf(dbdetail::ShmPath(path)) != candidate->indexId) {
                        // Busy on another thread, on log files no longer at the path: it
                        // lets go at its next statement or idle moment.
                        why = QStringLiteral("another connection of this station is still on "
                                             "the old log files");
                    }
                }
            }
            if (stale) {
                std::lock_guard adopted(stale->mutex, std::adopt_lock);
                const QString split = stale->splitFromPath();
                const bool inTransaction = stale->inTransaction;
                const bool closed = stale->letGo(split, true);
                stale->releasedInTransaction = inTransaction;
                if (!closed)
                    why = QStringLiteral("the log of another connection of this station cannot "
                                         "be copied now");
                else
                    continue;
            }
        }
        if (why.isEmpty() && !healthyInProcess(path))
            why = dbdetail::WhyNotOpenNow(path);
        if (why.isEmpty())
            return;
        if (waited.elapsed() > qMax(settings.sqliteBusyTimeoutMs, 1000)) {
            qWarning("database %s: cannot be opened now: %s", qPrintable(path), qPrintable(why));
            dbdetail::FailConnect(QStringLiteral("The database cannot be opened now: %1").arg(why));
        }
        QThread::msleep(20);
    }
}

bool TADOConnection::Impl::healthyInProcess(const QString& path) {
    std::lock_guard lock(g_openMutex);
    for (Impl* candidate : g_open.values(path)) {
        if (!candidate->mutex.try_lock())
            continue;
        std::lock_guard adopted(candidate->mutex, std::adopt_lock);
        if (candidate->splitFromPath().isEmpty())
            return true;
    }
    return false;
}

bool TADOConnection::Impl::idle() {
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    if (!connected || !sqlite)
        return true;
    if (inTransaction)
        return false;
    const QString why = splitFromPath();
    if (!why.isEmpty())
        return letGo(why, true);
    if (checkpoint && checkpoint->Due())
        checkpoint->Copy();
    return true;
}

void TADOConnection::Impl::openSqlite(const ConnectionParts& parts) {
    const QString path = SqliteFileFor(settings, parts.catalog);
    ensureDriver(dbdetail::kSqliteDriver);
    // In the write-ahead log the files at the path must be the ones every station holds,
    // and no station may remove an old log while this one opens.
    std::optional<dbdetail::FolderLock> folder;
    if (dbdetail::WantsWal(path, settings.sqliteJournal)) {
        for (;;) {
            waitUntilOpenable(path);
            folder.emplace(path);
            if (healthyInProcess(path) || dbdetail::WhyNotOpenNow(path).isEmpty())
                break;
            folder.reset();
        }
    }
    const QString& file = path;
    // mode=rw: a missing file is a failure, never a new empty database.
    const QString uri = QStringLiteral("file:") +
                        QString::fromLatin1(QUrl::toPercentEncoding(file, "/")) +
                        QStringLiteral("?mode=rw");
    db.setDatabaseName(uri);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1")
                             .arg(qMax(0, settings.sqliteBusyTimeoutMs)));
    if (!db.open())
        dbdetail::FailConnect(messageOf(db.lastError()));
    if (!dbdetail::RegisterSqliteFunctions(dbdetail::HandleOf(db.driver()->handle()))) {
        closeDb();
        dbdetail::FailConnect(QStringLiteral("Cannot register the SQL functions"));
    }
    // Opening is lazy: reading the schema finds a file that is not a database.
    QSqlQuery probe(db);
    if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
        const QString message = messageOf(probe.lastError());
        probe = QSqlQuery();
        closeDb();
        dbdetail::FailConnect(message);
    }
    probe.finish(); // no read left open: the journal mode changes only outside one
    sqlite = static_cast<sqlite3*>(dbdetail::HandleOf(db.driver()->handle()));
    wal = dbdetail::ChooseJournal(sqlite, file, settings.sqliteJournal) == QLatin1String("wal");
    this->file = file;
    if (wal) {
        // A read opens the log files (a file just turned to the log has none before it).
        sqlite3_exec(sqlite, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        // What it opened with, to be compared with what is at the path from now on.
        logPath = QFile::encodeName(dbdetail::WalPath(file));
        indexPath = QFile::encodeName(dbdetail::ShmPath(file));
        logId = dbdetail::IdOf(logPath);
        indexId = dbdetail::IdOf(indexPath);
        if (!logId.exists() || !indexId.exists()) {
            wal = false;
            closeDb();
            dbdetail::FailConnect(
                QStringLiteral("The log files of the database vanished while it was opened"));
        }
        std::lock_guard lock(g_openMutex);
        g_open.insert(file, this);
    }
    checkpoint = std::make_unique<dbdetail::IdleCheckpoint>(
        sqlite, qMax(0, settings.sqliteLogCopyAfterMs), [this] { return idle(); });
}

TADOConnection::TADOConnection(QObject* owner) : QObject(owner), d_(std::make_unique<Impl>()) {
    d_->name = QStringLiteral("station-db-%1").arg(g_connectionCounter.fetchAndAddRelaxed(1));
}

TADOConnection::~TADOConnection() {
    Close();
    if (d_->db.isValid()) {
        d_->db = QSqlDatabase();
        QSqlDatabase::removeDatabase(d_->name);
    }
}

QString TADOConnection::ConnectionString() const {
    std::lock_guard lock(d_->mutex);
    return d_->connectionString;
}

void TADOConnection::SetConnectionString(const QString& text) {
    std::lock_guard lock(d_->mutex);
    if (d_->connected)
        throw EDatabaseError(QStringLiteral("Operation is not allowed when the object is open"));
    d_->connectionString = text;
}

bool TADOConnection::LoginPrompt() const {
    return d_->loginPrompt;
}

void TADOConnection::SetLoginPrompt(bool value) {
    d_->loginPrompt = value;
}

bool TADOConnection::Connected() const {
    std::lock_guard lock(d_->mutex);
    return d_->connected;
}

void TADOConnection::SetConnected(bool value) {
    if (value)
        Open();
    else
        Close();
}

void TADOConnection::Open() {
    std::lock_guard lock(d_->mutex);
    if (d_->connected)
        return;
    d_->settings = GetDbSettings();
    const ConnectionParts parts = ParseConnectionString(d_->connectionString);
    d_->password = parts.password;
    try {
        if (dbdetail::IsOdbc(d_->settings))
            d_->openOdbc(parts);
        else
            d_->openSqlite(parts);
    } catch (const EOleException& e) {
        // Whatever a driver or a name echoes, the password stays out of the text.
        throw EOleException(d_->scrub(e.message()), e.ErrorCode());
    }
    d_->connected = true;
    d_->inTransaction = false;
}

void TADOConnection::Close() {
    std::lock_guard lock(d_->mutex);
    d_->releasedInTransaction = false;
    if (!d_->connected)
        return;
    // Files no longer at the path: what the connection holds goes into the file it had.
    if (const QString why = d_->splitFromPath(); !why.isEmpty()) {
        d_->letGo(why, false);
        return;
    }
    if (d_->inTransaction) {
        if (d_->odbc())
            d_->db.rollback();
        else
            QSqlQuery(d_->db).exec(QStringLiteral("ROLLBACK"));
        d_->inTransaction = false;
    }
    d_->closeDb();
    d_->tables.clear();
    d_->connected = false;
}

SqlDialect TADOConnection::Dialect() const {
    std::lock_guard lock(d_->mutex);
    return dbdetail::DialectOf(d_->connected ? d_->settings : GetDbSettings());
}

void* TADOConnection::SqliteHandle() const {
    std::lock_guard lock(d_->mutex);
    if (!d_->connected || d_->odbc())
        return nullptr;
    return dbdetail::HandleOf(d_->db.driver()->handle());
}

QString PickSql(const TADOConnection& connection, const QString& mssql, const QString& sqlite) {
    if (connection.Dialect() == SqlDialect::Sqlite && !sqlite.isEmpty())
        return sqlite;
    return mssql;
}

QString SqliteFileFor(const DbSettings& settings, const QString& catalog) {
    bool bad = catalog.isEmpty() || catalog.startsWith(QLatin1Char('.'));
    for (QChar c : catalog)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20)
            bad = true;
    if (bad)
        dbdetail::FailConnect(QStringLiteral("Cannot open database \"%1\"").arg(catalog));
    QString folder = settings.sqliteFolder;
    if (folder.isEmpty())
        folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                              : QDir::currentPath();
    return QFileInfo(QDir(folder).filePath(catalog + QStringLiteral(".db"))).absoluteFilePath();
}

} // namespace platform
