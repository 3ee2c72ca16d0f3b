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

// A punch time bound through the binder lands as the parameter's own date-time setter puts
// it, to the millisecond; the TDateTime bare would be a number in the column.
TEST(BoundStatement, ADateTimeIsStoredAsTheParameterStoresIt) {
    SyssetFixture f;
    const QString insert =
        QStringLiteral("Insert Into RS_KaoQinMingXi (DA_ID,KQMX_Time) Values (:DA_ID,:KQMX_Time)");
    const platform::TDateTime times[] = {
        platform::EncodeDate(2024, 5, 8) + platform::EncodeTime(11, 7, 0, 0),
        platform::EncodeDate(1999, 12, 31) + platform::EncodeTime(23, 59, 59, 999)};
    for (const platform::TDateTime t : times) {
        SCOPED_TRACE(t);
        f.db.exec(QStringLiteral("Delete From RS_KaoQinMingXi"));
        core::SetCommand(*f.sysset->acCmd, insert,
                         {{"DA_ID", 1}, {"KQMX_Time", core::DateTimeValue(t)}})
            .Execute();
        platform::TADOCommand byHand;
        byHand.SetConnection(f.sysset->acDaZuz);
        byHand.SetCommandText(insert);
        byHand.Parameters().ParamByName(QStringLiteral("DA_ID")).SetAsInteger(2);
        byHand.Parameters().ParamByName(QStringLiteral("KQMX_Time")).SetAsDateTime(t);
        byHand.Execute();
        EXPECT_EQ(
            f.db.scalar(QStringLiteral("Select Count(Distinct typeof(KQMX_Time) || KQMX_Time) "
                                       "From RS_KaoQinMingXi"))
                .toInt(),
            1);
        EXPECT_EQ(f.db.scalar(QStringLiteral("Select typeof(KQMX_Time) From RS_KaoQinMingXi "
                                             "Where DA_ID=1"))
                      .toString(),
                  QStringLiteral("text"));
    }
}

TEST(BoundStatement, AKeyIsBoundAsTheNumberItStandsFor) {
    EXPECT_EQ(core::KeyValue(QStringLiteral("0042")), QVariant(42));
    EXPECT_EQ(core::KeyValue(QStringLiteral("-7")), QVariant(-7));
    EXPECT_EQ(core::KeyValue(QStringLiteral("0042")).typeId(), QMetaType::Int);
    EXPECT_EQ(core::KeyValue(QStringLiteral("2147483648")).toLongLong(), 2147483648LL);
    EXPECT_THROW(core::KeyValue(QStringLiteral("4 Or 1=1")), platform::EConvertError);
    EXPECT_THROW(core::KeyValue(QString()), platform::EConvertError);
}

} // namespace
