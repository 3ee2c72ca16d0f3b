// The work of an identification does not grow with the employee's history: the schedule
// windows are found by their end and the ticket month by a date range, so that an index
// bounds each lookup to the latest rows. Work is counted in SQLite's virtual-machine steps
// of every statement the station sends, which grow with every row a statement reads.

#include "clockin_fixture.h"

#include "core/modulepubs.h"
#include "support/statement_trace.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace clockintest;

namespace {

// Sums the steps of every statement run on a connection while it lives.
class StepCounter {
public:
    explicit StepCounter(platform::TADOConnection& connection)
        : trace_(connection, [this](sqlite3_stmt* statement) {
              steps_ += sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_VM_STEP, 1);
          }) {}

    long long take() { return std::exchange(steps_, 0); }

private:
    long long steps_ = 0;
    testsupport::StatementTrace trace_;
};

class History : public ::testing::Test, public ClockInFixture {
protected:
    // days of worked history before the business date: a schedule row, two punches, a
    // ticket bought and refunded.
    void addHistory(int id, int days) {
        f.db.exec(QStringLiteral("BEGIN"));
        const QDate today(2024, 3, 5);
        for (int k = days; k >= 1; --k) {
            const QString day = today.addDays(-k).toString(QStringLiteral("yyyy-MM-dd"));
            addDayRow(id, day, QStringLiteral("01"), 0, day + QStringLiteral(" 07:55:00"));
            for (const char* at : {" 07:55:00", " 17:05:00"})
                f.db.insert(QStringLiteral("RS_KaoQinMingXi"),
                            {{QStringLiteral("DA_ID"), id},
                             {QStringLiteral("KQMX_Time"), day + QLatin1String(at)}});
            for (int money : {100, -100})
                f.db.insert(QStringLiteral("GongGuanDetail"),
                            {{QStringLiteral("GGD_DangAnID"), id},
                             {QStringLiteral("GGD_TheDate"), day},
                             {QStringLiteral("GGD_PayedMoney"), money},
                             {QStringLiteral("GGD_State"), money > 0 ? 3 : -1}});
        }
        f.db.exec(QStringLiteral("COMMIT"));
    }

    // Steps of an arrival, a departure and the ticket balance of one employee.
    long long identifications(int id) {
        StepCounter counter(*f.sysset->acDaZuz);
        EXPECT_TRUE(clockIn(id, QStringLiteral("2024-03-05 07:50:00")));
        otherEmployeeBetween();
        EXPECT_TRUE(clockIn(id, QStringLiteral("2024-03-05 17:10:00")));
        otherEmployeeBetween();
        core::RecalcTicketBalance(QString::number(id));
        return counter.take();
    }
};

TEST_F(History, TenYearsOfHistoryCostWhatTwoWeeksCost) {
    addEmployee(1);
    addEmployee(2);
    addHistory(1, 14);
    addHistory(2, 3650);

    const long long recent = identifications(1);
    const long long long_ = identifications(2);

    const QString state = QStringLiteral("YGPB_KaoQingZhuangTai");
    EXPECT_EQ(rowValue(1, QStringLiteral("2024-03-05"), state), QStringLiteral("01"));
    EXPECT_EQ(rowValue(2, QStringLiteral("2024-03-05"), state), QStringLiteral("01"));
    // A statement that read the whole history would add thousands of steps.
    EXPECT_LT(long_, recent + recent / 10) << "two weeks: " << recent << ", ten years: " << long_;
}

} // namespace
