// The statements of an identification carry their values as bound parameters, so that the
// same texts come back for every employee and every day: the connection keeps them prepared
// and no value is ever read as SQL. Texts are taken as SQLite prepared them.

#include "clockin_fixture.h"
#include "ticket_fixture.h"

#include "support/statement_trace.h"

#include <QSet>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace {

// The texts of every statement run on a connection while it lives.
class TextRecorder {
public:
    explicit TextRecorder(platform::TADOConnection& connection)
        : trace_(connection, [this](sqlite3_stmt* statement) {
              if (const char* sql = sqlite3_sql(statement))
                  texts_.insert(QString::fromUtf8(sql));
          }) {}

    const QSet<QString>& texts() const { return texts_; }

private:
    QSet<QString> texts_;
    testsupport::StatementTrace trace_;
};

// The texts of the second run that the first did not send.
QStringList NewTexts(const QSet<QString>& first, const QSet<QString>& second) {
    QStringList out;
    for (const QString& text : second)
        if (!first.contains(text))
            out.append(text);
    return out;
}

class ClockInTexts : public ::testing::Test, public clockintest::ClockInFixture {
protected:
    // An arrival past the start (late) and a departure after the end, on the business date.
    QSet<QString> day(int id, const QString& date) {
        setSysDate(date);
        TextRecorder recorder(*f.sysset->acDaZuz);
        otherEmployeeBetween();
        EXPECT_TRUE(clockIn(id, date + QStringLiteral(" 08:10:00")));
        otherEmployeeBetween();
        EXPECT_TRUE(clockIn(id, date + QStringLiteral(" 17:10:00")));
        EXPECT_EQ(rowValue(id, date, QStringLiteral("YGPB_KaoQingZhuangTai")),
                  QStringLiteral("02"));
        // Bound texts are stored as the literals held them.
        EXPECT_EQ(
            f.db.scalar(QStringLiteral("Select DA_KaoQinShiJian || '|' || "
                                       "typeof(DA_KaoQinShiJian) From RS_DangAn Where DA_ID=%1")
                            .arg(id))
                .toString(),
            date + QStringLiteral(" 08:10:00|text"));
        EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_KaoQinPaiBan Where DA_ID=%1 And "
                                       "YGPB_RiQi || ''='%2'")
                            .arg(id)
                            .arg(date)),
                  1);
        return recorder.texts();
    }
};

TEST_F(ClockInTexts, AnotherEmployeeOnAnotherDaySendsNoNewText) {
    addEmployee(1);
    addEmployee(2);
    // The first run also reads what the connection learns once (the columns of the table it
    // updates).
    const QSet<QString> first = day(1, QStringLiteral("2024-03-05"));
    const QSet<QString> second = day(2, QStringLiteral("2024-03-06"));
    EXPECT_GT(first.size(), 10);
    EXPECT_TRUE(NewTexts(first, second).isEmpty())
        << NewTexts(first, second).join(QStringLiteral("\n---\n")).toStdString();
}

class MovementTexts : public ticketstest::TicketFixture {
protected:
    // A late fine on each ledger, a ticket bought at arrival and refunded at departure.
    QSet<QString> day(int id, const QString& date) {
        setBusinessDate(date);
        const QDate d = QDate::fromString(date, QStringLiteral("yyyy-MM-dd"));
        auto at = [&d](int h, int m) {
            return ticketstest::At(d.year(), d.month(), d.day(), h, m);
        };
        const QString key = QString::number(id);
        const QString empNo = QStringLiteral("E%1").arg(id);
        TextRecorder recorder(*f.sysset->acDaZuz);
        for (int mode : {1, 0}) {
            f.sysset->ModelTicketMode = static_cast<int16_t>(mode);
            w->ApplyLateFine(key, empNo, at(8, 30), false, 0, QString());
        }
        w->BuyTableTicket(key, empNo, 0, 100, date, at(8, 30));
        w->RefundTableTicket(key, empNo, date, at(17, 30));
        return recorder.texts();
    }
};

TEST_F(MovementTexts, AnotherEmployeeOnAnotherDaySendsNoNewText) {
    addPlan({});
    addWindow(1, QStringLiteral("08:00"), QStringLiteral("10:00"), 5);
    for (int id : {5, 6}) {
        Employee e;
        e.id = id;
        e.empNo = QStringLiteral("E%1").arg(id);
        addEmployee(e);
        openOneCard(id, 500);
    }
    const QSet<QString> first = day(5, QStringLiteral("2018-07-09"));
    const QSet<QString> second = day(6, QStringLiteral("2018-07-10"));

    // Both fines, the purchase and the refund were booked each day.
    for (int id : {5, 6}) {
        EXPECT_EQ(count(QStringLiteral("Select Count(*) From GongGuanDetail Where GGD_DangAnID=%1")
                            .arg(id)),
                  3);
        EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_YKT_Detail Where YKTD_Flag='D' "
                                       "And YKTD_DangAnID=%1")
                            .arg(id)),
                  3);
    }
    // The first day's run drew every counter for the first time; the second only counts on.
    EXPECT_TRUE(NewTexts(first, second).isEmpty())
        << NewTexts(first, second).join(QStringLiteral("\n---\n")).toStdString();
}

} // namespace
