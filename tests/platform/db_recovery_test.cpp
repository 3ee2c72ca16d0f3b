// A connection whose database file went away comes back on its own: the loss is a
// connection failure, the connection drops the dead file, and the next statement opens the
// file at its path again.

#include "support/test_database.h"

#include "platform/db/db.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace platform;
using testsupport::TestDatabase;

namespace {

TEST(DbRecovery, AFileDeletedAndPutBackIsOpenedAgain) {
    TestDatabase db;
    TADOConnection& c = db.connection();
    c.Execute(QStringLiteral("Insert Into RS_BuMen (BM_No, BM_Name) Values ('01', 'a')"));

    const QString copy = db.file() + QStringLiteral(".copy");
    ASSERT_TRUE(QFile::copy(db.file(), copy));
    ASSERT_TRUE(QFile::remove(db.file()));
    ASSERT_TRUE(QFile::rename(copy, db.file()));

    try {
        c.Execute(QStringLiteral("Insert Into RS_BuMen (BM_No, BM_Name) Values ('02', 'b')"));
        ADD_FAILURE() << "the write on the dead file went through";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.ErrorCode(), EOleException::E_FAIL_CODE) << e.message().toStdString();
    }
    EXPECT_FALSE(c.Connected());
    c.Execute(QStringLiteral("Insert Into RS_BuMen (BM_No, BM_Name) Values ('03', 'c')"));
    // The file put back is what it was when copied ('01' was in the log of the file that
    // went away, not in the file), never merged with that log.
    EXPECT_EQ(db.scalar(QStringLiteral("Select Group_Concat(BM_No) From RS_BuMen")).toString(),
              QStringLiteral("03"));
}

} // namespace
