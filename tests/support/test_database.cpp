/*
 * Builds a throwaway database file for one test from a schema in the source tree and keeps one
 * open connection on it, which insert, exec and scalar share. The constructor installs the test's
 * settings before the file is created and the connection opened. The destructor drops the
 * connection before it puts back the settings that were active at construction.
 */
#include "support/test_database.h"

#include "foundation/pubs.h"

#include <QFile>

#include <stdexcept>

namespace testsupport {

QString TestDatabase::sourcePath(const QString& relative) {
    return QStringLiteral(STATION_SOURCE_DIR "/") + relative;
}

QString TestDatabase::readSource(const QString& relative) {
    QFile f(sourcePath(relative));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + relative.toStdString());
    return QString::fromUtf8(f.readAll());
}

TestDatabase::TestDatabase(DbBackend backend, const QString& catalog, const QString& schema)
    : previous_(platform::GetDbSettings()), catalog_(catalog) {
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder");
    settings_.sqliteFolder = dir_.path();
    if (backend == DbBackend::OdbcSqlite) {
        settings_.backend = QStringLiteral("odbc");
        settings_.odbcConnectTemplate =
            QStringLiteral("DRIVER={SQLite3};Database={file};NoCreat=1");
        settings_.odbcDialect = QStringLiteral("sqlite");
    }
    platform::SetDbSettings(settings_);
    file_ = platform::SqliteFileFor(settings_, catalog);
    platform::CreateSqliteDatabase(file_, readSource(schema));
    // The connection string carries the catalog with fixed server and login values but no file
    // path, so the file it reaches rests on the settings installed above.
    connection_ = newConnection();
    connection_->Open();
}

TestDatabase::~TestDatabase() {
    // The connection goes first, while the settings still describe its file.
    connection_.reset();
    platform::SetDbSettings(previous_);
}

void TestDatabase::useRollbackJournal() {
    // Closed first so the reopen takes the new journal setting, which goes both into a fresh copy
    // of the active settings and into settings_, so that settings() agrees with them.
    connection_->Close();
    platform::DbSettings now = platform::GetDbSettings();
    now.sqliteJournal = settings_.sqliteJournal = QStringLiteral("delete");
    platform::SetDbSettings(now);
    connection_->Open();
}

QString TestDatabase::connectionString() const {
    return foundation::GetConnectionString(QStringLiteral("127.0.0.1"), catalog_,
                                           QStringLiteral("SQL"), QStringLiteral("Secret-pw"));
}

std::unique_ptr<platform::TADOConnection> TestDatabase::newConnection() const {
    auto c = std::make_unique<platform::TADOConnection>();
    c->SetLoginPrompt(false);
    c->SetConnectionString(connectionString());
    return c;
}

void TestDatabase::insert(const QString& table, const Row& values) {
    QStringList columns, markers;
    for (int i = 0; i < values.size(); ++i) {
        columns.append(values[i].first);
        // Values are bound by position, never pasted: {{"DA_ID", 1}, {"DA_XingMing", x}} gives
        // INSERT INTO table (DA_ID,DA_XingMing) VALUES (:p0,:p1), and parameter 0 gets 1.
        markers.append(QStringLiteral(":p%1").arg(i));
    }
    platform::TADOCommand cmd;
    cmd.SetConnection(connection_.get());
    cmd.SetCommandText(
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
            .arg(table, columns.join(QLatin1Char(',')), markers.join(QLatin1Char(','))));
    for (int i = 0; i < values.size(); ++i)
        cmd.Parameters()[i].SetValue(values[i].second);
    cmd.Execute();
}

void TestDatabase::exec(const QString& sql) {
    connection_->Execute(sql);
}

QVariant TestDatabase::scalar(const QString& sql) {
    platform::TADOQuery q;
    q.SetConnection(connection_.get());
    q.SQL().SetText(sql);
    q.Open();
    // An empty result, or one with no columns, gives an invalid QVariant rather than an error.
    if (q.RecordCount() == 0 || q.FieldCount() == 0)
        return QVariant();
    return q.Fields(0).Value();
}

} // namespace testsupport
