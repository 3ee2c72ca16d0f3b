// Every ODBC statement carries the station's time limit, so that a lock that is never
// released cannot freeze the station. The SQLite ODBC driver does not enforce the limit
// itself; unixODBC's trace shows what the station hands to the driver. FreeTDS enforces
// it: see db_sqlserver_wire_test.cpp.
#include "platform/db/db.h"
#include "support/test_database.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::DbBackend;
using testsupport::TestDatabase;

namespace {

// The statements whose trace is read; run in a process of its own, since unixODBC reads
// where its configuration lies once per process.
void runTracedStatements() {
    TestDatabase db(DbBackend::OdbcSqlite);
    platform::DbSettings settings = platform::GetDbSettings();
    settings.odbcQueryTimeoutSec = 7;
    platform::SetDbSettings(settings);
    auto connection = db.newConnection();
    connection->Execute(QStringLiteral("UPDATE ZR_SYSPARA SET SP_Value = SP_Value"));
    platform::TADOQuery query;
    query.SetConnection(connection.get());
    query.SQL().Add(QStringLiteral("SELECT COUNT(*) AS N FROM ZR_SYSPARA"));
    query.Open();
    EXPECT_EQ(query.FieldByName(QStringLiteral("N")).AsInteger(), 0);
}

} // namespace

TEST(OdbcQueryTimeout, EveryStatementIsGivenTheLimit) {
    if (qEnvironmentVariableIsSet("STATION_TRACED_CHILD")) {
        runTracedStatements();
        return;
    }
    QTemporaryDir ini;
    const QString trace = ini.filePath(QStringLiteral("trace.log"));
    {
        QFile f(ini.filePath(QStringLiteral("odbcinst.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[ODBC]\nTrace=Yes\nTraceFile=%1\n\n"
                               "[SQLite3]\nDriver=libsqlite3odbc.so\n")
                    .arg(trace)
                    .toUtf8());
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ODBCSYSINI"), ini.path());
    env.insert(QStringLiteral("STATION_TRACED_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
                {QStringLiteral("--gtest_filter=OdbcQueryTimeout.EveryStatementIsGivenTheLimit")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString();

    QFile f(trace);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "no ODBC trace written";
    const QString log = QString::fromUtf8(f.readAll());
    // The update and the select each set the limit before they run.
    static const QRegularExpression limit(
        QStringLiteral("Attribute = SQL_ATTR_QUERY_TIMEOUT\\s+Value = 0x7\\b"));
    EXPECT_EQ(log.count(limit), 2);
    EXPECT_EQ(log.count(QStringLiteral("SQLExecute.c")) / 2, 2);
}
