// What a SQLite connection keeps of the statements it ran: a text run again binds its new
// values, a finished read holds no lock, the kept statements never stand in the way of a
// close, and a schema changed under them is seen.

#include "support/test_database.h"

#include "platform/db/db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <memory>

using namespace platform;
using testsupport::TestDatabase;

namespace {

class KeptStatements : public ::testing::Test {
protected:
    TADOConnection& c() { return db.connection(); }

    // Runs sql with the values given to its ":pN" parameters, in order.
    std::unique_ptr<TADOQuery> open(const QString& sql, const QList<QVariant>& values = {},
                                    TADOConnection* on = nullptr) {
        auto q = std::make_unique<TADOQuery>();
        q->SetConnection(on ? on : &c());
        q->SQL().SetText(sql);
        for (int i = 0; i < values.size(); ++i)
            q->Parameters().ParamByName(QStringLiteral("p%1").arg(i)).SetValue(values[i]);
        q->Open();
        return q;
    }
    int execute(const QString& sql, const QList<QVariant>& values = {}) {
        TADOCommand cmd;
        cmd.SetConnection(&c());
        cmd.SetCommandText(sql);
        for (int i = 0; i < values.size(); ++i)
            cmd.Parameters().ParamByName(QStringLiteral("p%1").arg(i)).SetValue(values[i]);
        return cmd.Execute();
    }

    // Statements prepared on the connection's handle, and how many of them are mid-way.
    static std::pair<int, int> statements(TADOConnection& on) {
        auto* handle = static_cast<sqlite3*>(on.SqliteHandle());
        int all = 0, busy = 0;
        for (sqlite3_stmt* s = sqlite3_next_stmt(handle, nullptr); s;
             s = sqlite3_next_stmt(handle, s)) {
            ++all;
            busy += sqlite3_stmt_busy(s) ? 1 : 0;
        }
        return {all, busy};
    }

    // A second writer on the file that gives up at once when it meets a lock.
    int writeFromOutside(const char* sql) {
        sqlite3* other = nullptr;
        EXPECT_EQ(
            sqlite3_open_v2(db.file().toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
        const int rc = sqlite3_exec(other, sql, nullptr, nullptr, nullptr);
        sqlite3_close(other);
        return rc;
    }

    TestDatabase db;
};

TEST_F(KeptStatements, ATextRunAgainBindsItsNewValues) {
    const QString insert =
        QStringLiteral("Insert Into RS_BuMen (BM_No, BM_Name) Values (:p0, :p1)");
    const QStringList names = {QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")};
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(execute(insert, {QStringLiteral("0%1").arg(i + 1), names[i]}), 1);
    const QString select = QStringLiteral("Select BM_Name From RS_BuMen Where BM_No=:p0");
    for (int round = 0; round < 2; ++round) {
        for (int i = names.size() - 1; i >= 0; --i) {
            auto q = open(select, {QStringLiteral("0%1").arg(i + 1)});
            ASSERT_EQ(q->RecordCount(), 1);
            EXPECT_EQ(q->Fields(0).AsString(), names[i]);
        }
        EXPECT_EQ(open(select, {QStringLiteral("09")})->RecordCount(), 0);
        // A value left unset binds NULL, not the value of the run before.
        EXPECT_EQ(open(select, {QVariant()})->RecordCount(), 0);
    }
    // Text that is not a select reports the rows it changed each time.
    const QString rename = QStringLiteral("Update RS_BuMen Set BM_Name=:p0 Where BM_No>:p1");
    EXPECT_EQ(execute(rename, {QStringLiteral("x"), QStringLiteral("01")}), 2);
    EXPECT_EQ(execute(rename, {QStringLiteral("y"), QStringLiteral("02")}), 1);
    EXPECT_EQ(execute(rename, {QStringLiteral("z"), QStringLiteral("03")}), 0);
    EXPECT_EQ(db.scalar(QStringLiteral("Select group_concat(BM_Name, '') From (Select BM_Name "
                                       "From RS_BuMen Order By BM_No)"))
                  .toString(),
              QStringLiteral("甲xy"));
}

TEST_F(KeptStatements, TheConnectionKeepsABoundedNumber) {
    const int before = statements(c()).first;
    for (int i = 0; i < 5; ++i)
        open(QStringLiteral("Select :p0 + 1"), {i});
    EXPECT_LE(statements(c()).first, before + 1);
    for (int i = 0; i < 400; ++i)
        EXPECT_EQ(open(QStringLiteral("Select %1").arg(i))->Fields(0).AsInteger(), i);
    EXPECT_LE(statements(c()).first, 200);
}

// The rows of a read are taken whole and the statement put back at its start: no lock
// or snapshot is left with the connection for a writer or a checkpoint to wait on.
TEST_F(KeptStatements, AFinishedReadHoldsNoLock) {
    for (const bool rollbackJournal : {false, true}) {
        SCOPED_TRACE(rollbackJournal ? "rollback journal" : "log");
        if (rollbackJournal)
            db.useRollbackJournal();
        for (int i = 0; i < 5; ++i)
            execute(QStringLiteral("Insert Into RS_BuMen (BM_No, BM_Name) Values (:p0, 'n')"),
                    {QStringLiteral("%1%2").arg(rollbackJournal).arg(i)});
        EXPECT_GE(open(QStringLiteral("Select * From RS_BuMen"))->RecordCount(), 5);
        // A read that fails at its second row.
        EXPECT_THROW(open(QStringLiteral("Select Day(d) From (Select '2024-01-02' d Union All "
                                         "Select '2024-13-01')")),
                     Exception);
        // And one that fails on a constraint.
        EXPECT_THROW(execute(QStringLiteral("Insert Into RS_BuMen (BM_No, BM_Name) Values "
                                            "(:p0, 'n')"),
                             {QStringLiteral("%1%2").arg(rollbackJournal).arg(0)}),
                     EOleException);
        EXPECT_EQ(statements(c()).second, 0);
        EXPECT_EQ(writeFromOutside("PRAGMA busy_timeout=0; Insert Into RS_BuMen (BM_No, BM_Name) "
                                   "Values ('outside', 'o'); Delete From RS_BuMen Where "
                                   "BM_No='outside'"),
                  SQLITE_OK);
        if (!rollbackJournal) {
            sqlite3* other = nullptr;
            ASSERT_EQ(sqlite3_open(db.file().toUtf8().constData(), &other), SQLITE_OK);
            int log = -1, done = -1;
            // A snapshot left open would hold the restart of the log back.
            EXPECT_EQ(
                sqlite3_wal_checkpoint_v2(other, nullptr, SQLITE_CHECKPOINT_RESTART, &log, &done),
                SQLITE_OK);
            EXPECT_EQ(log, done);
            sqlite3_close(other);
        }
    }
}

TEST_F(KeptStatements, ACloseWithStatementsKeptReleasesTheFile) {
    open(QStringLiteral("Select * From RS_BuMen Where BM_No=:p0"), {QStringLiteral("01")});
    execute(QStringLiteral("Insert Into RS_BuMen (BM_No, BM_Name) Values ('01', 'a')"));
    ASSERT_GT(statements(c()).first, 0);
    c().Close();
    // Only a connection alone on the file may leave the log.
    EXPECT_EQ(writeFromOutside("PRAGMA busy_timeout=0; PRAGMA journal_mode=DELETE"), SQLITE_OK);
    EXPECT_FALSE(QFile::exists(db.file() + QStringLiteral("-wal")));
    c().Open();
    EXPECT_EQ(
        open(QStringLiteral("Select BM_Name From RS_BuMen Where BM_No=:p0"), {QStringLiteral("01")})
            ->Fields(0)
            .AsString(),
        QStringLiteral("a"));
    c().Close();
    c().Open();
    EXPECT_EQ(db.scalar(QStringLiteral("Select Count(*) From RS_BuMen")).toInt(), 1);
}

// A connection that lost its file lets go of it whole: no descriptor is left on the
// deleted file once the connection dropped it.
TEST_F(KeptStatements, ADroppedConnectionLetsGoOfTheDeletedFile) {
    auto openOnDeleted = [&] {
        int n = 0;
        for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList()) {
            const QString target = fd.symLinkTarget();
            if (target.startsWith(db.file()) && !QFile::exists(target))
                ++n;
        }
        return n;
    };
    open(QStringLiteral("Select * From RS_BuMen"));
    execute(QStringLiteral("Insert Into RS_BuMen (BM_No, BM_Name) Values ('01', 'a')"));
    const QString copy = db.file() + QStringLiteral(".copy");
    ASSERT_TRUE(QFile::copy(db.file(), copy));
    ASSERT_TRUE(QFile::remove(db.file()));
    ASSERT_TRUE(QFile::rename(copy, db.file()));
    EXPECT_THROW(
        execute(QStringLiteral("Insert Into RS_BuMen (BM_No, BM_Name) Values ('02', 'b')")),
        EOleException);
    EXPECT_FALSE(c().Connected());
    EXPECT_EQ(openOnDeleted(), 0);
    // The file put back as it was copied: '01' was in the log of the file that went away.
    EXPECT_EQ(open(QStringLiteral("Select * From RS_BuMen"))->RecordCount(), 0);
}

TEST_F(KeptStatements, ASchemaChangedAfterAStatementRanIsSeen) {
    execute(QStringLiteral("Insert Into RS_BuMen (BM_No, BM_Name) Values ('01', 'a')"));
    const QString select = QStringLiteral("Select * From RS_BuMen Where BM_No=:p0");
    const int columns = open(select, {QStringLiteral("01")})->FieldCount();
    // By a script on the same connection.
    c().ExecuteScript(QStringLiteral("Alter Table RS_BuMen Add Column BM_Extra Text Default 'x'"));
    auto q = open(select, {QStringLiteral("01")});
    ASSERT_EQ(q->FieldCount(), columns + 1);
    EXPECT_EQ(q->FieldByName(QStringLiteral("BM_Extra")).AsString(), QStringLiteral("x"));
    // By another connection: a column added, then a date column in place of a text one.
    EXPECT_EQ(writeFromOutside("Alter Table RS_BuMen Add Column BM_Since DATE Default "
                               "'2024-03-05'"),
              SQLITE_OK);
    q = open(select, {QStringLiteral("01")});
    ASSERT_EQ(q->FieldCount(), columns + 2);
    EXPECT_EQ(q->FieldByName(QStringLiteral("BM_Since")).Value(), QVariant(QDate(2024, 3, 5)));
    EXPECT_EQ(writeFromOutside("Create Table T2 (a Integer); Insert Into T2 Values (1)"),
              SQLITE_OK);
    const QString other = QStringLiteral("Select * From T2");
    EXPECT_EQ(open(other)->Fields(0).Value(), QVariant(qlonglong(1)));
    EXPECT_EQ(writeFromOutside("Drop Table T2; Create Table T2 (b DATETIME); Insert Into T2 "
                               "Values ('2024-03-05 08:09:10')"),
              SQLITE_OK);
    q = open(other);
    EXPECT_EQ(q->Fields(0).FieldName(), QStringLiteral("b"));
    EXPECT_EQ(q->Fields(0).Value(), QVariant(QDateTime(QDate(2024, 3, 5), QTime(8, 9, 10))));
    EXPECT_EQ(writeFromOutside("Drop Table T2"), SQLITE_OK);
    EXPECT_THROW(open(other), EOleException);
}

// Each kind of value is stored in its canonical form and reads back with the type it
// always had, the first time a text runs and when it runs again.
TEST_F(KeptStatements, ValuesReadBackWithTheirTypes) {
    c().ExecuteScript(QStringLiteral("Create Table Kinds (k Integer Primary Key, v, d DATE, "
                                     "dt DATETIME)"));
    const QDate day(2024, 3, 5);
    const QDateTime when(day, QTime(8, 9, 10));
    struct Case {
        const char* what;
        QVariant bound;
        QMetaType::Type readType;
        QVariant read;
        const char* stored; // typeof() and the text SQLite holds
    };
    const QByteArray blob = QByteArray("\x00\x01\xff\x80zz", 6);
    const QList<Case> cases = {
        {"null", QVariant(), QMetaType::QString, QVariant(), "null:"},
        {"integer", 42, QMetaType::LongLong, qlonglong(42), "integer:42"},
        {"large integer", qlonglong(1) << 40, QMetaType::LongLong, qlonglong(1) << 40,
         "integer:1099511627776"},
        {"boolean", true, QMetaType::LongLong, qlonglong(1), "integer:1"},
        {"real", 2.5, QMetaType::Double, 2.5, "real:2.5"},
        {"text", QStringLiteral("张三 ü"), QMetaType::QString, QStringLiteral("张三 ü"),
         "text:张三 ü"},
        {"empty text", QStringLiteral(""), QMetaType::QString, QStringLiteral(""), "text:"},
        {"blob", blob, QMetaType::QByteArray, blob, "blob:"},
        {"date", day, QMetaType::QString, QStringLiteral("2024-03-05"), "text:2024-03-05"},
        {"date-time", when, QMetaType::QString, QStringLiteral("2024-03-05 08:09:10"),
         "text:2024-03-05 08:09:10"},
    };
    for (int i = 0; i < cases.size(); ++i)
        execute(QStringLiteral("Insert Into Kinds (k, v, d, dt) Values (:p0, :p1, :p2, :p3)"),
                {i, cases[i].bound, i % 2 ? QVariant(day) : QVariant(),
                 i % 2 ? QVariant(when) : QVariant()});
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < cases.size(); ++i) {
            const Case& t = cases[i];
            SCOPED_TRACE(t.what);
            auto q = open(QStringLiteral("Select v, d, dt, typeof(v) || ':' || Case When "
                                         "typeof(v)='blob' Then '' Else Coalesce(v, '') End s "
                                         "From Kinds Where k=:p0"),
                          {i});
            ASSERT_EQ(q->RecordCount(), 1);
            const QVariant v = q->Fields(0).Value();
            EXPECT_EQ(v.metaType().id(), t.readType);
            EXPECT_EQ(v.isNull(), !t.read.isValid());
            if (t.read.isValid()) {
                EXPECT_EQ(v, t.read);
            }
            EXPECT_EQ(q->Fields(3).AsString(), QString::fromUtf8(t.stored));
            const QVariant d = q->Fields(1).Value(), dt = q->Fields(2).Value();
            if (i % 2) {
                EXPECT_EQ(d, QVariant(day));
                EXPECT_EQ(dt, QVariant(when));
            } else {
                EXPECT_EQ(d.metaType().id(), QMetaType::QString);
                EXPECT_TRUE(d.isNull());
                EXPECT_TRUE(dt.isNull());
            }
        }
    }
    EXPECT_EQ(db.scalar(QStringLiteral("Select Count(*) From Kinds Where typeof(d)='text' And "
                                       "d='2024-03-05' And dt='2024-03-05 08:09:10'"))
                  .toInt(),
              cases.size() / 2);
}

// Statement errors keep their classes when a text runs again.
TEST_F(KeptStatements, ErrorsKeepTheirClassesOnEveryRun) {
    execute(QStringLiteral("Insert Into RS_BuMen (BM_No, BM_Name) Values ('01', 'a')"));
    const QString twice = QStringLiteral("Insert Into RS_BuMen (BM_No, BM_Name) Values (:p0, 'a')");
    for (int round = 0; round < 2; ++round) {
        try {
            execute(twice, {QStringLiteral("01")});
            ADD_FAILURE() << "a duplicate key went in";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.ErrorCode(), DB_E_INTEGRITYVIOLATION) << e.message().toStdString();
        }
        try {
            open(QStringLiteral("Select * From NoSuchTable"));
            ADD_FAILURE() << "a missing table was read";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.ErrorCode(), DB_E_ERRORSINCOMMAND);
            EXPECT_TRUE(e.message().contains(QStringLiteral("no such table"))) << round;
        }
        try {
            open(QStringLiteral("Select 1; Select 2"));
            ADD_FAILURE() << "two statements ran as one";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.ErrorCode(), DB_E_ERRORSINCOMMAND);
        }
        EXPECT_EQ(execute(twice, {QStringLiteral("0%1").arg(round + 2)}), 1);
    }
}

} // namespace
