// Statements with bound values: every placeholder is given its value at each call (none is
// kept from an earlier one), and texts are stored and found exactly as given.

#include "core/statement.h"

#include "support/sysset_fixture.h"

#include <gtest/gtest.h>

using testsupport::SyssetFixture;

namespace {

const QString kInsertCard =
    QStringLiteral("Insert Into RS_DangAn (DA_ID,DA_CardID) Values (:DA_ID,:DA_CardID)");
const QString kByCard =
    QStringLiteral("Select DA_ID,DA_CardID From RS_DangAn Where DA_CardID=:DA_CardID");

TEST(BoundStatement, TextsAreStoredAndFoundAsGiven) {
    SyssetFixture f;
    const QString cards[] = {QStringLiteral("0003'0004"), QStringLiteral("夜班"),
                             QStringLiteral("12:30 :DA_ID"), QStringLiteral("x' Or '1'='1")};
    qlonglong id = 0;
    for (const QString& card : cards) {
        SCOPED_TRACE(card.toStdString());
        ++id;
        core::SetCommand(*f.sysset->acCmd, kInsertCard, {{"DA_ID", id}, {"DA_CardID", card}})
            .Execute();
        EXPECT_EQ(
            f.db.scalar(QStringLiteral("Select DA_CardID From RS_DangAn Where DA_ID=%1").arg(id))
                .toString(),
            card);

        platform::TADOQuery q;
        q.SetConnection(f.sysset->acDaZuz);
        core::OpenStatement(q, kByCard, {{"DA_CardID", card}});
        ASSERT_EQ(q.RecordCount(), 1);
        EXPECT_EQ(q.FieldByName(QStringLiteral("DA_ID")).AsInteger(), id);
        EXPECT_EQ(q.FieldByName(QStringLiteral("DA_CardID")).AsString(), card);
    }
}

TEST(BoundStatement, EveryPlaceholderNeedsItsOwnValue) {
    SyssetFixture f;
    platform::TADOQuery q;
    q.SetConnection(f.sysset->acDaZuz);
    const QString both =
        QStringLiteral("Select DA_ID From RS_DangAn Where DA_ID=:DA_ID And DA_CardID=:DA_CardID");
    core::OpenStatement(q, both, {{"DA_ID", 1}, {"DA_CardID", QStringLiteral("7")}});

    // The same text again: the card of the call before is not taken for a missing one.
    EXPECT_THROW(core::SetStatement(q, both, {{"DA_ID", 2}}), platform::EDatabaseError);
    // A name the statement does not hold.
    EXPECT_THROW(core::SetStatement(q, kByCard, {{"DA_CardID", QStringLiteral("7")}, {"DA_ID", 2}}),
                 platform::EDatabaseError);
    EXPECT_THROW(core::SetCommand(*f.sysset->acCmd, kInsertCard, {{"DA_ID", 3}}),
                 platform::EDatabaseError);
    EXPECT_EQ(f.db.scalar(QStringLiteral("Select Count(*) From RS_DangAn")).toInt(), 0);
}

TEST(BoundStatement, AKeyIsBoundAsTheNumberItStandsFor) {
    EXPECT_EQ(core::KeyValue(QStringLiteral("0042")), QVariant(qlonglong{42}));
    EXPECT_EQ(core::KeyValue(QStringLiteral("-7")), QVariant(qlonglong{-7}));
    EXPECT_THROW(core::KeyValue(QStringLiteral("4 Or 1=1")), platform::EConvertError);
    EXPECT_THROW(core::KeyValue(QString()), platform::EConvertError);
}

} // namespace
