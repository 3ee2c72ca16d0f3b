// Every ledger movement is booked whole: a failure between its writes leaves both ledgers
// and the cached balances as they were, and a slip that cannot be printed undoes nothing.

#include "terminal/ticket_fixture.h"

#include "platform/errors.h"

#include <functional>

using namespace ticketstest;

namespace {

class Movements : public TicketFixture {
public: // the cases of the table call the movements
    Movements() {
        addPlan({});
        addEmployee({});
        f.sysset->PrintTicketAfterTopUp = true;
        f.db.exec(QStringLiteral("Update RS_DangAn Set DA_TicketBalance=100"));
        openOneCard(5, 500);
    }
    void buy() {
        w->BuyTableTicket(QStringLiteral("5"), QStringLiteral("E005"), 0, 100, kBusinessDate,
                          At(2018, 7, 9, 20, 15));
    }
    void refund() {
        w->RefundTableTicket(QStringLiteral("5"), QStringLiteral("E005"), kBusinessDate,
                             At(2018, 7, 10, 2, 0));
    }
    void fine(int mode) {
        f.sysset->ModelTicketMode = static_cast<int16_t>(mode);
        w->ApplyLateFine(QStringLiteral("5"), QStringLiteral("E005"), At(2018, 7, 9, 20, 15), true,
                         30, QStringLiteral("节日"));
    }
    // Both ledgers and the employee's cached balances, as one text.
    QString ledgers() {
        QString text;
        for (const auto& row : rows(QStringLiteral("Select * From GongGuanDetail Order By GGD_ID")))
            text += QStringList(row.values()).join(QLatin1Char('|')) + QLatin1Char('\n');
        for (const auto& row : rows(QStringLiteral("Select * From RS_YKT_Detail Order By YKTD_ID")))
            text += QStringList(row.values()).join(QLatin1Char('|')) + QLatin1Char('\n');
        return text + value(QStringLiteral("Select DA_TicketBalance || '/' || DA_YKT_Balance From "
                                           "RS_DangAn Where DA_ID=5"));
    }
};

struct FailureCase {
    const char* name;
    std::function<void(Movements&)> prepare;
    std::function<void(Movements&)> run;
    const char* trigger; // the write that fails
    const char* booked;  // rows of the movement once it went through
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

const char* const kDebitFails =
    "CREATE TRIGGER fail_once BEFORE INSERT ON RS_YKT_Detail WHEN NEW.YKTD_Flag='D' "
    "BEGIN SELECT RAISE(ABORT, '断电'); END";
const char* const kCardBalanceFails =
    "CREATE TRIGGER fail_once BEFORE UPDATE OF DA_YKT_Balance ON RS_DangAn "
    "BEGIN SELECT RAISE(ABORT, '断电'); END";
const char* const kTicketBalanceFails =
    "CREATE TRIGGER fail_once BEFORE UPDATE OF DA_TicketBalance ON RS_DangAn "
    "BEGIN SELECT RAISE(ABORT, '断电'); END";

class MovementsFailing : public Movements, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MovementsFailing, AFailureBetweenTheWritesBooksNothing) {
    const FailureCase& c = GetParam();
    if (c.prepare)
        c.prepare(*this);
    clearLog();
    newSlips();
    const QString before = ledgers();

    f.db.exec(QString::fromUtf8(c.trigger));
    EXPECT_THROW(c.run(*this), platform::EOleException);
    EXPECT_EQ(ledgers().toStdString(), before.toStdString());
    EXPECT_FALSE(f.sysset->acDaZuz->InTransaction());
    for (const QString& line : logLines())
        EXPECT_FALSE(line.contains(QStringLiteral("成功"))) << line.toStdString();
    EXPECT_TRUE(newSlips().isEmpty());

    // The fault gone, the next identification books the movement, once.
    f.db.exec(QStringLiteral("DROP TRIGGER fail_once"));
    c.run(*this);
    EXPECT_EQ(count(QString::fromUtf8(c.booked)), 1);
    c.run(*this);
    EXPECT_EQ(count(QString::fromUtf8(c.booked)), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, MovementsFailing,
    ::testing::Values(
        FailureCase{"PurchaseDebit", nullptr, [](Movements& m) { m.buy(); }, kDebitFails,
                    "Select Count(*) From RS_YKT_Detail Where YKTD_Descript='买台票'"},
        FailureCase{"PurchaseCardBalance", nullptr, [](Movements& m) { m.buy(); },
                    kCardBalanceFails, "Select Count(*) From GongGuanDetail Where GGD_State=3"},
        FailureCase{"RefundCredit", [](Movements& m) { m.buy(); }, [](Movements& m) { m.refund(); },
                    kDebitFails, "Select Count(*) From RS_YKT_Detail Where YKTD_Descript='退台票'"},
        FailureCase{"RefundCardBalance", [](Movements& m) { m.buy(); },
                    [](Movements& m) { m.refund(); }, kCardBalanceFails,
                    "Select Count(*) From GongGuanDetail Where GGD_State=-1"},
        FailureCase{"FineOnTheCard", nullptr, [](Movements& m) { m.fine(1); }, kCardBalanceFails,
                    "Select Count(*) From RS_YKT_Detail Where YKTD_XiaoFeiFenLei='12'"},
        FailureCase{"FineInTheTicketLedger", nullptr, [](Movements& m) { m.fine(0); },
                    kTicketBalanceFails, "Select Count(*) From GongGuanDetail Where GGD_State=8"}),
    [](const auto& info) { return std::string(info.param.name); });

// The ticket balance recomputed from the month's ledger rows is part of the fine's booking:
// when the month's sum fails (here a sum beyond 64 bits in a ledger written by an older
// system without the amounts' bounds), the fine is not booked and no success is logged.
TEST_F(Movements, ATicketBalanceThatCannotBeRecomputedUndoesTheFine) {
    f.db.exec(QStringLiteral("DROP TABLE GongGuanDetail"));
    f.db.exec(QStringLiteral(
        "CREATE TABLE GongGuanDetail (GGD_ID INTEGER PRIMARY KEY, GGD_DangAnID INTEGER, "
        "GGD_TheDate DATE, GGD_RegistDateTime DATETIME, GGD_RegistClerk TEXT, GGD_Times INTEGER "
        "NOT NULL DEFAULT 0, GGD_PayedMoney INTEGER NOT NULL DEFAULT 0, GGD_TicketMoney INTEGER "
        "NOT NULL DEFAULT 0, GGD_Balance REAL NOT NULL DEFAULT 0, GGD_State INTEGER NOT NULL "
        "DEFAULT 0, GGD_CancelFlag INTEGER NOT NULL DEFAULT 0, GGD_PayBillNo INTEGER, "
        "GGD_PayFolioID INTEGER, GGD_Descript TEXT)"));
    for (const char* money : {"9223372036854775807", "1"})
        f.db.exec(QStringLiteral("Insert Into GongGuanDetail (GGD_DangAnID, GGD_TheDate, "
                                 "GGD_State, GGD_PayedMoney) Values (5, '2018-07-02', 3, %1)")
                      .arg(QLatin1String(money)));
    clearLog();
    const QString before = ledgers();

    EXPECT_THROW(fine(0), platform::EOleException);
    EXPECT_EQ(ledgers().toStdString(), before.toStdString());
    EXPECT_FALSE(f.sysset->acDaZuz->InTransaction());
    EXPECT_TRUE(logLines().isEmpty()) << logLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(w->edtTicketBalance->text(), QString());
    EXPECT_TRUE(f.boxes.shown.isEmpty()); // the error reaches the caller, not a box here
}

// A business date parameter that cannot be read is no business date: a movement whose
// ticket day was handed in books nothing and draws no number under another key.
TEST_F(Movements, AnUnreadableBusinessDateBooksNothing) {
    const struct {
        const char* name;
        std::function<void(Movements&)> prepare;
        std::function<void(Movements&)> run;
    } cases[] = {
        {"purchase", nullptr, [](Movements& m) { m.buy(); }},
        {"refund", [](Movements& m) { m.buy(); }, [](Movements& m) { m.refund(); }},
        {"fine on the card", nullptr, [](Movements& m) { m.fine(1); }},
        {"fine in the ticket ledger", nullptr, [](Movements& m) { m.fine(0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* table : {"GongGuanDetail", "AutoSerialNo", "AutoSerialNo_BillNo"})
            f.db.exec(QStringLiteral("DELETE FROM %1").arg(QString::fromLatin1(table)));
        f.db.exec(QStringLiteral("DELETE FROM RS_YKT_Detail Where YKTD_Flag<>'B'"));
        setBusinessDate(kBusinessDate);
        if (c.prepare)
            c.prepare(*this);
        clearLog();
        newSlips();
        const QString before = ledgers();
        const int drawn = countersDrawn();

        setBusinessDate(QStringLiteral("2018-07-09 20:00"));
        EXPECT_THROW(c.run(*this), platform::EConvertError);
        EXPECT_EQ(ledgers().toStdString(), before.toStdString());
        EXPECT_EQ(countersDrawn(), drawn);
        EXPECT_FALSE(f.sysset->acDaZuz->InTransaction());
        EXPECT_TRUE(logLines().isEmpty());
        EXPECT_TRUE(newSlips().isEmpty());
    }
}

// With the slip printer gone, each booked movement notes the slip it could not print and
// the identification goes on to the next step: the day's purchase after a fine.
TEST_F(Movements, APrintFailureIsALogLineAfterTheBooking) {
    platform::SetReportSettings({QStringLiteral("NoSuchPrinter-4711"), QString()});

    EXPECT_NO_THROW(fine(1));
    EXPECT_NO_THROW(buy());
    EXPECT_NO_THROW(refund());

    EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_YKT_Detail Where "
                                   "YKTD_XiaoFeiFenLei='12'")),
              1);
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From GongGuanDetail Where GGD_State=3")), 1);
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From GongGuanDetail Where GGD_State=-1")), 1);
    EXPECT_EQ(value(QStringLiteral("Select DA_YKT_Balance From RS_DangAn Where DA_ID=5")),
              QStringLiteral("470"));

    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 7) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(
        lines[0].startsWith(QStringLiteral("错误:E005  迟到罚款单(单据 1 单号 1)打印失败: ")))
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("提示:E005  买台票执行成功!"));
    EXPECT_EQ(lines[2], QStringLiteral("提示:E005  一卡通扣款成功!"));
    EXPECT_TRUE(
        lines[3].startsWith(QStringLiteral("错误:E005  台票充值单(单号 1 流水号 1)打印失败: ")))
        << lines[3].toStdString();
    EXPECT_EQ(lines[4], QStringLiteral("提示:E005  退台票成功....."));
    EXPECT_EQ(lines[5], QStringLiteral("提示:E005  台票费已返回一卡通....."));
    EXPECT_TRUE(
        lines[6].startsWith(QStringLiteral("错误:E005  退台票单(单号 1 流水号 1)打印失败: ")))
        << lines[6].toStdString();
    EXPECT_TRUE(f.boxes.shown.isEmpty());
}

} // namespace
