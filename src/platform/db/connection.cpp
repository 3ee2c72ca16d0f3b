#include "platform/db/connection.h"

#include "platform/db/connection_impl.h"
#include "platform/db/detail.h"
#include "platform/db/journal.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QUrl>

namespace platform {

namespace {

QAtomicInt g_connectionCounter;

} // namespace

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
    checkpoint.reset();
    sqlite = nullptr;
    statements.clear();
    db.close();
}

void TADOConnection::Impl::openSqlite(const ConnectionParts& parts) {
    const QString file = SqliteFileFor(settings, parts.catalog);
    ensureDriver(dbdetail::kSqliteDriver);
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
    dbdetail::ChooseJournal(sqlite, file, settings.sqliteJournal);
    checkpoint = std::make_unique<dbdetail::IdleCheckpoint>(sqlite);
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
    if (!d_->connected)
        return;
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
