// What a connection keeps between statements: the columns and key of a table that rows are
// written back to are read from the catalogue once per connection, not at every Post.

#include "support/test_database.h"

#include "platform/db/db.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace platform;
using testsupport::TestDatabase;

namespace {

// Counts the catalogue reads a SQLite connection runs while it lives.
class CatalogueReads {
public:
    explicit CatalogueReads(TADOConnection& c) : db_(static_cast<sqlite3*>(c.SqliteHandle())) {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &CatalogueReads::onStatement, this);
    }
    ~CatalogueReads() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    CatalogueReads(const CatalogueReads&) = delete;
    CatalogueReads& operator=(const CatalogueReads&) = delete;
    int count = 0;

private:
    static int onStatement(unsigned, void* self, void*, void* text) {
        if (QByteArray(static_cast<const char*>(text)).toLower().contains("table_info"))
            ++static_cast<CatalogueReads*>(self)->count;
        return 0;
    }
    sqlite3* db_;
};

void SetState(TADOConnection& c, int id, const char* state) {
    TADOQuery q;
    q.SetConnection(&c);
    q.SQL().SetText(QStringLiteral("Select * from RS_KaoQinPaiBan Where YGPB_ID=%1").arg(id));
    q.Open();
    q.Edit();
    q.FieldByName(QStringLiteral("YGPB_KaoQingZhuangTai")).SetAsString(QString::fromLatin1(state));
    q.Post();
}

TEST(DbReuse, ATablesColumnsAreReadOncePerConnection) {
    TestDatabase db;
    for (int id : {1, 2})
        db.insert(QStringLiteral("RS_KaoQinPaiBan"),
                  {{QStringLiteral("YGPB_ID"), id}, {QStringLiteral("DA_ID"), 5}});
    TADOConnection& c = db.connection();
    {
        CatalogueReads reads(c);
        SetState(c, 1, "04");
        const int first = reads.count;
        EXPECT_GT(first, 0);
        SetState(c, 2, "01");
        SetState(c, 1, "02");
        EXPECT_EQ(reads.count, first);
    }
    // A new connection reads them afresh.
    c.Close();
    c.Open();
    CatalogueReads reads(c);
    SetState(c, 2, "05");
    EXPECT_GT(reads.count, 0);
    EXPECT_EQ(db.scalar(QStringLiteral("Select group_concat(YGPB_KaoQingZhuangTai) From "
                                       "RS_KaoQinPaiBan Order By YGPB_ID"))
                  .toString(),
              QStringLiteral("02,05"));
}

} // namespace
