// The write transaction held by a scope: commits when told, rolls back otherwise, and a
// joined scope left without its Commit keeps the outer one from committing half.

#include "support/test_database.h"

#include "platform/db/db.h"
#include "platform/db/transaction.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace platform;
using testsupport::TestDatabase;

namespace {

class WriteTransaction : public ::testing::Test {
public: // the cases of the tables call these
    void insert(const char* key) {
        db.connection().Execute(
            QStringLiteral("Insert Into AutoSerialNo (ASN_TYPE, ASN_NO) Values ('%1', 1)")
                .arg(QLatin1String(key)));
    }
    // The keys another connection sees, in order.
    QString committed() {
        auto other = db.newConnection();
        TADOQuery q;
        q.SetConnection(other.get());
        q.SQL().SetText(QStringLiteral("Select group_concat(ASN_TYPE, ',') From "
                                       "(Select ASN_TYPE From AutoSerialNo Order By ASN_TYPE)"));
        q.Open();
        return q.Fields(0).AsString();
    }

    TestDatabase db;
};

TEST_F(WriteTransaction, CommitsWhenToldAndRollsBackOtherwise) {
    {
        TWriteTransaction t(db.connection());
        EXPECT_TRUE(t.Owner());
        insert("a");
        t.Commit();
    }
    {
        TWriteTransaction t(db.connection());
        insert("b");
    }
    try {
        TWriteTransaction t(db.connection());
        insert("c");
        throw std::runtime_error("failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(db.connection().InTransaction());
    EXPECT_EQ(committed(), QStringLiteral("a"));
}

// An inner scope that joined and was left without its Commit, however the outer code goes
// on: the outer Commit rolls back everything and raises.
TEST_F(WriteTransaction, AJoinedScopeLeftUndoneStopsTheOuterCommit) {
    const struct {
        const char* name;
        std::function<void(WriteTransaction&)> inner;
    } cases[] = {
        {"early return",
         [](WriteTransaction& t) {
             TWriteTransaction joined(t.db.connection());
             EXPECT_FALSE(joined.Owner());
             t.insert("inner");
         }},
        {"exception caught outside",
         [](WriteTransaction& t) {
             try {
                 TWriteTransaction joined(t.db.connection());
                 t.insert("inner");
                 throw std::runtime_error("failed");
             } catch (const std::runtime_error&) {
             }
         }},
        {"second of two inner scopes",
         [](WriteTransaction& t) {
             {
                 TWriteTransaction done(t.db.connection());
                 t.insert("first");
                 done.Commit();
             }
             TWriteTransaction undone(t.db.connection());
             t.insert("second");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            TWriteTransaction outer(db.connection());
            insert("before");
            c.inner(*this);
            insert("after");
            EXPECT_THROW(outer.Commit(), EDatabaseError);
        }
        EXPECT_FALSE(db.connection().InTransaction());
        EXPECT_EQ(committed(), QString());
    }

    // Joined scopes that all commit leave the outer one to commit the whole.
    {
        TWriteTransaction outer(db.connection());
        insert("before");
        {
            TWriteTransaction joined(db.connection());
            insert("inner");
            joined.Commit();
        }
        outer.Commit();
    }
    EXPECT_EQ(committed(), QStringLiteral("before,inner"));
}

// A mark left by one transaction is not carried into the next one on the connection.
TEST_F(WriteTransaction, TheMarkEndsWithItsTransaction) {
    {
        TWriteTransaction outer(db.connection());
        { TWriteTransaction joined(db.connection()); }
    }
    TWriteTransaction next(db.connection());
    insert("next");
    EXPECT_NO_THROW(next.Commit());
    EXPECT_EQ(committed(), QStringLiteral("next"));
}

// A transaction begun without a scope hears of no mark: the joined scope left undone rolls
// it back at once, and its own commit then finds nothing to commit.
TEST_F(WriteTransaction, AnOuterTransactionWithoutAScopeIsRolledBack) {
    TADOConnection& c = db.connection();
    c.BeginTrans();
    insert("before");
    { TWriteTransaction joined(c); }
    EXPECT_FALSE(c.InTransaction());
    EXPECT_THROW(c.CommitTrans(), EDatabaseError);
    EXPECT_EQ(committed(), QString());
}

} // namespace
