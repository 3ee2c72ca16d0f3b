/*
 * Tests core::GetYKTBalance and core::GetServerNow against RS_YKT_Detail. GetYKTBalance takes the
 * period from the business date, so 2018-07-31 gives 201807. If the employee has no row of that
 * period yet, it writes a 'B' carry-forward row holding the sum of the latest carried period, then
 * returns the sum of the new period, credits minus debits. The fixture installs a fixed server
 * clock before anything reads it and clears it in its destructor, seeds employees 5 and 6 with
 * card numbers, and reads the carry-forward row back. GetServerNow reads the clock over a
 * connection of its own, kept as a direct child of acDaZuz.
 */
#include "core/ykt.h"

#include "foundation/pubs.h"
#include "platform/db/db.h"
#include "support/sysset_fixture.h"

#include <QFile>

#include <gtest/gtest.h>

#include <vector>

using testsupport::SyssetFixture;

namespace {

// Business date 2018-07-31 (period 201807) while the server's clock already stands in
// August: the period follows the business date, the row's dates the server.
const QString kSysDate = QStringLiteral("2018-07-31");
// Quarter past midnight on 2018-08-01, so the server's date and the business date fall in
// different months.
const QDateTime kServerNow(QDate(2018, 8, 1), QTime(0, 15, 30));

class OneCard : public ::testing::Test {
protected:
    OneCard() {
        // Set before any call reads the server time.
        platform::SetServerClock([] { return kServerNow; });
        addEmployee(5, QStringLiteral("0001234"));
        addEmployee(6, QStringLiteral("0005678"));
    }
    // An empty function clears the fake clock so it does not reach later tests.
    ~OneCard() override { platform::SetServerClock({}); }

    // Card numbers are text and keep their leading zeros; the card form finds employee 5 by
    // 0001234.
    void addEmployee(int id, const QString& card) {
        f.db.insert(QStringLiteral("RS_DangAn"),
                    {{QStringLiteral("DA_ID"), id}, {QStringLiteral("DA_CardID"), card}});
    }
    // The tests use flag 'B' for carry-forward rows and 'D' for movements. The period is a
    // QVariant so that a NULL can be stored, and a canteen value of 1 marks a canteen row.
    void addRow(int daId, const char* flag, const QVariant& period, double credit, double debit,
                int canteen = 0) {
        f.db.insert(QStringLiteral("RS_YKT_Detail"),
                    {{QStringLiteral("YKTD_DangAnID"), daId},
                     {QStringLiteral("YKTD_Flag"), QString::fromLatin1(flag)},
                     {QStringLiteral("YKTD_ZhangQi"), period},
                     {QStringLiteral("YKTD_CRMoney"), credit},
                     {QStringLiteral("YKTD_DRMoney"), debit},
                     {QStringLiteral("YKTD_ShiTangFlag"), canteen}});
    }
    // Uses the employee-key form: no card, canteen off.
    double balance(const QString& daId = QStringLiteral("5")) {
        return core::GetYKTBalance(*f.sysset->acDaZuz, kSysDate, QString(), daId, false);
    }
    QVariant scalar(const QString& sql) { return f.db.scalar(sql); }
    // Counts the carry-forward rows written for 201807: 1 after the first call, and still 1 after
    // further calls.
    int carryRows(int daId = 5) {
        return scalar(QStringLiteral("select count(*) from RS_YKT_Detail where YKTD_DangAnID=%1 "
                                     "and YKTD_Flag='B' and YKTD_ZhangQi='201807'")
                          .arg(daId))
            .toInt();
    }
    // The credit of the 201807 carry-forward row, which is the carried amount.
    double carried(int daId = 5) {
        return scalar(QStringLiteral("select YKTD_CRMoney from RS_YKT_Detail where "
                                     "YKTD_DangAnID=%1 and YKTD_Flag='B' and YKTD_ZhangQi='201807'")
                          .arg(daId))
            .toDouble();
    }

    SyssetFixture f;
};

TEST_F(OneCard, GetServerNowReadsTheServerOnAConnectionOfItsOwn) {
    // With the main connection closed, the clock still answers and the main connection stays
    // closed.
    f.sysset->acDaZuz->SetConnected(false);
    EXPECT_EQ(platform::ToQDateTime(core::GetServerNow()), kServerNow);
    EXPECT_FALSE(f.sysset->acDaZuz->Connected());
}

// The clock's connection is opened once and kept, not logged in afresh at every call; a
// main connection pointed elsewhere gets one of its own.
TEST_F(OneCard, GetServerNowKeepsItsConnection) {
    // The clock's connection is found as a direct TADOConnection child of acDaZuz.
    auto clockConnection = [this] {
        return f.sysset->acDaZuz->findChild<platform::TADOConnection*>(QString(),
                                                                       Qt::FindDirectChildrenOnly);
    };
    core::GetServerNow();
    platform::TADOConnection* first = clockConnection();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->Connected());
    // The SQLite handle is compared after a second call to show that the connection was not
    // reopened.
    void* handle = first->SqliteHandle();
    core::GetServerNow();
    EXPECT_EQ(clockConnection(), first);
    EXPECT_EQ(first->SqliteHandle(), handle);

    // The file replaced under the kept connection: opened again at its path, no error.
    const QString copy = f.db.file() + QStringLiteral(".copy");
    ASSERT_TRUE(QFile::copy(f.db.file(), copy));
    ASSERT_TRUE(QFile::remove(f.db.file()));
    ASSERT_TRUE(QFile::rename(copy, f.db.file()));
    EXPECT_EQ(platform::ToQDateTime(core::GetServerNow()), kServerNow);
    // The connection object is the same one and is still connected.
    EXPECT_TRUE(first->Connected());

    f.sysset->acDaZuz->SetConnected(false);
    // The appended ';' changes the connection string but not the database; the clock's connection
    // must take on the new string.
    f.sysset->acDaZuz->SetConnectionString(f.db.connectionString() + QStringLiteral(";"));
    EXPECT_EQ(platform::ToQDateTime(core::GetServerNow()), kServerNow);
    ASSERT_NE(clockConnection(), nullptr);
    EXPECT_EQ(clockConnection()->ConnectionString(), f.sysset->acDaZuz->ConnectionString());
}

TEST_F(OneCard, TheFirstCallOfAPeriodOpensItWithACarryForwardRow) {
    // With no rows at all the carried sum is 0, and exactly one row is written.
    EXPECT_EQ(balance(), 0.0);
    ASSERT_EQ(scalar(QStringLiteral("select count(*) from RS_YKT_Detail")).toInt(), 1);
    platform::TADOQuery q;
    q.SetConnection(&f.db.connection());
    q.SQL().Add(QStringLiteral("select * from RS_YKT_Detail"));
    q.Open();
    auto text = [&q](const char* name) {
        return q.FieldByName(QString::fromLatin1(name)).AsString();
    };
    EXPECT_EQ(text("YKTD_DangAnID"), QStringLiteral("5"));
    EXPECT_EQ(text("YKTD_Flag"), QStringLiteral("B"));
    // SysDate and DateTime come from the server clock (August), while ZhangQi follows the business
    // date (July).
    EXPECT_EQ(text("YKTD_SysDate"), QStringLiteral("2018-08-01"));
    EXPECT_EQ(text("YKTD_ZhangQi"), QStringLiteral("201807"));
    EXPECT_EQ(platform::ToQDateTime(q.FieldByName(QStringLiteral("YKTD_DateTime")).AsDateTime()),
              kServerNow);
    EXPECT_EQ(q.FieldByName(QStringLiteral("YKTD_CRMoney")).AsFloat(), 0.0);
    EXPECT_EQ(q.FieldByName(QStringLiteral("YKTD_DRMoney")).AsFloat(), 0.0);
    EXPECT_EQ(q.FieldByName(QStringLiteral("YKTD_Balance")).AsFloat(), 0.0);
    // GroupID 1 is the first number drawn from AutoSerialNo for YKTD_GroupID.
    EXPECT_EQ(text("YKTD_GroupID"), QStringLiteral("1"));
    EXPECT_EQ(text("YKTD_IfWriteOff"), QStringLiteral("0"));
    EXPECT_EQ(text("YKTD_XiaoFeiFenLei"), QStringLiteral("00"));
    EXPECT_EQ(text("YKTD_Descript"), QStringLiteral("上月余额"));
    EXPECT_EQ(text("YKTD_Location"), QStringLiteral("充值修正"));
    // The clerk name is stored as an empty string, not as NULL.
    EXPECT_FALSE(q.FieldByName(QStringLiteral("YKTD_ClerkName")).IsNull());
    EXPECT_EQ(text("YKTD_ClerkName"), QString());
    EXPECT_EQ(text("YKTD_ShiTangFlag"), QStringLiteral("0"));
    EXPECT_EQ(text("YKTD_ShiTangBatPay"), QStringLiteral("0"));

    // The period is open now: a second call writes nothing and draws no group number.
    EXPECT_EQ(balance(), 0.0);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from RS_YKT_Detail")).toInt(), 1);
    // ASN_NO is still 1, so the counter was not advanced.
    EXPECT_EQ(
        scalar(QStringLiteral("select ASN_NO from AutoSerialNo where ASN_TYPE='YKTD_GroupID'"))
            .toInt(),
        1);
}

// The latest 'B' period for employee 5 is 201805, giving 100-30-0.5=69.5. The 201805 canteen row,
// the 201806 debit, the 201804 rows and employee 6's rows are all left out; employee 6's 'B' row
// is later but belongs to another employee.
TEST_F(OneCard, TheLatestCarryForwardPeriodIsCarriedAndPeriodsBetweenAreNot) {
    addRow(5, "B", QStringLiteral("201804"), 1000, 0); // an older carry-forward row
    addRow(5, "D", QStringLiteral("201804"), 0, 1);
    addRow(5, "B", QStringLiteral("201805"), 100, 0); // the latest one
    addRow(5, "D", QStringLiteral("201805"), 0, 30);
    addRow(5, "D", QStringLiteral("201805"), 0, 0.5);
    addRow(5, "D", QStringLiteral("201805"), 0, 40, 1); // a canteen row
    addRow(5, "D", QStringLiteral("201806"), 0, 10);    // a period without its own 'B' row
    addRow(6, "D", QStringLiteral("201805"), 0, 3);     // another employee
    addRow(6, "B", QStringLiteral("201806"), 7, 0);

    EXPECT_EQ(balance(), 69.5);
    EXPECT_EQ(carryRows(), 1);
    // The carried amount is both the new row's credit and its YKTD_Balance.
    EXPECT_EQ(carried(), 69.5);
    EXPECT_EQ(
        scalar(QStringLiteral("select YKTD_Balance from RS_YKT_Detail where YKTD_ZhangQi='201807'"))
            .toDouble(),
        69.5);
    // Only employee 5 was asked for, so only that employee's period was opened.
    EXPECT_EQ(carryRows(6), 0);
}

// Two 201807 debits already exist, so no 'B' row is written and the balance is their sum,
// 0-12-3=-15. The 201806 carry-forward row is not added.
TEST_F(OneCard, AnyRowOfThePeriodMeansItIsOpen) {
    addRow(5, "B", QStringLiteral("201806"), 100, 0);
    addRow(5, "D", QStringLiteral("201807"), 0, 12); // a fine booked earlier this month
    addRow(5, "D", QStringLiteral("201807"), 0, 3);
    EXPECT_EQ(balance(), -15.0);
    EXPECT_EQ(carryRows(), 0);
    // No group number was drawn, so AutoSerialNo has no row.
    EXPECT_TRUE(scalar(QStringLiteral("select ASN_NO from AutoSerialNo")).isNull());
}

// The last 'B' row has an empty period, so every row with a nonempty period is summed:
// 500-450-20=30. The row with a NULL period (credit 1000) and the one with an empty period (credit
// 7) stay out.
TEST_F(OneCard, ALatestCarryForwardWithoutPeriodCarriesEveryRowWithAPeriod) {
    addRow(5, "B", QStringLiteral("201805"), 500, 0);
    addRow(5, "D", QStringLiteral("201805"), 0, 450);
    addRow(5, "D", QStringLiteral("201806"), 0, 20);
    addRow(5, "D", QVariant(), 1000, 0); // no period at all
    addRow(5, "D", QString(""), 7, 0);   // an empty period
    addRow(5, "B", QString(""), 0, 0);   // the latest carry-forward row
    EXPECT_EQ(balance(), 30.0);
    EXPECT_EQ(carried(), 30.0);
}

// The carried amount and the balance are whole cents: no single precision, and no binary
// noise of the period's sum.
TEST_F(OneCard, CarriedAmountsAreWholeCents) {
    // Each case uses its own employee, with no card, so the cases' sums do not mix.
    const struct {
        int daId;
        std::vector<double> credits; // rows of the carried period
        double written;
    } cases[] = {
        {11, {1234.56}, 1234.56},
        {12, {12345.67}, 12345.67},
        {13, {16777217.0}, 16777217.0},
        {14, {0.1, 0.2}, 0.3},
        {15, {1000000.1, 0.2, -0.1}, 1000000.2},
        {16, {-0.004}, 0.0},
    };
    // 16777217 is one past what a float's 24-bit mantissa holds exactly, so single precision would
    // give 16777216. 0.1+0.2 summed in doubles is 0.30000000000000004, which must be written as
    // 0.3. -0.004 rounds to 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.daId);
        addEmployee(c.daId, QString());
        for (double credit : c.credits)
            addRow(c.daId, "B", QStringLiteral("201806"), credit, 0);
        // The returned balance, the carry row's credit and its YKTD_Balance all hold the same
        // rounded value.
        EXPECT_EQ(balance(QString::number(c.daId)), c.written);
        EXPECT_EQ(carried(c.daId), c.written);
        EXPECT_EQ(scalar(QStringLiteral("select YKTD_Balance from RS_YKT_Detail where "
                                        "YKTD_DangAnID=%1 and YKTD_ZhangQi='201807'")
                             .arg(c.daId))
                      .toDouble(),
                  c.written);
    }
}

// The final sum fails after the row is written (its credit cannot be read back): the
// failure raises, so that no caller books a movement on a balance of 0.
TEST_F(OneCard, AFailingFinalSumRaises) {
    addRow(5, "B", QStringLiteral("201806"), 80, 0);
    // The view returns json('B') as the credit of the new 201807 carry row. SQLite cannot parse
    // that as JSON, so any read of it fails, while other rows read as before. The INSTEAD OF
    // trigger still passes inserts through to YKT_Base.
    f.db.connection().ExecuteScript(QStringLiteral(R"(
        ALTER TABLE RS_YKT_Detail RENAME TO YKT_Base;
        CREATE VIEW RS_YKT_Detail AS SELECT YKTD_ID, YKTD_DangAnID, YKTD_Flag, YKTD_SysDate,
            YKTD_ZhangQi, YKTD_DateTime, YKTD_DRMoney, YKTD_Balance, YKTD_GroupID,
            YKTD_IfWriteOff, YKTD_XiaoFeiFenLei, YKTD_Descript, YKTD_Location, YKTD_ClerkName,
            YKTD_ShiTangFlag, YKTD_ShiTangBatPay,
            CASE WHEN YKTD_Flag = 'B' AND YKTD_ZhangQi = '201807' THEN json(YKTD_Flag)
                 ELSE YKTD_CRMoney END AS YKTD_CRMoney
            FROM YKT_Base;
        CREATE TRIGGER YKT_Insert INSTEAD OF INSERT ON RS_YKT_Detail BEGIN
            INSERT INTO YKT_Base (YKTD_DangAnID, YKTD_Flag, YKTD_SysDate, YKTD_ZhangQi,
                YKTD_DateTime, YKTD_CRMoney, YKTD_DRMoney, YKTD_Balance, YKTD_GroupID,
                YKTD_IfWriteOff, YKTD_XiaoFeiFenLei, YKTD_Descript, YKTD_Location,
                YKTD_ClerkName, YKTD_ShiTangFlag, YKTD_ShiTangBatPay)
            VALUES (NEW.YKTD_DangAnID, NEW.YKTD_Flag, NEW.YKTD_SysDate, NEW.YKTD_ZhangQi,
                NEW.YKTD_DateTime, NEW.YKTD_CRMoney, NEW.YKTD_DRMoney, NEW.YKTD_Balance,
                NEW.YKTD_GroupID, NEW.YKTD_IfWriteOff, NEW.YKTD_XiaoFeiFenLei, NEW.YKTD_Descript,
                NEW.YKTD_Location, NEW.YKTD_ClerkName, NEW.YKTD_ShiTangFlag,
                NEW.YKTD_ShiTangBatPay);
        END;
    )"));
    // The call raises instead of returning 0.
    EXPECT_THROW(balance(), platform::EOleException);
    EXPECT_THROW(scalar(QStringLiteral("select Sum(YKTD_CRMoney) from RS_YKT_Detail where "
                                       "YKTD_ZhangQi='201807'")),
                 platform::EOleException);
    // The carry row did reach the base table, with the 201806 credit of 80.
    EXPECT_EQ(
        scalar(QStringLiteral("select YKTD_CRMoney from YKT_Base where YKTD_ZhangQi='201807'"))
            .toDouble(),
        80.0);
}

TEST_F(OneCard, FailuresBeforeTheLedgerRaiseAndWriteNothing) {
    // The server's clock is read on a connection of its own, before any ledger statement.
    auto ledger = f.db.newConnection();
    // The main connection now points at a database that cannot be reached, so reading the clock
    // fails before the ledger connection is used.
    f.sysset->acDaZuz->SetConnected(false);
    f.sysset->acDaZuz->SetConnectionString(
        foundation::GetConnectionString(QStringLiteral("127.0.0.1"), QStringLiteral("NoSuchDb"),
                                        QStringLiteral("SQL"), QStringLiteral("pw")));
    EXPECT_THROW(core::GetYKTBalance(*ledger, kSysDate, QString(), QStringLiteral("5"), false),
                 platform::EOleException);

    // A business date not written in the expected form is refused.
    EXPECT_THROW(core::GetYKTBalance(*ledger, QStringLiteral("31.07.2018"), QString(),
                                     QStringLiteral("5"), false),
                 platform::EConvertError);
    // A key that is not a number is refused.
    EXPECT_THROW(core::GetYKTBalance(*ledger, kSysDate, QString(), QStringLiteral("5)--"), false),
                 platform::EConvertError);
    // None of the three calls wrote a row.
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from RS_YKT_Detail")).toInt(), 0);
}

// The forms no caller uses write their carry-forward row so that the next call finds it.
TEST_F(OneCard, TheCardAndCanteenFormsOpenTheirPeriodOnce) {
    // Employee 5's 201806 period holds 20 outside the canteen and 9 in it; the card form counts
    // the first, the canteen form the second.
    addRow(5, "B", QStringLiteral("201806"), 20, 0);
    addRow(5, "B", QStringLiteral("201806"), 9, 0, 1);
    // The loop runs twice: the second round must find both 201807 rows and write nothing.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(core::GetYKTBalance(*f.sysset->acDaZuz, kSysDate, QStringLiteral("0001234"),
                                      QString(), false),
                  20.0);
        EXPECT_EQ(
            core::GetYKTBalance(*f.sysset->acDaZuz, kSysDate, QString(), QStringLiteral("5"), true),
            9.0);
    }
    // One carry row per form, so two in all.
    EXPECT_EQ(carryRows(), 2);
    EXPECT_EQ(scalar(QStringLiteral("select YKTD_CRMoney from RS_YKT_Detail where "
                                    "YKTD_ZhangQi='201807' and YKTD_ShiTangFlag=1"))
                  .toDouble(),
              9.0);
    // An unknown card has nobody to open a period for.
    EXPECT_EQ(
        core::GetYKTBalance(*f.sysset->acDaZuz, kSysDate, QStringLiteral("x'y"), QString(), false),
        0.0);
    // Two seeded rows plus two carry rows; the unknown card wrote nothing.
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from RS_YKT_Detail")).toInt(), 4);
}

} // namespace
