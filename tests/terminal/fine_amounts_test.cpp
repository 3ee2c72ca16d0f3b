// Late-fine amounts, plan window texts and business dates, on a real SQLite database.

#include "terminal/ticket_fixture.h"

#include "platform/errors.h"
#include "support/test_database.h"

#include <QFile>
#include <QRegularExpression>

using namespace ticketstest;

namespace {

class FineAmounts : public TicketFixture {
protected:
    FineAmounts() {
        addPlan({});
        addEmployee({});
    }
    void setMode(int mode) { f.sysset->ModelTicketMode = static_cast<int16_t>(mode); }
    void fine(platform::TDateTime clock, bool special = false, int32_t specialFine = 0,
              const QString& descr = QString()) {
        w->ApplyLateFine(QStringLiteral("5"), QStringLiteral("E005"), clock, special, specialFine,
                         descr);
    }
    void resetLedgers() {
        for (const char* table : {"GongGuanDetail", "RS_YKT_Detail", "GongGuanChuQinFangAn",
                                  "AutoSerialNo", "AutoSerialNo_BillNo"})
            f.db.exec(QStringLiteral("DELETE FROM %1").arg(QString::fromLatin1(table)));
        clearLog();
        newSlips();
    }
    int fineRows() {
        return count(QStringLiteral("Select Count(*) From GongGuanDetail Where GGD_State=8")) +
               count(QStringLiteral("Select Count(*) From RS_YKT_Detail Where "
                                    "YKTD_XiaoFeiFenLei='12'"));
    }
    // The windows table as a venue's older file may have it, without the amount's CHECK.
    void windowsWithoutCheck() {
        f.db.exec(QStringLiteral("DROP TABLE GongGuanChuQinFangAn"));
        f.db.exec(QStringLiteral(
            "CREATE TABLE GongGuanChuQinFangAn (GGCQF_ID INTEGER PRIMARY KEY, GGTMP_ID INTEGER, "
            "GGCQF_BeginTime TEXT, GGCQF_EndTime TEXT, GGCQF_FaKuanJinE INTEGER NOT NULL "
            "DEFAULT 0, GGCQF_JiXin INTEGER NOT NULL DEFAULT 0, GGCQF_JiBanXin INTEGER NOT NULL "
            "DEFAULT 0)"));
    }
};

// A ticket balance beyond 16 bits takes the fine and shows the new balance: the booking is
// never followed by an overflow error.
TEST_F(FineAmounts, TicketLedgerBalanceBeyondSixteenBits) {
    setMode(0);
    f.db.exec(QStringLiteral(
        "Update RS_DangAn Set DA_TicketBalance=40000, DA_TicketBalancePreMonth=40000"));
    addWindow(1, QStringLiteral("20:00"), QStringLiteral("20:30"), 70000);
    EXPECT_NO_THROW(fine(At(2018, 7, 9, 20, 15)));
    EXPECT_EQ(value(QStringLiteral("Select GGD_TicketMoney || '/' || GGD_Balance From "
                                   "GongGuanDetail Where GGD_State=8")),
              QStringLiteral("70000/-30000.0"));
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("提示:E005  迟到罚款执行成功!")});
    EXPECT_EQ(w->edtTicketBalance->text(), QStringLiteral("-30000"));
}

// An amount the ledgers cannot hold, or one that would take the ticket balance past their
// range, is refused with a log line: nothing is booked and nothing raises.
TEST_F(FineAmounts, AmountsOutOfRangeAreRefusedWithALogLine) {
    const struct {
        const char* name;
        int mode;
        qint64 windowFine;
        qint64 ticketBalance;
        bool booked;
        const char* logged;
    } cases[] = {
        {"ticket ledger, fine beyond 32 bits", 0, 5000000000LL, 0, false,
         "错误:E005  罚款金额超出范围: 5000000000"},
        {"one-card, fine beyond 32 bits", 1, 5000000000LL, 0, false,
         "错误:E005  罚款金额超出范围: 5000000000"},
        {"ticket balance would pass the bottom", 0, 1, -2147483648LL, false,
         "错误:E005  罚款金额超出范围: 1"},
        {"the largest fine", 1, 2147483647LL, 0, true, ""},
    };
    windowsWithoutCheck();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetLedgers();
        setMode(c.mode);
        f.db.exec(QStringLiteral("Update RS_DangAn Set DA_TicketBalance=%1").arg(c.ticketBalance));
        f.db.exec(
            QStringLiteral("Insert Into GongGuanChuQinFangAn (GGTMP_ID, GGCQF_BeginTime, "
                           "GGCQF_EndTime, GGCQF_FaKuanJinE) Values (1, '20:00', '20:30', %1)")
                .arg(c.windowFine));
        openOneCard(5, 100);
        EXPECT_NO_THROW(fine(At(2018, 7, 9, 20, 15)));
        EXPECT_EQ(fineRows(), c.booked ? 1 : 0);
        if (*c.logged) {
            EXPECT_EQ(logLines(), QStringList{QString::fromUtf8(c.logged)});
        }
        if (!c.booked) {
            EXPECT_TRUE(newSlips().isEmpty());
        }
    }
}

// Plan windows written "8:00" or " 08:00 " hold the same times as "08:00", as SQL Server's
// CAST reads them, in both ledgers.
TEST_F(FineAmounts, WindowTextsMatchAsTheirTimes) {
    const struct {
        const char *begin, *end;
        platform::TDateTime arrival;
        bool fined;
    } cases[] = {
        {"8:00", "9:00", At(2018, 7, 9, 8, 30), true},
        {" 08:00", "09:00 ", At(2018, 7, 9, 8, 30), true},
        {"8:00", "9:00", At(2018, 7, 9, 9, 30), false},
        {"8:00", "9:00", At(2018, 7, 9, 7, 59), false},
        {"23:30", "0:30", At(2018, 7, 10, 0, 10), true},
        {" 23:30 ", " 0:30", At(2018, 7, 9, 23, 45), true},
        {"23:30", "0:30", At(2018, 7, 10, 0, 45), false},
    };
    for (int mode : {0, 1}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(mode) + " [" + c.begin + "]-[" + c.end + "] at " +
                         platform::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn"), c.arrival)
                             .toStdString());
            resetLedgers();
            setMode(mode);
            addWindow(1, QString::fromLatin1(c.begin), QString::fromLatin1(c.end), 50);
            openOneCard(5, 100);
            fine(c.arrival);
            EXPECT_EQ(fineRows(), c.fined ? 1 : 0);
        }
    }
}

// A business date stored with a blank is the day's one text: the fine's rows and its bill
// number key carry it as "yyyy-MM-dd", and the second arrival finds the first fine.
TEST_F(FineAmounts, BusinessDateWithBlanksIsOneText) {
    setBusinessDate(QStringLiteral("2018-07-09 "));
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        resetLedgers();
        setMode(mode);
        addWindow(1, QStringLiteral("20:00"), QStringLiteral("20:30"), 50);
        openOneCard(5, 100);
        fine(At(2018, 7, 9, 20, 10));
        fine(At(2018, 7, 9, 20, 20));
        EXPECT_EQ(fineRows(), 1);
        EXPECT_EQ(logLines().last(), QStringLiteral("提示:E005 今日罚款已执行...."));
        if (mode == 0) {
            EXPECT_EQ(value(QStringLiteral("Select GGD_TheDate From GongGuanDetail")),
                      QStringLiteral("2018-07-09"));
        } else {
            EXPECT_EQ(value(QStringLiteral("Select YKTD_SysDate || '/' || YKTD_FaKuanBillNo From "
                                           "RS_YKT_Detail Where YKTD_Flag='D'")),
                      QStringLiteral("2018-07-09/1"));
            EXPECT_EQ(value(QStringLiteral("Select ASN_TYPE || '/' || ASN_SysDate From "
                                           "AutoSerialNo_BillNo")),
                      QStringLiteral("YKTD_CDFaKuanBillNo_KQ_2018-07-09/2018-07-09"));
        }
    }
}

// A bill number that cannot be drawn (noted by the counter) books no fine under number 0.
TEST_F(FineAmounts, NoFineWithoutItsBillNumber) {
    setMode(1);
    addWindow(1, QStringLiteral("20:00"), QStringLiteral("20:30"), 30);
    openOneCard(5, 100);
    f.db.exec(QStringLiteral("CREATE TRIGGER fail_bill AFTER INSERT ON AutoSerialNo_BillNo "
                             "BEGIN SELECT RAISE(ABORT, 'no number'); END"));
    EXPECT_NO_THROW(fine(At(2018, 7, 9, 20, 15)));
    EXPECT_EQ(fineRows(), 0);
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("错误:E005  罚款单号未取到,罚款未执行!")});
    EXPECT_TRUE(newSlips().isEmpty());
    EXPECT_TRUE(QFile::exists(f.workDir.file(
        QStringLiteral("err_%1.txt")
            .arg(platform::FormatDateTime(QStringLiteral("yyyy-mm-dd"), platform::Now())))));

    // Once numbers can be drawn again, the next arrival is fined.
    f.db.exec(QStringLiteral("DROP TRIGGER fail_bill"));
    fine(At(2018, 7, 9, 20, 16));
    EXPECT_EQ(value(QStringLiteral("Select YKTD_FaKuanBillNo From RS_YKT_Detail Where "
                                   "YKTD_Flag='D'")),
              QStringLiteral("1"));
}

// A special day's description of the plan's full width, followed by "迟到", fits the
// one-card row in both schema files.
TEST_F(FineAmounts, LongSpecialDayDescriptionFits) {
    setMode(1);
    openOneCard(5, 100);
    const QString descr(100, QChar(u'节'));
    f.db.insert(QStringLiteral("RS_PaiBanTeShuFangAn"),
                {{QStringLiteral("PBTSFA_ID"), 1}, {QStringLiteral("PBTSFA_Descript"), descr}});
    fine(At(2018, 7, 9, 20, 15), true, 30, descr);
    EXPECT_EQ(value(QStringLiteral("Select YKTD_Descript From RS_YKT_Detail Where YKTD_Flag='D'")),
              descr + QStringLiteral("迟到"));
    // The SQLite file refuses a description wider than the plan's.
    EXPECT_THROW(f.db.insert(QStringLiteral("RS_PaiBanTeShuFangAn"),
                             {{QStringLiteral("PBTSFA_ID"), 2},
                              {QStringLiteral("PBTSFA_Descript"), descr + QLatin1Char('x')}}),
                 platform::Exception);

    const QString mssql =
        testsupport::TestDatabase::readSource(QStringLiteral("db/schema.mssql.sql"));
    auto width = [&mssql](const char* column) {
        const QRegularExpressionMatch m =
            QRegularExpression(
                QStringLiteral("\\b%1 NVARCHAR\\((\\d+)\\)").arg(QString::fromLatin1(column)))
                .match(mssql);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    EXPECT_EQ(width("PBTSFA_Descript"), 100);
    EXPECT_GE(width("YKTD_Descript"), width("PBTSFA_Descript") + 2);
}

} // namespace
