// OpenQuery: the one error policy for opening queries, with the SQL error file.

#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

#include "foundation/pubs.h"
#include "platform/db/db.h"
#include "platform/text/encoding.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace platform;
using testsupport::DbBackend;
using testsupport::TestDatabase;

namespace {

// Runs every test against both database backends. Each test gets a fresh database holding one row,
// a work directory in which SQLError.log is looked for, and a recorder that captures message boxes
// instead of showing them.
class OpenQueryTest : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        db = std::make_unique<TestDatabase>(GetParam());
        db->useRollbackJournal(); // its header is read again at every statement
        db->insert("RS_DangAn", {{"DA_ID", 1}, {"DA_XingMing", "张三"}, {"DA_CardID", "0001"}});
        // Snapshots the file after the insert so restoreDatabase can put back a working database
        // under the same connection.
        QFile f(db->file());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        goodBytes = f.readAll();
    }

    // Overwrites the database file in place, under the open connection.
    void spoilDatabase() {
        QFile f(db->file());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Writes the same number of bytes as the snapshot, so the whole valid file is overwritten.
        // The next statement then fails as a lost connection, not as a statement error.
        ASSERT_TRUE(f.write(QByteArray(goodBytes.size(), 'x')) == goodBytes.size());
    }

    void restoreDatabase() {
        QFile f(db->file());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.write(goodBytes) == goodBytes.size());
    }

    QByteArray logBytes() const {
        QFile f(work.file("SQLError.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }

    testsupport::ScopedWorkDir work;
    testsupport::RecordingMessageBox boxes;
    std::unique_ptr<TestDatabase> db;
    QByteArray goodBytes;
};

TEST_P(OpenQueryTest, OpensAGoodStatement) {
    TADOQuery q;
    q.SetConnection(&db->connection());
    q.SQL().SetText("Select DA_XingMing from RS_DangAn Where DA_CardID='0001'");
    EXPECT_TRUE(foundation::OpenQuery(q));
    EXPECT_TRUE(q.Active());
    EXPECT_EQ(q.FieldByName("DA_XingMing").AsString(), QString("张三"));
    EXPECT_FALSE(QFile::exists(work.file("SQLError.log")));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// The statement has two lines with non-ASCII text. The log holds each line followed by CR LF in
// GBK, and no box is shown.
TEST_P(OpenQueryTest, ALostConnectionWritesTheStatementAndDisconnects) {
    TADOQuery q;
    q.SetConnection(&db->connection());
    q.SQL().Add("Select DA_ID,DA_XingMing,DA_Photo  From RS_DangAn  ");
    q.SQL().Add("Where DA_CardID='卡0001'");
    spoilDatabase();
    EXPECT_FALSE(foundation::OpenQuery(q));
    EXPECT_FALSE(db->connection().Connected());
    EXPECT_FALSE(q.Active());
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_EQ(logBytes(), platform::ToGbk("Select DA_ID,DA_XingMing,DA_Photo  From RS_DangAn  \r\n"
                                          "Where DA_CardID='卡0001'\r\n"));

    // Later opens of that connection give false at once.
    restoreDatabase();
    // OpenQuery does not reopen a disconnected connection, so even a repaired database gives
    // false.
    EXPECT_FALSE(foundation::OpenQuery(q));
    EXPECT_FALSE(db->connection().Connected());
}

TEST_P(OpenQueryTest, TwoFailuresInARowLeaveOnlyTheSecondStatement) {
    for (const char* sql :
         {"Select * From RS_DangAn Where DA_ID=1 And DA_XingMing<>'一二三四五六七八九十'",
          "Select Count(*) From RS_BuMen"}) {
        // Each round reopens the connection, because the previous failure closed it.
        db->connection().Open();
        TADOQuery q;
        q.SetConnection(&db->connection());
        q.SQL().SetText(sql);
        spoilDatabase();
        EXPECT_FALSE(foundation::OpenQuery(q));
        restoreDatabase();
    }
    // The log is rewritten on each failure, not appended, so only the last statement remains.
    EXPECT_EQ(logBytes(), QByteArray("Select Count(*) From RS_BuMen\r\n"));
}

// An unknown table is a statement error on a healthy connection. It keeps the connection open and
// writes no log.
TEST_P(OpenQueryTest, AStatementErrorReturnsFalseAndWritesNothing) {
    TADOQuery q;
    q.SetConnection(&db->connection());
    q.SQL().SetText("Select * From No_Such_Table");
    EXPECT_FALSE(foundation::OpenQuery(q));
    EXPECT_TRUE(db->connection().Connected());
    EXPECT_FALSE(QFile::exists(work.file("SQLError.log")));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_P(OpenQueryTest, AClosedConnectionReturnsFalseAndTouchesNothing) {
    {
        QFile log(work.file("SQLError.log"));
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.write("earlier");
    }
    // With the connection already closed, OpenQuery returns false and the earlier log content must
    // survive.
    db->connection().Close();
    TADOQuery q;
    q.SetConnection(&db->connection());
    q.SQL().SetText("Select * From RS_DangAn");
    EXPECT_FALSE(foundation::OpenQuery(q));
    EXPECT_FALSE(db->connection().Connected());
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(logBytes(), QByteArray("earlier"));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// Errors other than lost connections go to a message box with the shared caption and an
// information icon, not to the log.
TEST_P(OpenQueryTest, AnotherErrorIsShown) {
    TADOQuery q; // no connection: the query itself refuses to open
    q.SQL().SetText("Select * From RS_DangAn");
    EXPECT_FALSE(foundation::OpenQuery(q));
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, QString("Missing Connection or ConnectionString"));
    EXPECT_EQ(boxes.shown[0].caption, foundation::kMsgCaption);
    EXPECT_EQ(boxes.shown[0].flags, platform::MB_ICONINFORMATION | platform::MB_OK);
    EXPECT_FALSE(QFile::exists(work.file("SQLError.log")));
}

TEST_P(OpenQueryTest, ALogHeldByAnotherWriterIsLeftAloneButTheConnectionCloses) {
    const int fd =
        ::open(work.file("SQLError.log").toLocal8Bit().constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "other", 5), 5);
    // An exclusive lock held on another descriptor makes the log unwritable to OpenQuery. The log
    // keeps "other", yet the connection is still closed.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    TADOQuery q;
    q.SetConnection(&db->connection());
    q.SQL().SetText("Select * From RS_DangAn");
    spoilDatabase();
    EXPECT_FALSE(foundation::OpenQuery(q));
    ::close(fd);
    EXPECT_EQ(logBytes(), QByteArray("other"));
    EXPECT_FALSE(db->connection().Connected());
}

// Gives each instance a readable backend name in the test output.
INSTANTIATE_TEST_SUITE_P(Backends, OpenQueryTest,
                         ::testing::Values(DbBackend::Sqlite, DbBackend::OdbcSqlite),
                         [](const ::testing::TestParamInfo<DbBackend>& info) {
                             return info.param == DbBackend::Sqlite ? std::string("Sqlite")
                                                                    : std::string("OdbcSqlite");
                         });

} // namespace
