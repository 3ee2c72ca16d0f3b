/*
 * Checks core::RecalcTicketBalance, which returns an employee's carried DA_TicketBalancePreMonth
 * plus the month's GongGuanDetail sum and stores the result in DA_TicketBalance through the shared
 * acCmd command. The month's sum is paid money minus ticket money, and cancelled rows are left out
 * of it. The fixture sets the system date parameter to 2018-07-09, so July 2018 is the month that
 * counts; its helpers add employees and ledger rows and read a stored balance back. Each test also
 * checks what is left on acCmd and that no message box was shown, and a separate test checks that
 * the money columns hold exactly a 32-bit INT.
 */
#include "core/modulepubs.h"

#include "platform/db/db.h"
#include "support/sysset_fixture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using testsupport::SyssetFixture;

namespace {

// Fields go into GongGuanDetail in this order. theDate is inserted as text, so a time of day can
// follow the date, and a cancel of 1 keeps the row out of the sum.
struct Ledger {
    int daId;
    const char* theDate;
    double payed;
    double ticket;
    int cancel;
};

class TicketBalance : public ::testing::Test {
protected:
    // RecalcTicketBalance takes its month from this parameter; the last test shows that a date
    // written with slashes here is refused with EConvertError.
    TicketBalance() {
        f.db.insert(QStringLiteral("ZR_SYSPARA"),
                    {{QStringLiteral("SP_Name"), QStringLiteral("系统日期")},
                     {QStringLiteral("SP_Value"), QStringLiteral("2018-07-09")}});
    }
    // DA_TicketBalance starts at 42 so a test can tell whether the recalculation wrote to this
    // row.
    void addEmployee(int id, const QVariant& preMonth, int balance = 42) {
        f.db.insert(QStringLiteral("RS_DangAn"),
                    {{QStringLiteral("DA_ID"), id},
                     {QStringLiteral("DA_TicketBalancePreMonth"), preMonth},
                     {QStringLiteral("DA_TicketBalance"), balance}});
    }
    void addLedger(const Ledger& row) {
        f.db.insert(QStringLiteral("GongGuanDetail"),
                    {{QStringLiteral("GGD_DangAnID"), row.daId},
                     {QStringLiteral("GGD_TheDate"), QString::fromLatin1(row.theDate)},
                     {QStringLiteral("GGD_PayedMoney"), row.payed},
                     {QStringLiteral("GGD_TicketMoney"), row.ticket},
                     {QStringLiteral("GGD_CancelFlag"), row.cancel}});
    }
    // An invalid QVariant here means the employee has no row.
    QVariant stored(int id) {
        return f.db.scalar(
            QStringLiteral("select DA_TicketBalance from RS_DangAn where DA_ID=%1").arg(id));
    }

    SyssetFixture f;
};

// In every case, expected equals preMonth plus monthSum. In the second case, 50-20 from 2018-07-01
// and 0-5 from 2018-07-09 give 25. The cancelled row, the 2017 row and employee 8's row stay out,
// so the result is 100+25=125.
TEST_F(TicketBalance, CarriedBalancePlusTheMonthsValidRows) {
    struct Case {
        const char* name;
        QVariant preMonth; // invalid: no employee row
        std::vector<Ledger> rows;
        int expected;
        int monthSum; // what the update adds to the carried balance
        std::optional<double> storedAfter;
    };
    // In the third case the sum is 1+2+4=7: a time late on the month's last day still counts, but
    // 2018-06-30 and 2018-08-01 do not. In the sixth case, 2147483647-2147483647-1 gives a month
    // sum of -2147483648, which still fits in 32 bits, and a total of -1.
    const Case cases[] = {
        {"no row this month: the sum is NULL", 100, {{7, "2018-06-30", 50, 0, 0}}, 100, 0, 100},
        {"cancelled rows and other years do not count",
         100,
         {{7, "2018-07-01", 50, 20, 0},
          {7, "2018-07-31", 10, 0, 1},
          {7, "2017-07-09", 99, 0, 0},
          {7, "2018-07-09", 0, 5, 0},
          {8, "2018-07-09", 1000, 0, 0}},
         125,
         25,
         125},
        {"the month's first and last day count, the days around it do not",
         100,
         {{7, "2018-06-30", 1000, 0, 0},
          {7, "2018-07-01", 1, 0, 0},
          {7, "2018-07-31", 2, 0, 0},
          {7, "2018-07-31 23:59:59", 4, 0, 0},
          {7, "2018-08-01", 1000, 0, 0}},
         107,
         7,
         107},
        {"a negative sum", 100, {{7, "2018-07-02", 0, 5, 0}}, 95, -5, 95},
        // Balances are 32-bit amounts, as the columns: nothing is cut to 16 bits.
        {"beyond 16 bits",
         40000,
         {{7, "2018-07-03", 30000, 0, 0}, {7, "2018-07-04", 0, 70, 0}},
         69930,
         29930,
         69930},
        {"the 32-bit bounds",
         2147483647,
         {{7, "2018-07-03", 0, 2147483647, 0}, {7, "2018-07-04", 0, 1, 0}},
         -1,
         -2147483647 - 1,
         -1},
        {"no employee row: the month's sum alone",
         QVariant(),
         {{7, "2018-07-05", 30, 0, 0}},
         30,
         30,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both tables are emptied so that each case starts from its own rows only.
        f.db.exec(QStringLiteral("DELETE FROM RS_DangAn"));
        f.db.exec(QStringLiteral("DELETE FROM GongGuanDetail"));
        if (c.preMonth.isValid())
            addEmployee(7, c.preMonth);
        // Employee 8 holds 42 and, in one case, a ledger row; its balance must stay, so the update
        // may touch DA_ID 7 only.
        addEmployee(8, 1);
        for (const Ledger& row : c.rows)
            addLedger(row);

        // The key goes in as text and must parse as a number, as the failure test shows.
        EXPECT_EQ(core::RecalcTicketBalance(QStringLiteral("7")), c.expected);
        // The update's parameters stay on the shared acCmd after the call. MonthSum holds the
        // month's sum alone, not the total.
        platform::TParameters& update = f.sysset->acCmd->Parameters();
        EXPECT_EQ(update.ParamByName(QStringLiteral("MonthSum")).Value().toInt(), c.monthSum);
        EXPECT_EQ(update.ParamByName(QStringLiteral("DA_ID")).Value().toInt(), 7);
        // With no employee row the update matches nothing, so there is no balance to read,
        // although the call still returned the month's sum of 30.
        if (c.storedAfter)
            EXPECT_DOUBLE_EQ(stored(7).toDouble(), *c.storedAfter);
        else
            EXPECT_FALSE(stored(7).isValid());
        EXPECT_EQ(stored(8).toInt(), 42); // another employee's balance stays
    }
    // Checked once after all the cases: none of them showed a box.
    EXPECT_TRUE(f.boxes.shown.isEmpty());
}

// The whole-yuan money columns hold what SQL Server's INT holds, in both schema files: a
// fraction or a value beyond 32 bits is refused, a whole number stays what it is.
TEST(MoneyColumns, HoldWhatAnIntHolds) {
    // Each entry is table.column; the table part selects the key column below.
    const QStringList columns = {
        QStringLiteral("RS_DangAn.DA_TicketBalance"),
        QStringLiteral("RS_DangAn.DA_TicketBalancePreMonth"),
        QStringLiteral("RS_DangAn.DA_YaJin"),
        QStringLiteral("RS_PaiBanTeShuFangAn.PBTSFA_ChiDaoFaKuanE"),
        QStringLiteral("GongGuanTicketMoneyPlan.GGTMP_FirstTicketMoney"),
        QStringLiteral("GongGuanChuQinFangAn.GGCQF_FaKuanJinE"),
        QStringLiteral("GongGuanDetail.GGD_PayedMoney"),
        QStringLiteral("GongGuanDetail.GGD_TicketMoney"),
    };
    struct Case {
        QVariant value;
        QVariant stored; // invalid: refused
    };
    const Case cases[] = {
        {22, 22},
        {-5, -5},
        {22.0, 22},
        {QStringLiteral("22"), 22},
        {22.5, QVariant()},
        {QStringLiteral("22.5"), QVariant()},
        {QStringLiteral("abc"), QVariant()},
        {qint64(2147483647), qint64(2147483647)},
        {qint64(-2147483648LL), qint64(-2147483648LL)},
        {qint64(2147483648LL), QVariant()},
        {qint64(-2147483649LL), QVariant()},
    };
    // SQL Server's columns are INT.
    const QString mssql =
        testsupport::TestDatabase::readSource(QStringLiteral("db/schema.mssql.sql"));
    SyssetFixture f;
    // Every insert gets a fresh key, starting at 101. One fixture therefore serves all columns and
    // cases, and no row is refused because its key is a duplicate.
    int key = 100;
    for (const QString& qualified : columns) {
        const QString table = qualified.section(QLatin1Char('.'), 0, 0);
        const QString column = qualified.section(QLatin1Char('.'), 1, 1);
        // The schema file must declare each column INT NOT NULL. The \b stops a longer name that
        // ends in the same text from matching.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("\\b%1 INT NOT NULL").arg(column))
                        .match(mssql)
                        .hasMatch())
            << column.toStdString();
        for (const Case& c : cases) {
            SCOPED_TRACE((column + QLatin1Char(' ') + c.value.toString()).toStdString());
            // Any table not listed falls through to GGD_ID, which serves GongGuanDetail.
            const QString keyColumn =
                table == u"RS_DangAn"                 ? QStringLiteral("DA_ID")
                : table == u"RS_PaiBanTeShuFangAn"    ? QStringLiteral("PBTSFA_ID")
                : table == u"GongGuanTicketMoneyPlan" ? QStringLiteral("GGTMP_ID")
                : table == u"GongGuanChuQinFangAn"    ? QStringLiteral("GGCQF_ID")
                                                      : QStringLiteral("GGD_ID");
            ++key;
            bool refused = false;
            // A refusal surfaces as a platform::Exception from the insert; any other outcome
            // counts as stored.
            try {
                f.db.insert(table, {{keyColumn, key}, {column, c.value}});
            } catch (const platform::Exception&) {
                refused = true;
            }
            EXPECT_EQ(refused, !c.stored.isValid());
            if (c.stored.isValid()) {
                // SQLite's typeof joined to the value checks both the storage class and the
                // number. For example, 22.0 and "22" must come back as integer:22, not as a real
                // or as text.
                EXPECT_EQ(
                    f.db.scalar(QStringLiteral("select typeof(%1) || ':' || %1 from %2 where %3=%4")
                                    .arg(column, table, keyColumn)
                                    .arg(key))
                        .toString(),
                    QStringLiteral("integer:") + c.stored.toString());
            }
        }
    }
}

// Dropping the ledger table makes the month's sum fail. The call then returns 0, DA_TicketBalance
// keeps 42, no statement is left on acCmd and no box is shown.
TEST_F(TicketBalance, AMonthsSumThatCannotBeOpenedGivesZeroAndWritesNothing) {
    addEmployee(7, 100);
    f.db.exec(QStringLiteral("DROP TABLE GongGuanDetail"));
    EXPECT_EQ(core::RecalcTicketBalance(QStringLiteral("7")), 0);
    EXPECT_EQ(stored(7).toInt(), 42);
    EXPECT_TRUE(f.sysset->acCmd->CommandText().isEmpty());
    EXPECT_TRUE(f.boxes.shown.isEmpty());
}

TEST_F(TicketBalance, FailuresRaiseBeforeAnythingIsWritten) {
    addEmployee(7, 2147483647);
    addLedger({7, "2018-07-04", 1, 0, 0});
    // A balance beyond the ledger's 32 bits is refused rather than wrapped: the result,
    EXPECT_THROW(core::RecalcTicketBalance(QStringLiteral("7")), platform::EIntOverflow);
    // and the month's sum on its own.
    f.db.exec(QStringLiteral("UPDATE RS_DangAn SET DA_TicketBalancePreMonth=-100"));
    // The sum alone is 1+2147483647=2147483648, beyond 32 bits. The total with -100 carried,
    // 2147483548, would fit, so the sum itself must be what overflows.
    addLedger({7, "2018-07-05", 2147483647, 0, 0});
    EXPECT_THROW(core::RecalcTicketBalance(QStringLiteral("7")), platform::EIntOverflow);
    // Neither overflow reached the update.
    EXPECT_EQ(stored(7).toInt(), 42);

    // The key is pasted unquoted, so it must be a number.
    EXPECT_THROW(core::RecalcTicketBalance(QStringLiteral("7 or 1=1")), platform::EConvertError);
    // An empty key is refused the same way.
    EXPECT_THROW(core::RecalcTicketBalance(QString()), platform::EConvertError);

    f.db.exec(QStringLiteral("UPDATE RS_DangAn SET DA_TicketBalancePreMonth=1"));
    // A system date written with slashes cannot be read as the month.
    f.db.exec(QStringLiteral("UPDATE ZR_SYSPARA SET SP_Value='2018/07/09'"));
    EXPECT_THROW(core::RecalcTicketBalance(QStringLiteral("7")), platform::EConvertError);
    EXPECT_EQ(stored(7).toInt(), 42);
    // The empty command text shows that the update was never prepared.
    EXPECT_TRUE(f.sysset->acCmd->CommandText().isEmpty());
}

} // namespace
