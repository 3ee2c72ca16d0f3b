// One identification is one unit, through the real clock-in with its own late fine, ticket
// purchase and refund on a real SQLite file: all its writes or none, retried whole, a
// replayed record never booked twice, no event run while its transaction is open, and the
// day's money following the arrival recorded on the schedule row.

#include "clockin_fixture.h"
#include "support/commit_counter.h"

#include "platform/db/db.h"
#include "platform/report/report.h"
#include "support/statement_trace.h"
#include "terminal/slips.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <functional>

using namespace clockintest;
using terminal::TClockInResult;
using terminal::TClockInSource;

namespace {

const QString kDay = QStringLiteral("2024-03-05");

// The day shift's venue with the station's own movements: plan 3 fines, buys a ticket of 30
// at arrival and refunds it at a normal departure; late from 08:00 to 08:30 costs 50, from
// 08:30 to 09:00 100; the one-card balance opens at 500.
class ClockInUnit : public ::testing::Test, public ClockInFixture {
protected:
    ClockInUnit() {
        w->OnClockInLateFine = nullptr;
        w->OnClockInBuyTicket = nullptr;
        w->OnClockInRefundTicket = nullptr;
        previousReport_ = platform::GetReportSettings();
        platform::SetReportSettings({QString(), pdfDir_.path()});
        for (const QString& number : {terminal::kTicketSlipDesign, terminal::kFineSlipDesign})
            f.db.insert(QStringLiteral("Sys_ReportDesign"),
                        {{QStringLiteral("RD_No"), number},
                         {QStringLiteral("RD_DesignData"),
                          platform::BuildDesignStream(QStringLiteral("title [rmReportName]\n"))}});
        f.sysset->TicketCopies = 1;
        f.sysset->FineSlipCopies = 1;

        addTicketPlan(3, {{QStringLiteral("GGTMP_FaKuanFangShi"), 1},
                          {QStringLiteral("GGTMP_JiFeiFangShi"), 2},
                          {QStringLiteral("GGTMP_FirstTicketMoney"), 30},
                          {QStringLiteral("GGTMP_ShangBanKaoQinMaiTaiPiao"), 1},
                          {QStringLiteral("GGTMP_XiaBanKaoQinTuiTaiPiao"), 1}});
        fineWindow(QStringLiteral("08:00"), QStringLiteral("08:30"), 50);
        fineWindow(QStringLiteral("08:30"), QStringLiteral("09:00"), 100);
        for (int id : {1, 2}) {
            addEmployee(id, {{QStringLiteral("GGTMP_ID"), 3},
                             {QStringLiteral("DA_YuanGongFenLei"), 2},
                             {QStringLiteral("DA_YKT_Balance"), 500}});
            f.db.insert(QStringLiteral("RS_YKT_Detail"),
                        {{QStringLiteral("YKTD_DangAnID"), id},
                         {QStringLiteral("YKTD_Flag"), "B"},
                         {QStringLiteral("YKTD_ZhangQi"), "202403"},
                         {QStringLiteral("YKTD_CRMoney"), 500},
                         {QStringLiteral("YKTD_Balance"), 500}});
        }
    }
    ~ClockInUnit() override { platform::SetReportSettings(previousReport_); }

    void fineWindow(const QString& begin, const QString& end, int fine) {
        f.db.insert(QStringLiteral("GongGuanChuQinFangAn"),
                    {{QStringLiteral("GGTMP_ID"), 3},
                     {QStringLiteral("GGCQF_BeginTime"), begin},
                     {QStringLiteral("GGCQF_EndTime"), end},
                     {QStringLiteral("GGCQF_FaKuanJinE"), fine}});
    }
    void setMode(int mode) { f.sysset->ModelTicketMode = static_cast<int16_t>(mode); }

    TClockInResult at(const QString& when, TClockInSource source = TClockInSource::Card,
                      int id = 1) {
        otherEmployeeBetween();
        return w->ClockIn(QString::number(id), At(when), source);
    }

    // Every row an identification may write, as one text.
    QString everything() {
        QString text;
        for (const char* sql :
             {"Select * From RS_KaoQinPaiBan Order By YGPB_ID", "Select * From RS_KaoQinMingXi",
              "Select * From GongGuanDetail Order By GGD_ID",
              "Select * From RS_YKT_Detail Order By YKTD_ID",
              "Select DA_ID, DA_TicketBalance, DA_YKT_Balance, DA_KaoQinBiaoZhi, DA_KaoQinShiJian "
              "From RS_DangAn Order By DA_ID"}) {
            platform::TADOQuery q;
            q.SetConnection(&f.db.connection());
            q.SQL().Add(QString::fromLatin1(sql));
            q.Open();
            for (q.First(); !q.Eof(); q.Next()) {
                for (int i = 0; i < q.FieldCount(); ++i)
                    text += Text(q.Fields(i).Value()) + QLatin1Char('|');
                text += QLatin1Char('\n');
            }
        }
        return text;
    }
    // Fines in either ledger, with their amounts.
    QString fines() {
        return Text(f.db.scalar(QStringLiteral(
            "Select group_concat(m) From (Select GGD_TicketMoney m From GongGuanDetail Where "
            "GGD_State=8 Union All Select Cast(YKTD_DRMoney As Integer) From RS_YKT_Detail Where "
            "YKTD_XiaoFeiFenLei='12')")));
    }
    int ticketRows(int state, const QString& day = kDay) {
        return count(QStringLiteral("Select Count(*) From GongGuanDetail Where GGD_State=%1 And "
                                    "GGD_TheDate='%2'")
                         .arg(state)
                         .arg(day));
    }
    QString row(const QString& column, const QString& day = kDay) {
        return rowValue(1, day, column);
    }

    QTemporaryDir pdfDir_;
    platform::ReportSettings previousReport_;
};

// --- All or nothing, then retried whole --------------------------------------------------

struct FailureCase {
    const char* name;
    int mode;
    TClockInSource source;
    const char* breakSql; // fails the identification once
    const char* repairSql;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ClockInUnitFailing : public ClockInUnit, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ClockInUnitFailing, WritesNothingAndTheRetryBooksEverythingOnce) {
    const FailureCase& c = GetParam();
    setMode(c.mode);
    const QString before = everything();
    f.db.exec(QString::fromUtf8(c.breakSql));

    // Ten minutes late: the fine of the first window.
    EXPECT_EQ(at(QStringLiteral("2024-03-05 08:10:00"), c.source), TClockInResult::NotProcessed);

    EXPECT_EQ(everything().toStdString(), before.toStdString());
    EXPECT_FALSE(w->ClockInFailure().isEmpty());
    EXPECT_FALSE(f.sysset->acDaZuz->InTransaction());
    EXPECT_TRUE(f.sysset->acDaZuz->Connected());
    EXPECT_TRUE(f.boxes.shown.isEmpty());
    for (const QString& line : log())
        EXPECT_FALSE(line.contains(QStringLiteral("成功")) || line.contains(QStringLiteral("考勤")))
            << line.toStdString();
    // The next swipe of the card is not taken for a repeat of this one.
    EXPECT_NE(w->FLastDangAnID, QStringLiteral("1"));

    // The fault gone, the identification is tried again (a card a minute later, a record
    // with its own time as it was) and books everything once, by its own arrival.
    f.db.exec(QString::fromUtf8(c.repairSql));
    const QString retry = c.source == TClockInSource::Card ? QStringLiteral("2024-03-05 08:11:00")
                                                           : QStringLiteral("2024-03-05 08:10:00");
    EXPECT_EQ(at(retry, c.source), TClockInResult::Processed);
    EXPECT_TRUE(w->ClockInFailure().isEmpty());
    EXPECT_EQ(row(QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("08"));
    EXPECT_EQ(row(QStringLiteral("YGPB_KaoQingShangBanShiJian")), retry);
    EXPECT_EQ(punches(1), 1);
    EXPECT_EQ(fines(), QStringLiteral("50"));
    EXPECT_EQ(ticketRows(3), 1);
    EXPECT_EQ(Text(f.db.scalar(QStringLiteral("Select DA_KaoQinBiaoZhi From RS_DangAn Where "
                                              "DA_ID=1"))),
              QStringLiteral("1"));

    // A record delivered again is recognised by its punch: nothing more is booked.
    if (c.source != TClockInSource::Card) {
        const QString booked = everything();
        EXPECT_EQ(at(retry, c.source), TClockInResult::Processed);
        EXPECT_EQ(everything().toStdString(), booked.toStdString());
        EXPECT_TRUE(log().last().contains(QStringLiteral("已有打卡")))
            << log().last().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockInUnitFailing,
    ::testing::Values(
        FailureCase{"FineInTheTicketLedger", 0, TClockInSource::Card,
                    "CREATE TRIGGER fail_once BEFORE INSERT ON GongGuanDetail WHEN NEW.GGD_State=8 "
                    "BEGIN SELECT RAISE(ABORT, '断电'); END",
                    "DROP TRIGGER fail_once"},
        FailureCase{"FineOnTheCard", 1, TClockInSource::Device,
                    "CREATE TRIGGER fail_once BEFORE INSERT ON RS_YKT_Detail WHEN "
                    "NEW.YKTD_XiaoFeiFenLei='12' BEGIN SELECT RAISE(ABORT, '断电'); END",
                    "DROP TRIGGER fail_once"},
        FailureCase{"Purchase", 1, TClockInSource::GateRecord,
                    "CREATE TRIGGER fail_once BEFORE INSERT ON GongGuanDetail WHEN NEW.GGD_State=3 "
                    "BEGIN SELECT RAISE(ABORT, '断电'); END",
                    "DROP TRIGGER fail_once"},
        FailureCase{"ClockInMark", 0, TClockInSource::Device,
                    "CREATE TRIGGER fail_once BEFORE UPDATE OF DA_KaoQinBiaoZhi ON RS_DangAn "
                    "BEGIN SELECT RAISE(ABORT, '断电'); END",
                    "DROP TRIGGER fail_once"},
        FailureCase{"Punch", 1, TClockInSource::Card,
                    "CREATE TRIGGER fail_once BEFORE INSERT ON RS_KaoQinMingXi "
                    "BEGIN SELECT RAISE(ABORT, '断电'); END",
                    "DROP TRIGGER fail_once"},
        FailureCase{"FineWindowsRenamedAway", 0, TClockInSource::Card,
                    "ALTER TABLE GongGuanChuQinFangAn RENAME TO GongGuanChuQinFangAn_away",
                    "ALTER TABLE GongGuanChuQinFangAn_away RENAME TO GongGuanChuQinFangAn"},
        FailureCase{"BillNumberCounter", 1, TClockInSource::Device,
                    "CREATE TRIGGER fail_once BEFORE INSERT ON AutoSerialNo_BillNo "
                    "BEGIN SELECT RAISE(ABORT, '断电'); END",
                    "DROP TRIGGER fail_once"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another station (or an office program) holds the write lock past the busy time-out: the
// identification is not processed, says why, shows no box and writes nothing.
TEST_F(ClockInUnit, ADatabaseHeldByAnotherWriterIsNotProcessedWithoutABox) {
    platform::DbSettings settings = platform::GetDbSettings();
    const platform::DbSettings previous = settings;
    settings.sqliteBusyTimeoutMs = 200;
    platform::SetDbSettings(settings);
    f.sysset->acDaZuz->Close();
    f.sysset->acDaZuz->Open();
    const QString before = everything();

    auto other = f.db.newConnection();
    other->Execute(QStringLiteral("BEGIN IMMEDIATE"));
    EXPECT_EQ(at(QStringLiteral("2024-03-05 08:10:00")), TClockInResult::NotProcessed);
    other->Execute(QStringLiteral("ROLLBACK"));

    EXPECT_EQ(w->ClockInFailure(), QStringLiteral("数据库正忙"));
    EXPECT_TRUE(f.boxes.shown.isEmpty());
    EXPECT_EQ(everything().toStdString(), before.toStdString());
    EXPECT_TRUE(f.sysset->acDaZuz->Connected()); // a lock is no lost link
    EXPECT_TRUE(w->FLastDangAnID.isEmpty());

    EXPECT_EQ(at(QStringLiteral("2024-03-05 08:10:30")), TClockInResult::Processed);
    EXPECT_EQ(punches(1), 1);
    EXPECT_EQ(fines(), QStringLiteral("50"));
    platform::SetDbSettings(previous);
}

// A swipe that waited for a running identification and then could not be recorded (another
// writer took the lock meanwhile) is told with the reason.
TEST_F(ClockInUnit, AWaitingSwipeThatCouldNotBeRecordedIsToldWhy) {
    platform::DbSettings settings = platform::GetDbSettings();
    const platform::DbSettings previous = settings;
    settings.sqliteBusyTimeoutMs = 200;
    platform::SetDbSettings(settings);
    f.sysset->acDaZuz->Close();
    f.sysset->acDaZuz->Open();
    auto other = f.db.newConnection();
    bool locked = false;
    QTimer::singleShot(0, w.get(), [&] {
        w->ClockIn(QStringLiteral("2"), At(QStringLiteral("2024-03-05 07:50:05")));
        try {
            other->Execute(QStringLiteral("BEGIN IMMEDIATE"));
            locked = true;
        } catch (const platform::Exception&) {
        }
    });

    EXPECT_EQ(at(QStringLiteral("2024-03-05 07:50:00")), TClockInResult::Processed);
    if (locked)
        other->Execute(QStringLiteral("ROLLBACK"));

    EXPECT_TRUE(locked);
    EXPECT_TRUE(log().contains(QStringLiteral("员工2刷卡未能记录: 数据库正忙")))
        << log().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(hint(), QStringLiteral("刷卡未能记录,请稍后再刷!"));
    EXPECT_EQ(punches(1), 1);
    EXPECT_EQ(punches(2), 0);
    // The first identification's outcome is the one the window tells.
    EXPECT_TRUE(w->ClockInFailure().isEmpty());
    EXPECT_TRUE(f.boxes.shown.isEmpty());
    platform::SetDbSettings(previous);
}

// --- No event inside the transaction ------------------------------------------------------

TEST_F(ClockInUnit, NoEventRunsWhileTheIdentificationsTransactionIsOpen) {
    bool open = false;
    QStringList statements;
    testsupport::StatementTrace trace(*f.sysset->acDaZuz, [&](sqlite3_stmt* statement) {
        const QString sql = QString::fromUtf8(sqlite3_sql(statement)).trimmed().toUpper();
        if (sql.startsWith(QLatin1String("BEGIN")))
            open = true;
        else if (sql.startsWith(QLatin1String("COMMIT")) ||
                 sql.startsWith(QLatin1String("ROLLBACK")))
            open = false;
    });
    QStringList ran;
    QTimer::singleShot(0, w.get(), [&] { ran.append(open ? "timer inside" : "timer"); });
    struct Receiver : QObject {
        std::function<void()> onEvent;
        bool event(QEvent* e) override {
            if (e->type() == QEvent::User) {
                onEvent();
                return true;
            }
            return QObject::event(e);
        }
    } receiver;
    receiver.onEvent = [&] { ran.append(open ? "posted inside" : "posted"); };
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));

    // A late arrival: hints, a fine, a purchase, their log lines and a slip.
    EXPECT_EQ(at(QStringLiteral("2024-03-05 08:10:00")), TClockInResult::Processed);

    ran.sort();
    EXPECT_EQ(ran, (QStringList{"posted", "timer"}));
    EXPECT_EQ(fines(), QStringLiteral("50"));
    EXPECT_EQ(ticketRows(3), 1);
    EXPECT_TRUE(log().contains(QStringLiteral("提示:E1  买台票执行成功!")));
}

// --- Commits ------------------------------------------------------------------------------

using testsupport::CommitCounter;

// A late arrival with its fine and its purchase commits the numbers it draws once and
// everything else once, in either ledger.
TEST_F(ClockInUnit, ALateArrivalWithFineAndPurchaseCommitsTwice) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        setMode(mode);
        const int id = mode + 1;
        CommitCounter counter(*f.sysset->acDaZuz);
        EXPECT_EQ(at(QStringLiteral("2024-03-05 08:10:00"), TClockInSource::Card, id),
                  TClockInResult::Processed);
        EXPECT_EQ(counter.commits(), 2);
        EXPECT_EQ(punches(id), 1);
    }
    EXPECT_EQ(fines(), QStringLiteral("50,50"));
    EXPECT_EQ(ticketRows(3), 2);
}

// --- The day's money follows the recorded arrival -------------------------------------------

// On time, then a second swipe inside the arrival window after the fines began: no fine,
// and the departure refunds the ticket.
TEST_F(ClockInUnit, ASecondSwipeAfterAnOnTimeArrivalIsNotFined) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        setMode(mode);
        const int id = mode + 1;
        at(QStringLiteral("2024-03-05 07:50:00"), TClockInSource::Card, id);
        at(QStringLiteral("2024-03-05 08:40:00"), TClockInSource::Card, id);
        at(QStringLiteral("2024-03-05 17:10:00"), TClockInSource::Card, id);
        EXPECT_EQ(rowValue(id, kDay, QStringLiteral("YGPB_KaoQingZhuangTai")),
                  QStringLiteral("01"));
        EXPECT_EQ(punches(id), 2);
    }
    EXPECT_EQ(fines(), QStringLiteral("<null>"));
    EXPECT_EQ(ticketRows(3), 2);
    EXPECT_EQ(ticketRows(-1), 2);
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From RS_DangAn Where DA_TicketBalance=0 And "
                                   "DA_YKT_Balance=500")),
              2);
}

// A night shift whose arrival window is still open after the business date moved on: the
// ticket is bought and refunded on the matched row's day.
TEST_F(ClockInUnit, PurchaseAndRefundUseTheMatchedRowsDay) {
    addShift(1, QStringLiteral("夜班"), {"23:00", "22:00", "01:00", "06:00", "05:30", "09:00"});
    f.db.exec(QStringLiteral("Update RS_DangAn Set DA_MoRenBanCi='夜班' Where DA_ID=1"));
    at(QStringLiteral("2024-03-05 20:00:00")); // in no window: the row of the 5th is made
    setSysDate(QStringLiteral("2024-03-06"));

    EXPECT_EQ(at(QStringLiteral("2024-03-06 00:30:00")), TClockInResult::Processed);
    EXPECT_EQ(row(QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("08"));
    EXPECT_EQ(at(QStringLiteral("2024-03-06 06:10:00")), TClockInResult::Processed);

    EXPECT_EQ(row(QStringLiteral("YGPB_KaoQingZhuangTai")), QStringLiteral("02"));
    EXPECT_EQ(ticketRows(3), 1);
    EXPECT_EQ(ticketRows(-1), 1);
    EXPECT_EQ(count(QStringLiteral("Select Count(*) From GongGuanDetail Where GGD_TheDate<>'%1'")
                        .arg(kDay)),
              0);
    EXPECT_EQ(Text(f.db.scalar(QStringLiteral("Select DA_YKT_Balance From RS_DangAn Where "
                                              "DA_ID=1"))),
              QStringLiteral("500"));
}

// Two devices delivering out of order: the departure first, then the older arrival. The day
// ends as if they had come in order, and the ticket the arrival bought is refunded with it.
TEST_F(ClockInUnit, AnArrivalDeliveredAfterTheDepartureCompletesTheDay) {
    const struct {
        const char* arrival;
        const char* departure;
        const char* state;
        int minutes;
        const char* fined;
        int refunds;
    } cases[] = {
        {"07:50:00", "17:10:00", "01", 0, "<null>", 1},
        {"08:10:00", "17:10:00", "02", 10, "50", 1},
        {"07:50:00", "16:50:00", "03", 10, "<null>", 0},
        {"08:40:00", "16:50:00", "05", 50, "100", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        for (const char* table : {"RS_KaoQinPaiBan", "RS_KaoQinMingXi", "GongGuanDetail"})
            f.db.exec(QStringLiteral("Delete From %1").arg(QLatin1String(table)));
        f.db.exec(QStringLiteral("Delete From RS_YKT_Detail Where YKTD_Flag<>'B'"));
        f.db.exec(QStringLiteral("Update RS_DangAn Set DA_TicketBalance=0, DA_YKT_Balance=500"));
        setMode(1);
        const QString departure = kDay + QLatin1Char(' ') + QLatin1String(c.departure);
        const QString arrival = kDay + QLatin1Char(' ') + QLatin1String(c.arrival);

        EXPECT_EQ(at(departure, TClockInSource::Device), TClockInResult::Processed);
        EXPECT_EQ(at(arrival, TClockInSource::Device), TClockInResult::Processed);

        EXPECT_EQ(row(QStringLiteral("YGPB_KaoQingZhuangTai")), QLatin1String(c.state));
        EXPECT_EQ(row(QStringLiteral("YGPB_ChiDaoZaoTuiFenZhong")), QString::number(c.minutes));
        EXPECT_EQ(row(QStringLiteral("YGPB_KaoQingShangBanShiJian")), arrival);
        EXPECT_EQ(row(QStringLiteral("YGPB_KaoQingXiaBanShiJian")), departure);
        // Only an arrival is punched.
        EXPECT_EQ(punches(1), 1);
        EXPECT_EQ(fines(), QLatin1String(c.fined));
        EXPECT_EQ(ticketRows(3), 1);
        EXPECT_EQ(ticketRows(-1), c.refunds);
        if (c.refunds) {
            EXPECT_EQ(Text(f.db.scalar(QStringLiteral("Select DA_TicketBalance From RS_DangAn "
                                                      "Where DA_ID=1"))),
                      QStringLiteral("0"));
        }
    }
}

} // namespace
