// Late fines on a real SQLite database, through the main window.

#include "terminal/ticket_fixture.h"

#include "platform/errors.h"

using namespace ticketstest;

namespace {

const QString kFineDone = QStringLiteral("提示:E005 今日罚款已执行....");

class Fines : public TicketFixture {
protected:
    Fines() {
        addPlan({});
        addEmployee({});
    }
    void setMode(int mode) { f.sysset->ModelTicketMode = static_cast<int16_t>(mode); }
    int mode() const { return f.sysset->ModelTicketMode; }

    void fine(platform::TDateTime clock, bool special = false, int32_t specialFine = 0,
              const QString& descr = QString(), const QString& id = QStringLiteral("5")) {
        w->ApplyLateFine(id, QStringLiteral("E005"), clock, special, specialFine, descr);
    }
    // The fine rows of the current mode's ledger.
    int fineRows() {
        return mode() == 0
                   ? count(QStringLiteral("Select Count(*) From GongGuanDetail Where GGD_State=8 "
                                          "And GGD_Descript='迟到罚款'"))
                   : count(QStringLiteral("Select Count(*) From RS_YKT_Detail Where "
                                          "YKTD_XiaoFeiFenLei='12' And YKTD_Flag='D'"));
    }
    // The amount of the latest fine of the current mode's ledger, 0 without one.
    int lastFine() {
        return mode() == 0 ? count(QStringLiteral("Select GGD_TicketMoney From GongGuanDetail "
                                                  "Where GGD_State=8 Order By GGD_ID Desc"))
                           : count(QStringLiteral("Select YKTD_DRMoney From RS_YKT_Detail Where "
                                                  "YKTD_Flag='D' Order By YKTD_ID Desc"));
    }
    int jiXin(const QString& day) {
        return count(QStringLiteral("Select YGPB_JiXin From RS_KaoQinPaiBan Where DA_ID=5 And "
                                    "YGPB_RiQi='%1'")
                         .arg(day));
    }
    void resetLedgers() {
        for (const char* table : {"GongGuanDetail", "RS_YKT_Detail", "GongGuanChuQinFangAn",
                                  "RS_KaoQinPaiBan", "AutoSerialNo", "AutoSerialNo_BillNo"})
            f.db.exec(QStringLiteral("DELETE FROM %1").arg(QString::fromLatin1(table)));
        f.db.exec(QStringLiteral("Update RS_DangAn Set DA_TicketBalance=100"));
        clearLog();
        newSlips();
    }
};

class FinesByMode : public Fines, public ::testing::WithParamInterface<int> {
protected:
    FinesByMode() { setMode(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Ledgers, FinesByMode, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("TicketLedger")
                                                    : std::string("OneCard");
                         });

// What a row of the day already in either ledger does to the next fine.
TEST_P(FinesByMode, OneFinePerBusinessDate) {
    const struct {
        const char* what;
        const char* day;
        int ticketState; // 0: no ticket-ledger row
        int ticketCancel;
        const char* yktClass; // "": no one-card row
        bool blocksTicketLedger, blocksOneCard;
    } cases[] = {
        {"nothing yet", "2018-07-09", 0, 0, "", false, false},
        {"fined today in both", "2018-07-09", 8, 0, "12", true, true},
        {"cancelled fine still counts", "2018-07-09", 8, 1, "12", true, true},
        {"fined yesterday", "2018-07-08", 8, 0, "12", false, false},
        {"other movements today", "2018-07-09", 3, 0, "02", false, false},
        {"ticket-ledger fine only", "2018-07-09", 8, 1, "", true, false},
        {"one-card fine only", "2018-07-09", 0, 0, "12", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetLedgers();
        addWindow(1, QStringLiteral("20:00"), QStringLiteral("20:30"), 50);
        openOneCard(5, 100);
        if (c.ticketState != 0)
            addTicketRow(5, QString::fromLatin1(c.day), c.ticketState, c.ticketCancel);
        if (*c.yktClass)
            f.db.insert(QStringLiteral("RS_YKT_Detail"),
                        {{QStringLiteral("YKTD_DangAnID"), 5},
                         {QStringLiteral("YKTD_Flag"), "D"},
                         {QStringLiteral("YKTD_SysDate"), QString::fromLatin1(c.day)},
                         {QStringLiteral("YKTD_ZhangQi"), "201807"},
                         {QStringLiteral("YKTD_XiaoFeiFenLei"), QString::fromLatin1(c.yktClass)}});
        const int seeded = fineRows();

        fine(At(2018, 7, 9, 20, 15));
        const bool blocked = mode() == 0 ? c.blocksTicketLedger : c.blocksOneCard;
        if (blocked) {
            EXPECT_EQ(fineRows(), seeded);
            EXPECT_EQ(logLines(), QStringList{kFineDone});
            EXPECT_TRUE(newSlips().isEmpty());
        } else {
            EXPECT_EQ(fineRows(), seeded + 1);
            EXPECT_EQ(lastFine(), 50);
            EXPECT_EQ(newSlips().size(), mode() == 0 ? 0 : 1);
        }
    }
}

// A second arrival on the day is told it was fined already, and nothing else happens.
TEST_P(FinesByMode, SecondArrivalOfTheDay) {
    addWindow(1, QStringLiteral("20:00"), QStringLiteral("20:30"), 50);
    openOneCard(5, 100);
    fine(At(2018, 7, 9, 20, 10));
    ASSERT_EQ(fineRows(), 1);
    newSlips();
    clearLog();
    fine(At(2018, 7, 9, 20, 20));
    EXPECT_EQ(fineRows(), 1);
    EXPECT_EQ(logLines(), QStringList{kFineDone});
    EXPECT_TRUE(newSlips().isEmpty());
    // The next business date fines again.
    setBusinessDate(QStringLiteral("2018-07-10"));
    clearLog();
    fine(At(2018, 7, 10, 20, 10));
    EXPECT_EQ(fineRows(), 2);
}

// Arrivals against same-day windows and windows across midnight: strict bounds, minutes
// only, the same-day window ignores the date, the overnight one runs from the business
// date to the next day.
TEST_P(FinesByMode, WindowsAcrossMidnight) {
    const struct {
        const char *begin, *end, *businessDate;
        platform::TDateTime arrival;
        int fine;
    } cases[] = {
        {"20:00", "20:30", "2018-07-09", At(2018, 7, 9, 20, 15), 50},
        {"20:00", "20:30", "2018-07-09", At(2018, 7, 9, 20, 0), 0},
        {"20:00", "20:30", "2018-07-09", At(2018, 7, 9, 20, 0, 59), 0},
        {"20:00", "20:30", "2018-07-09", At(2018, 7, 9, 20, 1), 50},
        {"20:00", "20:30", "2018-07-09", At(2018, 7, 9, 20, 29, 59), 50},
        {"20:00", "20:30", "2018-07-09", At(2018, 7, 9, 20, 30), 0},
        {"20:00", "20:30", "2018-07-09", At(2018, 7, 9, 20, 30, 59), 0},
        {"20:00", "20:30", "2018-07-09", At(2018, 7, 9, 19, 59), 0},
        {"20:00", "20:30", "2018-07-09", At(2018, 7, 12, 20, 15), 50},
        {"23:30", "00:30", "2018-07-09", At(2018, 7, 10, 0, 10), 50},
        {"23:30", "00:30", "2018-07-10", At(2018, 7, 10, 0, 10), 0},
        {"23:30", "00:30", "2018-07-09", At(2018, 7, 9, 23, 45), 50},
        {"23:30", "00:30", "2018-07-09", At(2018, 7, 9, 23, 30), 0},
        {"23:30", "00:30", "2018-07-09", At(2018, 7, 10, 0, 30), 0},
        {"23:30", "00:30", "2018-07-09", At(2018, 7, 10, 0, 29, 59), 50},
        {"23:30", "00:30", "2018-07-08", At(2018, 7, 10, 0, 10), 0},
        {"23:30", "00:30", "2018-07-31", At(2018, 8, 1, 0, 10), 50},
        {"20:00", "20:00", "2018-07-09", At(2018, 7, 9, 20, 0), 0},
        {"20:00", "20:00", "2018-07-09", At(2018, 7, 9, 21, 0), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.begin) + "-" + c.end + " on " + c.businessDate + " at " +
                     platform::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), c.arrival)
                         .toStdString());
        resetLedgers();
        setBusinessDate(QString::fromLatin1(c.businessDate));
        addWindow(1, QString::fromLatin1(c.begin), QString::fromLatin1(c.end), 50);
        openOneCard(5, 100, QString::fromLatin1(c.businessDate).remove(QLatin1Char('-')).left(6));
        fine(c.arrival);
        EXPECT_EQ(fineRows(), c.fine > 0 ? 1 : 0);
        EXPECT_EQ(lastFine(), c.fine);
        EXPECT_EQ(logLines().isEmpty(), mode() != 0 || c.fine == 0);
    }
}

// The window's amount, a 32-bit amount as the column (never cut to 16 bits), and its
// count-for-pay flag, of which the low byte counts. Only a positive amount is booked; the flag is
// set whether or not a fine follows.
TEST_P(FinesByMode, AmountAndCountForPay) {
    const struct {
        int amount, jiXinFlag, fined, jiXin;
    } cases[] = {
        {30, 0, 30, 0},       {30, 1, 30, 1},   {0, 1, 0, 1},
        {0, 0, 0, 0},         {-5, 1, 0, 1},    {40000, 0, 40000, 0},
        {70000, 0, 70000, 0}, {30, 256, 30, 0}, {30, 257, 30, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.amount) + " flag " + std::to_string(c.jiXinFlag));
        resetLedgers();
        addWindow(1, QStringLiteral("20:00"), QStringLiteral("20:30"), c.amount, c.jiXinFlag);
        addScheduleRow(5, QStringLiteral("2018-07-08"));
        addScheduleRow(5, kBusinessDate);
        openOneCard(5, 100);
        fine(At(2018, 7, 9, 20, 15));
        EXPECT_EQ(lastFine(), c.fined);
        EXPECT_EQ(fineRows(), c.fined > 0 ? 1 : 0);
        EXPECT_EQ(jiXin(kBusinessDate), c.jiXin);
        EXPECT_EQ(jiXin(QStringLiteral("2018-07-08")), 0);
        if (c.fined == 0) {
            EXPECT_TRUE(logLines().isEmpty());
            EXPECT_TRUE(newSlips().isEmpty());
        }
    }
}

// The count-for-pay mark names the business date, whichever day the arrival falls on, and
// an employee without that day's row raises nothing.
TEST_P(FinesByMode, CountForPayNamesTheBusinessDate) {
    addWindow(1, QStringLiteral("23:30"), QStringLiteral("00:30"), 0, 1);
    addScheduleRow(5, QStringLiteral("2018-07-09"));
    addScheduleRow(5, QStringLiteral("2018-07-10"));
    fine(At(2018, 7, 10, 0, 10));
    EXPECT_EQ(jiXin(QStringLiteral("2018-07-09")), 1);
    EXPECT_EQ(jiXin(QStringLiteral("2018-07-10")), 0);

    f.db.exec(QStringLiteral("DELETE FROM RS_KaoQinPaiBan"));
    EXPECT_NO_THROW(fine(At(2018, 7, 10, 0, 10)));
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_KaoQinPaiBan")), 0);
}

// The ticket ledger fines only employees of class 2 on ordinary days; the one-card ledger and
// special days do not ask.
TEST_F(Fines, StaffClassMattersOnlyForTheTicketLedgerOnOrdinaryDays) {
    f.db.exec(QStringLiteral("Update RS_DangAn Set DA_YuanGongFenLei=1"));
    const struct {
        int mode;
        bool special;
        bool fined;
    } cases[] = {{0, false, false}, {0, true, true}, {1, false, true}, {1, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.special ? " special" : " ordinary"));
        resetLedgers();
        setMode(c.mode);
        addWindow(1, QStringLiteral("20:00"), QStringLiteral("20:30"), 50);
        openOneCard(5, 100);
        fine(At(2018, 7, 9, 20, 15), c.special, 30, QStringLiteral("国庆节"));
        EXPECT_EQ(fineRows(), c.fined ? 1 : 0);
    }
}

// Ticket ledger: the fine row, the log line, and the recomputed month's balance on screen.
TEST_F(Fines, TicketLedgerRowAndShownBalance) {
    setMode(0);
    f.db.exec(
        QStringLiteral("Update RS_DangAn Set DA_TicketBalance=100, DA_TicketBalancePreMonth=20"));
    f.db.insert(QStringLiteral("GongGuanDetail"), {{QStringLiteral("GGD_DangAnID"), 5},
                                                   {QStringLiteral("GGD_TheDate"), "2018-07-08"},
                                                   {QStringLiteral("GGD_PayedMoney"), 100},
                                                   {QStringLiteral("GGD_State"), 3}});
    addWindow(1, QStringLiteral("20:00"), QStringLiteral("20:30"), 30);
    w->edtTicketBalance->setText(QStringLiteral("100"));

    fine(At(2018, 7, 9, 20, 15, 30));

    const auto booked = rows(QStringLiteral("Select * From GongGuanDetail Where GGD_State=8"));
    ASSERT_EQ(booked.size(), 1);
    expectColumns(booked[0], {{"GGD_DangAnID", "5"},
                              {"GGD_TheDate", "2018-07-09"},
                              {"GGD_RegistDateTime", "<null>"},
                              {"GGD_PayedMoney", "0"},
                              {"GGD_TicketMoney", "30"},
                              {"GGD_Balance", "70"},
                              {"GGD_State", "8"},
                              {"GGD_CancelFlag", "0"},
                              {"GGD_PayBillNo", "<null>"},
                              {"GGD_Descript", "迟到罚款"}});
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("提示:E005  迟到罚款执行成功!")});
    // 20 carried + 100 bought - 30 fined.
    EXPECT_EQ(w->edtTicketBalance->text(), QStringLiteral("90"));
    EXPECT_EQ(value(QStringLiteral("Select DA_TicketBalance From RS_DangAn Where DA_ID=5")),
              QStringLiteral("90"));
    // The ticket ledger leaves the one-card ledger, the counters and the printer alone.
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_YKT_Detail")), 0);
    EXPECT_EQ(countersDrawn(), 0);
    EXPECT_TRUE(newSlips().isEmpty());
}

// One-card ledger: the fine row with its counters, the balance in whole cents, the stored
// balance and the fine slip; no log line.
TEST_F(Fines, OneCardRowCountersAndSlip) {
    setMode(1);
    addEmployee({6, QStringLiteral("E006")});
    addWindow(1, QStringLiteral("20:00"), QStringLiteral("20:30"), 30);
    openOneCard(5, 100.1);
    openOneCard(6, 100);
    setCounter(QStringLiteral("YKTD_CDFaKuanBillID"), 40);
    w->edtYKTBalance->setText(QStringLiteral("100.1"));

    fine(At(2018, 7, 9, 20, 15, 30));

    const auto booked = rows(QStringLiteral("Select * From RS_YKT_Detail Where YKTD_Flag='D'"));
    ASSERT_EQ(booked.size(), 1);
    const QString balance = Num(70.1);
    expectColumns(booked[0], {{"YKTD_DangAnID", "5"},
                              {"YKTD_Flag", "D"},
                              {"YKTD_SysDate", "2018-07-09"},
                              {"YKTD_ZhangQi", "201807"},
                              {"YKTD_DateTime", "2018-07-09 20:15:30"},
                              {"YKTD_CRMoney", "0"},
                              {"YKTD_DRMoney", "30"},
                              {"YKTD_Balance", balance},
                              {"YKTD_XiaoFeiFenLei", "12"},
                              {"YKTD_FaKuanBillID", "41"},
                              {"YKTD_FaKuanBillNo", "1"},
                              {"YKTD_Descript", "迟到罚款"},
                              {"YKTD_Location", "考勤点"},
                              {"YKTD_ClerkName", "考勤"},
                              {"YKTD_ShiTangFlag", "0"},
                              {"YKTD_XFBillID", "<null>"},
                              {"YKTD_PayBillNo", "<null>"}});
    EXPECT_EQ(value(QStringLiteral("Select DA_YKT_Balance From RS_DangAn Where DA_ID=5")), balance);
    EXPECT_EQ(value(QStringLiteral("Select ASN_NO From AutoSerialNo_BillNo Where "
                                   "ASN_TYPE='YKTD_CDFaKuanBillNo_KQ_2018-07-09'")),
              QStringLiteral("1"));
    EXPECT_TRUE(logLines().isEmpty());
    EXPECT_EQ(w->edtYKTBalance->text(), QStringLiteral("100.1"));
    EXPECT_EQ(w->edtTicketBalance->text(), QString());

    QStringList slips = newSlips();
    ASSERT_EQ(slips.size(), 1);
    const QString text = pdfText(slips[0]);
    for (const char* line : {"rmReportName=<迟到罚款单>", "rmPayBillNo=<41>", "rmFaKuanBillID=<41>",
                             "rmFaKuanBillNo=<1>", "rmXiaoFeiFenLei=<12>", "rmDangAnID=<5>"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();

    // Another employee the same day: the next id and the day's next bill number.
    fine(At(2018, 7, 9, 20, 16), false, 0, QString(), QStringLiteral("6"));
    EXPECT_EQ(value(QStringLiteral("Select YKTD_FaKuanBillID || '/' || YKTD_FaKuanBillNo From "
                                   "RS_YKT_Detail Where YKTD_Flag='D' And YKTD_DangAnID=6")),
              QStringLiteral("42/2"));
    EXPECT_EQ(newSlips().size(), 1);

    // The next business date starts the bill numbers again; the ids run on.
    setBusinessDate(QStringLiteral("2018-07-10"));
    fine(At(2018, 7, 10, 20, 15));
    EXPECT_EQ(value(QStringLiteral("Select YKTD_FaKuanBillID || '/' || YKTD_FaKuanBillNo From "
                                   "RS_YKT_Detail Where YKTD_SysDate='2018-07-10'")),
              QStringLiteral("43/1"));
}

// Without a fine-slip design the fine is booked and nothing is printed.
TEST_F(Fines, OneCardWithoutSlipDesign) {
    setMode(1);
    f.db.exec(QStringLiteral("DELETE FROM Sys_ReportDesign WHERE RD_No='02115'"));
    addWindow(1, QStringLiteral("20:00"), QStringLiteral("20:30"), 30);
    openOneCard(5, 100);
    fine(At(2018, 7, 9, 20, 15));
    EXPECT_EQ(fineRows(), 1);
    EXPECT_TRUE(newSlips().isEmpty());
    EXPECT_TRUE(f.boxes.shown.isEmpty());
}

// A special day fines its own amount in place of any window; a zero amount marks the day
// for pay in the ticket ledger only.
TEST_F(Fines, SpecialDay) {
    const struct {
        int mode, specialFine;
        bool fined;
        int jiXin;
    } cases[] = {
        {0, 30, true, 0}, {0, 0, false, 1}, {0, -5, false, 0},
        {1, 30, true, 0}, {1, 0, false, 0}, {1, -5, false, 0},
    };
    f.db.exec(QStringLiteral("Update RS_DangAn Set DA_YuanGongFenLei=1"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " fine " + std::to_string(c.specialFine));
        resetLedgers();
        setMode(c.mode);
        // A window that would fine 50 plays no part.
        addWindow(1, QStringLiteral("20:00"), QStringLiteral("20:30"), 50, 1);
        addScheduleRow(5, kBusinessDate);
        fine(At(2018, 7, 9, 20, 15), true, c.specialFine, QStringLiteral("国庆节"));

        EXPECT_EQ(jiXin(kBusinessDate), c.jiXin);
        EXPECT_EQ(fineRows(), c.fined ? 1 : 0);
        if (c.mode == 0 && c.fined) {
            const auto booked = rows(QStringLiteral("Select * From GongGuanDetail"));
            ASSERT_EQ(booked.size(), 1);
            expectColumns(
                booked[0],
                {{"GGD_TicketMoney", "30"}, {"GGD_Balance", "70"}, {"GGD_Descript", "迟到罚款"}});
        }
        if (c.mode == 1) {
            // The balance is read first: the period's carry-forward row is there either way.
            EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_YKT_Detail Where "
                                           "YKTD_Flag='B'")),
                      1);
            if (c.fined) {
                const auto booked =
                    rows(QStringLiteral("Select * From RS_YKT_Detail Where YKTD_Flag='D'"));
                ASSERT_EQ(booked.size(), 1);
                expectColumns(booked[0], {{"YKTD_DRMoney", "30"},
                                          {"YKTD_Balance", "-30"},
                                          {"YKTD_Descript", "国庆节迟到"}});
            }
        }
        if (!c.fined) {
            EXPECT_TRUE(logLines().isEmpty());
            EXPECT_EQ(count(QStringLiteral("Select Count(*) From GongGuanDetail")), 0);
        }
    }
}

// In the one-card ledger the balance is read before the once-per-day test: a canteen fine
// row of the day blocks the fine but is no row of the ordinary balance, so the period is
// opened all the same.
TEST_F(Fines, OneCardBalanceIsReadBeforeTheDayTest) {
    setMode(1);
    addWindow(1, QStringLiteral("20:00"), QStringLiteral("20:30"), 50);
    f.db.insert(QStringLiteral("RS_YKT_Detail"), {{QStringLiteral("YKTD_DangAnID"), 5},
                                                  {QStringLiteral("YKTD_Flag"), "D"},
                                                  {QStringLiteral("YKTD_SysDate"), kBusinessDate},
                                                  {QStringLiteral("YKTD_ZhangQi"), "201807"},
                                                  {QStringLiteral("YKTD_XiaoFeiFenLei"), "12"},
                                                  {QStringLiteral("YKTD_ShiTangFlag"), 1}});
    fine(At(2018, 7, 9, 20, 15));
    EXPECT_EQ(logLines(), QStringList{kFineDone});
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_YKT_Detail Where YKTD_Flag='B'")), 1);
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_YKT_Detail Where YKTD_Flag='D'")), 1);
}

// A key that is not a number, or a business date not in the date form, stops the fine before
// anything is read or written.
TEST_P(FinesByMode, BadKeyOrDateRaisesBeforeAnyWork) {
    addWindow(1, QStringLiteral("20:00"), QStringLiteral("20:30"), 50, 1);
    addScheduleRow(5, kBusinessDate);
    EXPECT_THROW(fine(At(2018, 7, 9, 20, 15), false, 0, QString(), QStringLiteral("5 Or 1=1")),
                 platform::EConvertError);
    setBusinessDate(QStringLiteral("09/07/2018"));
    EXPECT_THROW(fine(At(2018, 7, 9, 20, 15)), platform::EConvertError);
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From GongGuanDetail")), 0);
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_YKT_Detail")), 0);
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_KaoQinPaiBan Where YGPB_JiXin=1")), 0);
    EXPECT_TRUE(logLines().isEmpty());
}

} // namespace
