// What only the SQLite backend does: the SQL Server functions on every connection, the
// file it opens, the dialect choice, and one connection shared by two threads.

#include "support/test_database.h"

#include "platform/db/db.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform;
using testsupport::DbBackend;
using testsupport::TestDatabase;

namespace {

// Fixture giving each test its own SQLite-backed TestDatabase; TearDown passes an empty clock to
// SetServerClock because that setting belongs to no connection, so a clock fixed in one test would
// otherwise reach the tests after it.
class SqliteBackend : public ::testing::Test {
protected:
    void TearDown() override { SetServerClock({}); }

    // Runs sql on the given connection and returns the first column of the row the query opens on;
    // a failing statement throws out of Open, which the EXPECT_THROW checks below rely on.
    QVariant value(TADOConnection& c, const QString& sql) {
        TADOQuery q;
        q.SetConnection(&c);
        q.SQL().SetText(sql);
        q.Open();
        return q.Fields(0).Value();
    }

    TestDatabase db;
};

TEST_F(SqliteBackend, GetDateIsTheServerClockOnEveryConnection) {
    // The clock is set at 23:59:58.700, yet both the text and the AsDateTime value show 23:59:58:
    // milliseconds are cut, not rounded, so the value never moves into the next second or the next
    // day.
    SetServerClock([] { return QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58, 700)); });
    // Both the fixture's connection and a newly made one are checked, so GetDate must be available
    // on every connection, not only the first.
    auto second = db.newConnection();
    for (TADOConnection* c : {&db.connection(), second.get()}) {
        TADOQuery q;
        q.SetConnection(c);
        q.SQL().Add("SELECT GetDate() as DataServerDate");
        q.Open();
        EXPECT_EQ(q.FieldByName("DataServerDate").AsString(), QString("2024-02-29 23:59:58"));
        EXPECT_DOUBLE_EQ(q.FieldByName("DataServerDate").AsDateTime(),
                         EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 58, 0));
    }
    // Reconnecting registers it again.
    second->Close();
    // Reopening creates a new SQLite handle, and GetDate has to be registered on it again; the
    // lower-case call also shows that function names match without regard to case.
    second->Open();
    EXPECT_EQ(value(*second, "select getdate()").toString(), QString("2024-02-29 23:59:58"));
}

TEST_F(SqliteBackend, DatePartsAndLengthRunAsOnTheServer) {
    // GGD_CancelFlag is never given, so it must default to 0 for the rows to match at all. Only
    // the March row passes the Month and Year filter, so the balance is 50 − 20 = 30, and the
    // April row with 7 paid and no ticket money stays out of the sum.
    db.insert("GongGuanDetail", {{"GGD_DangAnID", 1},
                                 {"GGD_TheDate", "2024-03-31"},
                                 {"GGD_PayedMoney", 50},
                                 {"GGD_TicketMoney", 20}});
    db.insert("GongGuanDetail",
              {{"GGD_DangAnID", 1}, {"GGD_TheDate", "2024-04-01"}, {"GGD_PayedMoney", 7}});
    TADOQuery q;
    q.SetConnection(&db.connection());
    q.SQL().SetText("Select Sum(GGD_PayedMoney) - Sum(GGD_TicketMoney) TicketBalance  From "
                    "GongGuanDetail  Where (GGD_DangAnID=1) And (GGD_CancelFlag=0) And "
                    "(Month(GGD_TheDate)=3) And (Year(GGD_TheDate)=2024)");
    q.Open();
    EXPECT_EQ(q.FieldByName("TicketBalance").AsInteger(), 30);
    EXPECT_EQ(value(db.connection(), "Select Day('2024-03-31 08:00:00')").toInt(), 31);
    // Canonical texts, and the other forms the layer reads.
    const std::pair<const char*, int> parts[] = {
        {"Year('2024-02-29')", 2024},     {"Month('2024-02-29 23:59:59')", 2},
        {"Day('2024-02-29')", 29},        {"Month('2024-3-5')", 3},
        {"Day('2024-03-05 7:05')", 5},    {"Year('2000-12-31T10:00:00')", 2000},
        {"Month('2024-11-30 08:00')", 11}};
    // Each form the layer's date reader accepts must give the same part as the canonical text: a
    // single-digit month or day, minutes without seconds, or a T between date and time.
    for (const auto& [expr, expected] : parts)
        EXPECT_EQ(value(db.connection(), QStringLiteral("Select ") + expr).toInt(), expected)
            << expr;
    // Dates that do not exist, such as 29 February 2023, month 13 or 31 April, and the hour 24
    // raise an error instead of rolling over into a neighbouring date.
    for (const char* bad : {"Day('2023-02-29')", "Month('2024-13-01')", "Year('2024-04-31')",
                            "Month('2024-03-05 24:00:00')"})
        EXPECT_THROW(value(db.connection(), QStringLiteral("Select ") + bad), EOleException) << bad;
    // NULL passes through as NULL instead of failing, and Len ignores trailing blanks, so 'ab  '
    // has a length of 2.
    EXPECT_TRUE(value(db.connection(), "Select Month(NULL)").isNull());
    EXPECT_EQ(value(db.connection(), "Select Len('ab  ')").toInt(), 2);
    // Text that is no date at all fails as a statement error, and its code must differ from
    // E_FAIL_CODE, the code the connection-failure cases throw.
    try {
        value(db.connection(), "Select Month('not a date')");
        FAIL();
    } catch (const EOleException& e) {
        EXPECT_NE(e.ErrorCode(), EOleException::E_FAIL_CODE);
    }
}

TEST_F(SqliteBackend, TheFileIsNamedAfterTheCatalogInTheConfiguredFolder) {
    // The file name is the catalog DAZuz with a .db suffix, and the file lies in the folder the
    // test database was configured with.
    EXPECT_EQ(QFileInfo(db.file()).fileName(), QString("DAZuz.db"));
    EXPECT_EQ(QFileInfo(db.file()).absolutePath(), QDir(db.folder()).absolutePath());
    DbSettings s;
    // With default DbSettings, the file goes in the application's own directory.
    EXPECT_EQ(QFileInfo(SqliteFileFor(s, "X")).absolutePath(),
              QDir(QCoreApplication::applicationDirPath()).absolutePath());
    // Catalog names that are empty, step out with .., hold either kind of slash or start with a
    // dot are refused with E_FAIL_CODE.
    for (const char* bad : {"", "../DAZuz", "a/b", ".hidden", "a\\b"}) {
        SCOPED_TRACE(bad);
        try {
            SqliteFileFor(s, bad);
            ADD_FAILURE();
        } catch (const EOleException& e) {
            EXPECT_EQ(e.ErrorCode(), EOleException::E_FAIL_CODE);
        }
    }
}

TEST_F(SqliteBackend, AFileThatIsNoDatabaseFailsToConnect) {
    db.connection().Close();
    // In the first pass the path holds 4096 bytes that are no database, and in the second it is a
    // directory. QFile::remove clears the first pass's file before mkpath, and removeRecursively
    // clears the directory afterwards.
    for (bool directory : {false, true}) {
        QFile::remove(db.file());
        if (directory) {
            ASSERT_TRUE(QDir().mkpath(db.file()));
        } else {
            QFile f(db.file());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'x'));
        }
        try {
            db.connection().Open();
            ADD_FAILURE() << "connected";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.ErrorCode(), EOleException::E_FAIL_CODE);
        }
        // After a failed Open, the connection must report itself as not connected instead of being
        // left half open.
        EXPECT_FALSE(db.connection().Connected());
        QDir(db.file()).removeRecursively();
    }
}

// The Initial Catalog holds the password text after a refused "../", so Open fails on that name.
// Even so, the error message must not echo the text.
TEST_F(SqliteBackend, ThePasswordNeverAppearsInAnError) {
    TADOConnection c;
    c.SetConnectionString("Provider=SQLOLEDB;Password=Hidden-pw;Persist Security Info=True;User "
                          "ID=sa;Initial Catalog=../Hidden-pw;Data Source=x");
    try {
        c.Open();
        FAIL();
    } catch (const EOleException& e) {
        EXPECT_FALSE(e.message().contains("Hidden-pw")) << e.message().toStdString();
    }
}

// With the SQLite backend, PickSql and DialectSql choose the second text. Where only one text is
// given, that text serves every dialect.
TEST_F(SqliteBackend, TheDialectPicksTheTextForTheConnection) {
    EXPECT_EQ(db.connection().Dialect(), SqlDialect::Sqlite);
    EXPECT_EQ(PickSql(db.connection(), "Select Top 1 x From T", "Select x From T Limit 1"),
              QString("Select x From T Limit 1"));
    EXPECT_EQ(PickSql(db.connection(), "Select x From T"), QString("Select x From T"));
    const DialectSql both{"A", "B"};
    EXPECT_EQ(both.For(db.connection()), QString("B"));

    // Switching the backend to odbc affects only connections made afterwards: the new
    // TADOConnection reports MsSql and gets the first text.
    DbSettings s = GetDbSettings();
    s.backend = "odbc";
    SetDbSettings(s);
    TADOConnection server;
    EXPECT_EQ(server.Dialect(), SqlDialect::MsSql);
    EXPECT_EQ(both.For(server), QString("A"));
    EXPECT_EQ(DialectSql{"A"}.For(db.connection()), QString("A"));
    // A connected connection keeps the dialect it connected with.
    EXPECT_EQ(db.connection().Dialect(), SqlDialect::Sqlite);
}

// Twenty rows, so every Count(*) in either thread must read 20.
TEST_F(SqliteBackend, OneConnectionServesTwoThreads) {
    for (int i = 1; i <= 20; ++i)
        db.insert("RS_DangAn", {{"DA_ID", i}, {"DA_XingMing", QString("员工%1").arg(i)}});
    TADOConnection& c = db.connection();
    std::atomic<int> failures{0};
    // Each thread reads the count and then updates the rows from base to base+9: 1–10 in this
    // thread and 11–20 in the other. The two threads therefore never write the same row. Any
    // exception or wrong count adds to failures.
    auto work = [&](int base) {
        for (int n = 0; n < 100; ++n) {
            try {
                TADOQuery q;
                q.SetConnection(&c);
                q.SQL().SetText("Select Count(*) HasRec From RS_DangAn");
                q.Open();
                if (q.FieldByName("HasRec").AsInteger() != 20)
                    ++failures;
                TADOCommand cmd;
                cmd.SetConnection(&c);
                cmd.SetCommandText("Update RS_DangAn Set DA_TicketBalance=:v Where DA_ID=:id");
                cmd.Parameters().ParamByName("v").SetValue(n);
                cmd.Parameters().ParamByName("id").SetValue(base + n % 10);
                cmd.Execute();
            } catch (...) {
                ++failures;
            }
        }
    };
    // The other thread runs the same work while the main thread does, so statements from both
    // interleave on one connection; join comes before failures is read.
    std::thread other(work, 11);
    work(1);
    other.join();
    EXPECT_EQ(failures.load(), 0);
}

// Neither insert gives YKTD_ID or YKTD_ShiTangFlag. The ids must come out as 1 and 2, with the
// newest first under DESC, and the flag must be 0 rather than NULL.
TEST_F(SqliteBackend, SchemaDefaultsTheStationReliesOn) {
    db.exec("Insert Into RS_YKT_Detail (YKTD_DangAnID, YKTD_Flag) Values (1, 'D')");
    db.exec("Insert Into RS_YKT_Detail (YKTD_DangAnID, YKTD_Flag) Values (1, 'D')");
    TADOQuery q;
    q.SetConnection(&db.connection());
    q.SQL().SetText("Select YKTD_ID, YKTD_ShiTangFlag From RS_YKT_Detail Order By YKTD_ID DESC");
    q.Open();
    ASSERT_EQ(q.RecordCount(), 2);
    EXPECT_EQ(q.FieldByName("YKTD_ID").AsInteger(), 2);
    EXPECT_FALSE(q.FieldByName("YKTD_ShiTangFlag").IsNull());
    EXPECT_EQ(q.FieldByName("YKTD_ShiTangFlag").AsInteger(), 0);
    // Table names compare without regard to case, as the statements rely on.
    db.insert("ZR_SYSPARA", {{"SP_Name", "系统日期"}, {"SP_Value", "2024-03-05"}});
    EXPECT_EQ(db.scalar("Select SP_Value from Zr_SysPara Where SP_Name='系统日期'").toString(),
              QString("2024-03-05"));
}

// A second schema is loaded from db/biogate.sql into a SQLite database named BioGate and checked
// with a join over its two tables.
TEST(BiogateSchema, HoldsTheGateRecords) {
    TestDatabase bio(DbBackend::Sqlite, "BioGate", "db/biogate.sql");
    bio.insert("User_Table", {{"UserID", 1}, {"IDNum", "110101199001011234"}});
    // KaoQinFlag is not given, so the row matches only if it defaults to 0. The intime is stored
    // without seconds and must read back in the canonical text with :00, and the first row's id
    // must come out as 1.
    bio.insert("GateRecord_Table", {{"UserID", 1}, {"intime", "2024-03-05 08:00"}});
    TADOQuery q;
    q.SetConnection(&bio.connection());
    q.SQL().SetText("Select GR.id,GR.intime,U.IDNum  from User_Table U INNER JOIN "
                    "GateRecord_Table GR On U.UserID=GR.UserID  Where (GR.KaoQinFlag=0) And "
                    "(GR.intime>='2024-03-05 07:59')");
    q.Open();
    ASSERT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.FieldByName("id").AsString(), QString("1"));
    EXPECT_EQ(q.FieldByName("intime").AsString(), QString("2024-03-05 08:00:00"));
    EXPECT_EQ(q.FieldByName("IDNum").AsString(), QString("110101199001011234"));
}

} // namespace
