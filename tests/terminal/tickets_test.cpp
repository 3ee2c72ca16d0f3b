// Table-ticket purchase and refund on a real SQLite database, through the main window.

#include "terminal/ticket_fixture.h"

#include "platform/errors.h"

using namespace ticketstest;

namespace {

// Expected log lines for a purchase, its one-card debit, a refund and the money going back.
// logLines() is compared against them whole, so the employee code and the spacing must match what
// the window writes.
const QString kBought = QStringLiteral("提示:E005  买台票执行成功!");
const QString kDebited = QStringLiteral("提示:E005  一卡通扣款成功!");
const QString kRefunded = QStringLiteral("提示:E005  退台票成功.....");
const QString kReturned = QStringLiteral("提示:E005  台票费已返回一卡通.....");

// The constructor adds the default plan and employee; every helper below addresses employee 5 as
// its id or DA_ID.
class Tickets : public TicketFixture {
protected:
    Tickets() {
        addPlan({});
        addEmployee({});
        // Purchases print a slip by default; the tests that expect none switch this off
        // themselves.
        f.sysset->PrintTicketAfterTopUp = true;
    }
    // The defaults put the purchase on the business date at 20:15:30 on 2018-07-09, the time the
    // ticket row records as GGD_RegistDateTime. The id goes in as text, and one that is not a
    // number raises EConvertError.
    void buy(int deposit, int money, const QString& day = kBusinessDate,
             platform::TDateTime clock = At(2018, 7, 9, 20, 15, 30),
             const QString& id = QStringLiteral("5")) {
        w->BuyTableTicket(id, QStringLiteral("E005"), deposit, money, day, clock);
    }
    // The clock defaults to 02:00:15 on the next calendar day while the ticket day stays
    // kBusinessDate, so a refund row keeps the ticket day but registers an after-midnight time.
    void refund(const QString& day = kBusinessDate,
                platform::TDateTime clock = At(2018, 7, 10, 2, 0, 15),
                const QString& id = QStringLiteral("5")) {
        w->RefundTableTicket(id, QStringLiteral("E005"), day, clock);
    }
    // Gives each case of a table the same start: empty ticket and one-card ledgers, no counters
    // and no plan rows. Purchases work without a plan, so only refund cases add one again.
    void resetLedgers() {
        for (const char* table : {"GongGuanDetail", "RS_YKT_Detail", "AutoSerialNo",
                                  "AutoSerialNo_BillNo", "GongGuanTicketMoneyPlan"})
            f.db.exec(QStringLiteral("DELETE FROM %1").arg(QString::fromLatin1(table)));
        // 30 and 77 are the marker balances that refused cases check stay untouched. GGTMP_ID=1
        // points every employee at the plan id that refund cases add back.
        f.db.exec(QStringLiteral("Update RS_DangAn Set DA_TicketBalance=30, DA_YKT_Balance=77, "
                                 "GGTMP_ID=1"));
        // Log, hint panel and pending slips are emptied, so each later check sees only this case's
        // output.
        clearLog();
        w->pnlShowHint->setText(QStringLiteral("请刷卡......"));
        newSlips();
    }
    // In these tests state 3 is a purchase row and -1 a refund row.
    int stateRows(int state) {
        return count(
            QStringLiteral("Select Count(*) From GongGuanDetail Where GGD_State=%1").arg(state));
    }
    // Counts only 'D' rows, which is how both the purchase debit and the refund (with negative
    // DRMoney) are written; the 'B' row of the balance read is not counted.
    int debitRows() {
        return count(QStringLiteral("Select Count(*) From RS_YKT_Detail Where YKTD_Flag='D'"));
    }
    // SQLite values come back as text, so balances are compared as strings such as "100".
    QString ticketBalance() {
        return value(QStringLiteral("Select DA_TicketBalance From RS_DangAn Where DA_ID=5"));
    }
    QString oneCardBalance() {
        return value(QStringLiteral("Select DA_YKT_Balance From RS_DangAn Where DA_ID=5"));
    }
    // Counter keys carry their scope: for example "2018-07-09_KouKuan_02" is drawn per business
    // date.
    QString counter(const QString& key) {
        return value(
            QStringLiteral("Select ASN_NO From AutoSerialNo Where ASN_TYPE='%1'").arg(key));
    }
    // Exactly one slip must be new since the last newSlips(), and its PDF text must hold each
    // "key=<value>" line. A failure prints the line and the whole text.
    void expectSlip(const QStringList& lines) {
        const QStringList slips = newSlips();
        ASSERT_EQ(slips.size(), 1);
        const QString text = pdfText(slips[0]);
        for (const QString& line : lines)
            EXPECT_TRUE(text.contains(line)) << line.toStdString() << "\n" << text.toStdString();
    }
};

// ---- Purchase ----

// The one-card balance less the ticket money must not fall below the deposit. A refused
// purchase books nothing and draws no number; the period's carry-forward row, written by
// the balance read that comes first, stays.
TEST_F(Tickets, PurchaseIsGuardedByTheDeposit) {
    // A purchase goes through when one-card balance minus money is at least the deposit. For
    // example 149.5 − 100 = 49.5 < 50 is refused, while −5 − 5 = −10 ≥ −10 is bought.
    const struct {
        double oneCard; // 0: no one-card row yet
        int deposit, money;
        bool bought;
    } cases[] = {
        {150, 50, 100, true}, {149.5, 50, 100, false}, {100, 0, 100, true},
        {99, 0, 100, false},  {0, 0, 0, true},         {0, 10, 0, false},
        {-5, -10, 5, true},   {20, 20, 0, true},       {20, 21, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.oneCard) + " deposit " + std::to_string(c.deposit) +
                     " money " + std::to_string(c.money));
        // Without the reset, the first case's rows and counters would block or renumber the later
        // cases.
        resetLedgers();
        if (c.oneCard != 0)
            openOneCard(5, c.oneCard);
        buy(c.deposit, c.money);
        // Exactly one 'B' row appears even when openOneCard was skipped.
        EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_YKT_Detail Where YKTD_Flag='B'")),
                  1);
        if (c.bought) {
            EXPECT_EQ(stateRows(3), 1);
            // A zero-money purchase writes no debit row.
            EXPECT_EQ(debitRows(), c.money > 0 ? 1 : 0);
            // The ticket balance becomes the money, not 30 plus the money.
            EXPECT_EQ(ticketBalance(), QString::number(c.money));
            EXPECT_EQ(logLines().first(), kBought);
            EXPECT_EQ(newSlips().size(), 1);
        } else {
            // A refusal shows the hint and logs it as an error.
            EXPECT_EQ(w->pnlShowHint->text(), QStringLiteral("一卡通余额不够买台票!"));
            EXPECT_EQ(logLines(), QStringList{QStringLiteral("错误:E005  一卡通余额不够买台票!")});
            // Nothing is booked and both balances stay at the reset's 30 and 77.
            EXPECT_EQ(count(QStringLiteral("Select Count(*) From GongGuanDetail")), 0);
            EXPECT_EQ(debitRows(), 0);
            EXPECT_EQ(countersDrawn(), 0);
            EXPECT_EQ(ticketBalance(), QStringLiteral("30"));
            EXPECT_EQ(oneCardBalance(), QStringLiteral("77"));
            EXPECT_TRUE(newSlips().isEmpty());
        }
    }
}

// Both ledger rows with every column, the cached balances, the log and the slip; the pay
// bill number counts per business date, the folio number runs on.
TEST_F(Tickets, PurchaseRowsCountersAndSlip) {
    // Employee 6 gives a second purchase on the same date, since one employee can buy only once a
    // day.
    addEmployee({6, QStringLiteral("E006")});
    f.db.exec(QStringLiteral("Update RS_DangAn Set DA_TicketBalance=30"));
    openOneCard(5, 150);
    openOneCard(6, 150);
    // With the folio counter at 9 the first purchase draws 10. The pay bill number starts at 1
    // under its fresh date key.
    setCounter(QStringLiteral("GGD_TaiPiao_FolioID"), 9);

    buy(50, 100);

    const auto ticket = rows(QStringLiteral("Select * From GongGuanDetail"));
    ASSERT_EQ(ticket.size(), 1);
    // PayedMoney and Balance carry the 100; TicketMoney stays 0 and the clerk is empty.
    expectColumns(ticket[0], {{"GGD_DangAnID", "5"},
                              {"GGD_TheDate", "2018-07-09"},
                              {"GGD_RegistDateTime", "2018-07-09 20:15:30"},
                              {"GGD_RegistClerk", ""},
                              {"GGD_Times", "0"},
                              {"GGD_PayedMoney", "100"},
                              {"GGD_TicketMoney", "0"},
                              {"GGD_State", "3"},
                              {"GGD_Balance", "100"},
                              {"GGD_CancelFlag", "0"},
                              {"GGD_PayBillNo", "1"},
                              {"GGD_PayFolioID", "10"},
                              {"GGD_Descript", "台票充值"}});
    const auto debit = rows(QStringLiteral("Select * From RS_YKT_Detail Where YKTD_Flag='D'"));
    ASSERT_EQ(debit.size(), 1);
    // YKTD_Balance is 150 − 100 = 50. XFBillID and XFBillNo repeat the ticket row's folio 10 and
    // bill 1. ZhangQi is the period of the business date.
    expectColumns(debit[0], {{"YKTD_DangAnID", "5"},
                             {"YKTD_Flag", "D"},
                             {"YKTD_SysDate", "2018-07-09"},
                             {"YKTD_ZhangQi", "201807"},
                             {"YKTD_DateTime", "2018-07-09 20:15:30"},
                             {"YKTD_CRMoney", "0"},
                             {"YKTD_DRMoney", "100"},
                             {"YKTD_Balance", "50"},
                             {"YKTD_XiaoFeiFenLei", "02"},
                             {"YKTD_XFBillID", "10"},
                             {"YKTD_XFBillNo", "1"},
                             {"YKTD_Descript", "买台票"},
                             {"YKTD_Location", "考勤"},
                             {"YKTD_ClerkName", ""},
                             {"YKTD_ShiTangFlag", "0"},
                             {"YKTD_PayBillNo", "<null>"},
                             {"YKTD_FaKuanBillID", "<null>"}});
    // The day's ticket replaces what was left from earlier days.
    EXPECT_EQ(ticketBalance(), QStringLiteral("100"));
    // The cached one-card balance follows the debit row's 50.
    EXPECT_EQ(oneCardBalance(), QStringLiteral("50"));
    EXPECT_EQ(logLines(), (QStringList{kBought, kDebited}));
    EXPECT_EQ(counter(QStringLiteral("2018-07-09_KouKuan_02")), QStringLiteral("1"));
    expectSlip({QStringLiteral("rmReportName=<台票充值单>"), QStringLiteral("rmPayBillNo=<1>"),
                QStringLiteral("rmFolioID=<10>"), QStringLiteral("rmDangAnID=<5>")});

    // The same date, another employee: bill 2 from the date's counter and folio 11 from the
    // running one.
    buy(50, 100, kBusinessDate, At(2018, 7, 9, 20, 16), QStringLiteral("6"));
    EXPECT_EQ(value(QStringLiteral("Select GGD_PayBillNo || '/' || GGD_PayFolioID From "
                                   "GongGuanDetail Where GGD_DangAnID=6")),
              QStringLiteral("2/11"));

    // A new business date restarts the bill at 1 under a new key, while the folio runs on to 12.
    setBusinessDate(QStringLiteral("2018-07-10"));
    buy(0, 10, QStringLiteral("2018-07-10"), At(2018, 7, 10, 20, 15));
    EXPECT_EQ(value(QStringLiteral("Select GGD_PayBillNo || '/' || GGD_PayFolioID From "
                                   "GongGuanDetail Where GGD_TheDate='2018-07-10'")),
              QStringLiteral("1/12"));
    EXPECT_EQ(counter(QStringLiteral("2018-07-10_KouKuan_02")), QStringLiteral("1"));
}

// A free ticket is booked in the ticket ledger alone, draws both numbers, and prints as the
// setting says; without the setting no purchase prints.
TEST_F(Tickets, FreeTicketAndTheSlipSetting) {
    // A free ticket printed, a free ticket not printed, and a paid one not printed.
    const struct {
        int money;
        bool print;
    } cases[] = {{0, true}, {0, false}, {100, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.money) + (c.print ? " printed" : " not printed"));
        resetLedgers();
        f.sysset->PrintTicketAfterTopUp = c.print;
        // 120 on the card leaves 20 after a purchase of 100. A free purchase leaves the cached
        // balance at the reset's 77 because no debit is written.
        openOneCard(5, 120);
        buy(0, c.money);
        const auto ticket = rows(QStringLiteral("Select * From GongGuanDetail"));
        ASSERT_EQ(ticket.size(), 1);
        expectColumns(ticket[0], {{"GGD_PayedMoney", QString::number(c.money)},
                                  {"GGD_Balance", QString::number(c.money)},
                                  {"GGD_PayBillNo", "1"},
                                  {"GGD_PayFolioID", "1"}});
        EXPECT_EQ(ticketBalance(), QString::number(c.money));
        EXPECT_EQ(debitRows(), c.money > 0 ? 1 : 0);
        EXPECT_EQ(oneCardBalance(), c.money > 0 ? QStringLiteral("20") : QStringLiteral("77"));
        EXPECT_EQ(logLines(),
                  c.money > 0 ? (QStringList{kBought, kDebited}) : QStringList{kBought});
        // After the reset both counters start again, so even a free ticket draws 1 from each.
        EXPECT_EQ(counter(QStringLiteral("2018-07-09_KouKuan_02")), QStringLiteral("1"));
        EXPECT_EQ(counter(QStringLiteral("GGD_TaiPiao_FolioID")), QStringLiteral("1"));
        EXPECT_EQ(newSlips().size(), c.print ? 1 : 0);
    }
}

// One purchase per ticket day: any purchase row of the day, cancelled or refunded, blocks.
TEST_F(Tickets, PurchaseOncePerDay) {
    // Each case seeds a ticket row of some day, state and cancel flag, sometimes followed by a
    // refund row of state −1, then tries to buy today. A fine row (state 8) today does not block.
    const struct {
        const char* what;
        const char* day;
        int state, cancel;
        bool followedByRefund, blocks;
    } cases[] = {
        {"bought today", "2018-07-09", 3, 0, false, true},
        {"cancelled today", "2018-07-09", 3, 1, false, true},
        {"bought and refunded today", "2018-07-09", 3, 0, true, true},
        {"bought yesterday", "2018-07-08", 3, 0, false, false},
        {"fined today", "2018-07-09", 8, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetLedgers();
        openOneCard(5, 500);
        addTicketRow(5, QString::fromLatin1(c.day), c.state, c.cancel);
        if (c.followedByRefund)
            addTicketRow(5, QString::fromLatin1(c.day), -1);
        // Taken after seeding, because the seeded rows stay.
        const int before = count(QStringLiteral("Select Count(*) From GongGuanDetail"));
        buy(0, 100);
        if (c.blocks) {
            // A blocked purchase logs a hint rather than an error, and changes no row, counter,
            // balance or slip.
            EXPECT_EQ(logLines(), QStringList{QStringLiteral("提示:E005  今日台票已买!")});
            EXPECT_EQ(count(QStringLiteral("Select Count(*) From GongGuanDetail")), before);
            EXPECT_EQ(debitRows(), 0);
            EXPECT_EQ(countersDrawn(), 0);
            EXPECT_EQ(ticketBalance(), QStringLiteral("30"));
            EXPECT_EQ(oneCardBalance(), QStringLiteral("77"));
            EXPECT_TRUE(newSlips().isEmpty());
        } else {
            EXPECT_EQ(count(QStringLiteral("Select Count(*) From GongGuanDetail")), before + 1);
            EXPECT_EQ(logLines(), (QStringList{kBought, kDebited}));
        }
    }
}

// The new one-card balance of a purchase is kept in double precision.
TEST_F(Tickets, PurchaseBalanceIsDoublePrecision) {
    // 16777218 is 2^24 + 2. In single precision 16777217 cannot be held, so a float result would
    // round away from the expected "16777217".
    openOneCard(5, 16777218);
    buy(0, 1);
    EXPECT_EQ(oneCardBalance(), QStringLiteral("16777217"));
    EXPECT_EQ(value(QStringLiteral("Select YKTD_Balance From RS_YKT_Detail Where YKTD_Flag='D'")),
              QStringLiteral("16777217"));
}

// ---- Refund ----

// When a refund is due: the plan's mode and flag, the ticket balance against the purchase's
// money, the day's purchase row (not cancelled), and for a free ticket no movement in
// state 1 or 2.
TEST_F(Tickets, RefundConditions) {
    // Plan 99 does not exist. Only the flag's low byte counts: 256 has low byte 0 and is refused,
    // 257 has low byte 1 and refunds. The purchaseDay "cancelled" adds today's purchase with its
    // cancel flag set. Rows in state 1 or 2 only matter when the money is 0.
    const struct {
        const char* what;
        int plan; // the employee's plan id; 1 exists
        int mode, flag, money, balance;
        const char* purchaseDay; // "": no purchase row
        int otherState;          // 0: no row in state 1 or 2
        const char* otherDay;
        bool refunds;
    } cases[] = {
        {"all set", 1, 2, 1, 100, 100, "2018-07-09", 0, "", true},
        {"no plan", 99, 2, 1, 100, 100, "2018-07-09", 0, "", false},
        {"other charging mode", 1, 1, 1, 100, 100, "2018-07-09", 0, "", false},
        {"refund flag off", 1, 2, 0, 100, 100, "2018-07-09", 0, "", false},
        {"flag with empty low byte", 1, 2, 256, 100, 100, "2018-07-09", 0, "", false},
        {"flag with low byte set", 1, 2, 257, 100, 100, "2018-07-09", 0, "", true},
        {"balance below the money", 1, 2, 1, 100, 80, "2018-07-09", 0, "", false},
        {"balance above the money", 1, 2, 1, 100, 150, "2018-07-09", 0, "", true},
        {"no purchase row", 1, 2, 1, 100, 100, "", 0, "", false},
        {"purchase on another day", 1, 2, 1, 100, 100, "2018-07-08", 0, "", false},
        {"state 1 does not matter for money", 1, 2, 1, 100, 100, "2018-07-09", 1, "2018-07-09",
         true},
        {"free ticket", 1, 2, 1, 0, 0, "2018-07-09", 0, "", true},
        {"free ticket, state 1 today", 1, 2, 1, 0, 0, "2018-07-09", 1, "2018-07-09", false},
        {"free ticket, state 2 today", 1, 2, 1, 0, 0, "2018-07-09", 2, "2018-07-09", false},
        {"free ticket, state 2 yesterday", 1, 2, 1, 0, 0, "2018-07-09", 2, "2018-07-08", true},
        {"free ticket, no purchase", 1, 2, 1, 0, 0, "", 0, "", false},
        {"free ticket, balance not asked", 1, 2, 1, 0, -5, "2018-07-09", 0, "", true},
        {"cancelled purchase", 1, 2, 1, 100, 100, "cancelled", 0, "", false},
        {"cancelled free ticket", 1, 2, 1, 0, 0, "cancelled", 0, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetLedgers();
        // The case's mode, money and flag fill the plan that plan id 1 names.
        addPlan({1, c.mode, c.money, 1, c.flag, 1});
        // Points the employees at c.plan and sets the cached ticket balance that is checked
        // against the purchase's money.
        f.db.exec(QStringLiteral("Update RS_DangAn Set GGTMP_ID=%1, DA_TicketBalance=%2")
                      .arg(c.plan)
                      .arg(c.balance));
        // 40 on the card makes a refund end at 40 + money, while a refused one leaves the cached
        // 77.
        openOneCard(5, 40);
        // 7 is the purchase's pay bill number, which the refund row takes over. The trailing 1
        // marks the purchase cancelled.
        if (QLatin1String(c.purchaseDay) == QLatin1String("cancelled"))
            addPurchase(5, kBusinessDate, 7, c.money, 1);
        else if (*c.purchaseDay)
            addPurchase(5, QString::fromLatin1(c.purchaseDay), 7, c.money);
        if (c.otherState != 0)
            addTicketRow(5, QString::fromLatin1(c.otherDay), c.otherState);
        // openOneCard writes ledger rows of its own, so a refusal is checked against this count
        // rather than zero.
        const int rowsBefore = count(QStringLiteral("Select Count(*) From RS_YKT_Detail"));

        refund();
        if (c.refunds) {
            EXPECT_EQ(stateRows(-1), 1);
            // A refund empties the ticket balance and rewrites the cached one-card balance even
            // for a free ticket (40 + 0).
            EXPECT_EQ(ticketBalance(), QStringLiteral("0"));
            EXPECT_EQ(debitRows(), 1);
            EXPECT_EQ(oneCardBalance(), QString::number(40 + c.money));
            EXPECT_EQ(logLines(), (QStringList{kRefunded, kReturned}));
            EXPECT_EQ(newSlips().size(), 1);
        } else {
            EXPECT_EQ(stateRows(-1), 0);
            EXPECT_EQ(ticketBalance(), QString::number(c.balance));
            EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_YKT_Detail")), rowsBefore);
            EXPECT_EQ(oneCardBalance(), QStringLiteral("77"));
            EXPECT_EQ(countersDrawn(), 0);
            // Unlike a refused purchase, a refused refund logs nothing.
            EXPECT_TRUE(logLines().isEmpty());
            EXPECT_TRUE(newSlips().isEmpty());
        }
    }
}

// Both refund rows with every column, the cached balances, the log and the slip, which
// prints whatever the purchase's slip setting. The ticket day is the one passed in.
TEST_F(Tickets, RefundRowsCountersAndSlip) {
    // Slips are off for purchases, yet the refund's slip still prints.
    f.sysset->PrintTicketAfterTopUp = false;
    // The business date is 07-10 while the refund names ticket day 07-09; the rows must carry
    // 07-09.
    setBusinessDate(QStringLiteral("2018-07-10"));
    f.db.exec(QStringLiteral("Update RS_DangAn Set DA_TicketBalance=100"));
    addPurchase(5, QStringLiteral("2018-07-09"), 7, 100);
    openOneCard(5, 40);
    // The refund draws its folio from GGD_PayFolioID, a key other than the purchase's, so 3 gives
    // 4.
    setCounter(QStringLiteral("GGD_PayFolioID"), 3);

    refund(QStringLiteral("2018-07-09"), At(2018, 7, 10, 2, 0, 15));

    const auto ticket = rows(QStringLiteral("Select * From GongGuanDetail Where GGD_State=-1"));
    ASSERT_EQ(ticket.size(), 1);
    // The pay bill number 7 comes from the purchase; PayedMoney −100 reverses its 100 and leaves
    // the balance at 0.
    expectColumns(ticket[0], {{"GGD_DangAnID", "5"},
                              {"GGD_TheDate", "2018-07-09"},
                              {"GGD_RegistDateTime", "2018-07-10 02:00:15"},
                              {"GGD_RegistClerk", ""},
                              {"GGD_Times", "0"},
                              {"GGD_PayedMoney", "-100"},
                              {"GGD_TicketMoney", "0"},
                              {"GGD_State", "-1"},
                              {"GGD_Balance", "0"},
                              {"GGD_CancelFlag", "0"},
                              {"GGD_PayBillNo", "7"},
                              {"GGD_PayFolioID", "4"},
                              {"GGD_Descript", "退台票"}});
    const auto credit = rows(QStringLiteral("Select * From RS_YKT_Detail Where YKTD_Flag='D'"));
    ASSERT_EQ(credit.size(), 1);
    // DRMoney −100 credits the card, 40 + 100 = 140. SysDate is the ticket day and DateTime the
    // clock. XFBillID is null here, while YKTD_PayBillNo takes 1 from its own counter.
    expectColumns(credit[0], {{"YKTD_DangAnID", "5"},
                              {"YKTD_Flag", "D"},
                              {"YKTD_SysDate", "2018-07-09"},
                              {"YKTD_ZhangQi", "201807"},
                              {"YKTD_DateTime", "2018-07-10 02:00:15"},
                              {"YKTD_CRMoney", "0"},
                              {"YKTD_DRMoney", "-100"},
                              {"YKTD_Balance", "140"},
                              {"YKTD_XiaoFeiFenLei", "02"},
                              {"YKTD_PayBillNo", "1"},
                              {"YKTD_Descript", "退台票"},
                              {"YKTD_Location", "台票"},
                              {"YKTD_ClerkName", ""},
                              {"YKTD_ShiTangFlag", "0"},
                              {"YKTD_XFBillID", "<null>"}});
    EXPECT_EQ(ticketBalance(), QStringLiteral("0"));
    EXPECT_EQ(oneCardBalance(), QStringLiteral("140"));
    EXPECT_EQ(logLines(), (QStringList{kRefunded, kReturned}));
    EXPECT_EQ(counter(QStringLiteral("YKTD_PayBillNo")), QStringLiteral("1"));
    expectSlip({QStringLiteral("rmReportName=<退台票单>"), QStringLiteral("rmPayBillNo=<7>"),
                QStringLiteral("rmFolioID=<4>"), QStringLiteral("rmDangAnID=<5>")});
}

// A purchase is refunded once, paid or free, whatever the cached ticket balance says: a
// ticket-ledger fine recomputes it from the month, which can hold the ticket's money again.
TEST_F(Tickets, APurchaseIsRefundedOnce) {
    // The paid case and the free case both reach the refund.
    const struct {
        const char* what;
        int money;
    } cases[] = {{"paid", 100}, {"free", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetLedgers();
        addPlan({1, 2, c.money, 1, 1, 1});
        addPurchase(5, kBusinessDate, 7, c.money);
        openOneCard(5, 40);
        // Three departures, each restoring the cached ticket balance so that the balance check
        // would pass again; only the first may act.
        for (int departure = 0; departure < 3; ++departure) {
            f.db.exec(QStringLiteral("Update RS_DangAn Set DA_TicketBalance=%1").arg(c.money));
            // The departures fall at 02:00, 02:10 and 02:20.
            refund(kBusinessDate, At(2018, 7, 10, 2, 10 * departure));
        }
        EXPECT_EQ(stateRows(-1), 1);
        EXPECT_EQ(debitRows(), 1);
        EXPECT_EQ(oneCardBalance(), QString::number(40 + c.money));
        EXPECT_EQ(logLines(), (QStringList{kRefunded, kReturned}));
        EXPECT_EQ(newSlips().size(), 1);
    }
}

// Movements of the wider system in state 1 or 2 on the day block a free ticket's refund.
TEST_F(Tickets, FreeTicketRefundIsBlockedByOtherMovements) {
    // A state-2 row on the purchase's day blocks the free ticket's refund, with no log line.
    resetLedgers();
    addPlan({1, 2, 0, 1, 1, 1});
    addPurchase(5, kBusinessDate, 7, 0);
    addTicketRow(5, kBusinessDate, 2);
    openOneCard(5, 40);
    refund();
    EXPECT_EQ(stateRows(-1), 0);
    EXPECT_TRUE(logLines().isEmpty());
}

// The refund gives back what the purchase took, whatever the plan says at departure; a
// plan of a negative amount refunds nothing and says so.
TEST_F(Tickets, PurchaseThenRefund) {
    // The plan's money is changed between purchase and refund. The refund returns the purchase's
    // money, and a plan of −5 refuses with an error.
    const struct {
        int moneyAtArrival, moneyAtDeparture;
        bool refunds;
    } cases[] = {{100, 100, true}, {100, 50, true}, {50, 100, true},
                 {100, 0, true},   {0, 100, true},  {100, -5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.moneyAtArrival) + " then " +
                     std::to_string(c.moneyAtDeparture));
        resetLedgers();
        addPlan({});
        openOneCard(5, 150);
        buy(0, c.moneyAtArrival);
        // The change comes after buy(), so the purchase row already holds the arrival money.
        f.db.exec(QStringLiteral("Update GongGuanTicketMoneyPlan Set GGTMP_FirstTicketMoney=%1")
                      .arg(c.moneyAtDeparture));
        // Only the refund's log lines remain to compare.
        clearLog();
        refund();
        if (!c.refunds) {
            EXPECT_EQ(stateRows(-1), 0);
            EXPECT_EQ(oneCardBalance(), QString::number(150 - c.moneyAtArrival));
            EXPECT_EQ(logLines(),
                      QStringList{QStringLiteral("错误:E005  台票方案金额为负,不退台票!")});
            continue;
        }
        // +m from the purchase and −m from the refund sum to 0, and both rows share one pay bill
        // number.
        EXPECT_EQ(value(QStringLiteral("Select Sum(GGD_PayedMoney) From GongGuanDetail")),
                  QStringLiteral("0"));
        EXPECT_EQ(value(QStringLiteral("Select Count(Distinct GGD_PayBillNo) From GongGuanDetail")),
                  QStringLiteral("1"));
        EXPECT_EQ(oneCardBalance(), QStringLiteral("150"));
        // The net movement of the one-card ledger comes back to the 150 the card was opened with.
        EXPECT_EQ(value(QStringLiteral("Select Sum(YKTD_CRMoney-YKTD_DRMoney) From RS_YKT_Detail")),
                  QStringLiteral("150"));
        EXPECT_EQ(ticketBalance(), QStringLiteral("0"));
    }
}

// A refund of a ticket day whose period was carried forward since goes into the period open
// now, so the money reaches the balance; the row keeps the ticket day.
TEST_F(Tickets, RefundAfterTheTicketDaysPeriodClosed) {
    // The purchase falls on the last day of the July period.
    setBusinessDate(QStringLiteral("2018-07-31"));
    openOneCard(5, 500);
    buy(0, 100, QStringLiteral("2018-07-31"), At(2018, 7, 31, 20, 0));
    // August opens with July's 400 carried forward; the departure falls on its first day.
    setBusinessDate(QStringLiteral("2018-08-01"));
    // August opens at 500 − 100 = 400.
    openOneCard(5, 400, QStringLiteral("201808"));

    refund(QStringLiteral("2018-07-31"), At(2018, 8, 1, 2, 0));

    const auto credit = rows(QStringLiteral("Select * From RS_YKT_Detail Where YKTD_Flag='D' And "
                                            "YKTD_DRMoney<0"));
    ASSERT_EQ(credit.size(), 1);
    // SysDate keeps the ticket day 07-31, ZhangQi is the open period 201808, and the balance is
    // 400 + 100 = 500.
    expectColumns(credit[0], {{"YKTD_SysDate", "2018-07-31"},
                              {"YKTD_ZhangQi", "201808"},
                              {"YKTD_DRMoney", "-100"},
                              {"YKTD_Balance", "500"}});
    EXPECT_EQ(value(QStringLiteral("Select GGD_TheDate From GongGuanDetail Where GGD_State=-1")),
              QStringLiteral("2018-07-31"));
    EXPECT_EQ(oneCardBalance(), QStringLiteral("500"));
    // August's ledger alone sums to 500, so the refund counts in the open period.
    EXPECT_EQ(value(QStringLiteral("Select Sum(YKTD_CRMoney-YKTD_DRMoney) From RS_YKT_Detail "
                                   "Where YKTD_ZhangQi='201808'")),
              QStringLiteral("500"));
}

// The new one-card balance of a refund is exact to the cent, never single precision.
TEST_F(Tickets, RefundBalanceIsWholeCents) {
    resetLedgers();
    // Plan money 1 against a ticket balance of 1 and a purchase of 1 meets every refund condition.
    addPlan({1, 2, 1, 1, 1, 1});
    f.db.exec(QStringLiteral("Update RS_DangAn Set DA_TicketBalance=1"));
    addPurchase(5, kBusinessDate, 7, 1);
    // 16777216.1 + 1 = 16777217.1, a value single precision cannot hold.
    openOneCard(5, 16777216.1);
    refund();
    EXPECT_EQ(oneCardBalance(), Num(16777217.1));
    EXPECT_EQ(value(QStringLiteral("Select YKTD_Balance From RS_YKT_Detail Where YKTD_Flag='D'")),
              Num(16777217.1));
}

// A key that is not a number stops both before anything is read or written.
TEST_F(Tickets, BadKeyRaisesBeforeAnyWork) {
    // A purchase row of today exists, so the counts afterwards show that neither call added or
    // removed a row.
    addTicketRow(5, kBusinessDate, 3, 0, 7);
    // Neither "5;--" nor "5 or 1=1" converts to a number; each call must throw before reading the
    // ledgers, or the day's purchase row would be found first.
    EXPECT_THROW(buy(0, 100, kBusinessDate, At(2018, 7, 9, 20, 15), QStringLiteral("5;--")),
                 platform::EConvertError);
    EXPECT_THROW(refund(kBusinessDate, At(2018, 7, 10, 2, 0), QStringLiteral("5 or 1=1")),
                 platform::EConvertError);
    // No ledger row, counter or log line was written by either call.
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_YKT_Detail")), 0);
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From GongGuanDetail")), 1);
    EXPECT_EQ(countersDrawn(), 0);
    EXPECT_TRUE(logLines().isEmpty());
}

} // namespace
