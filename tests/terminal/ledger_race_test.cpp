// Three stations on one database book the same employees' movements at the same moment:
// every movement is booked once, and the balances add up.

#include "terminal/ticket_fixture.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <vector>

using namespace ticketstest;

namespace {

// Employees get ids 100 to 124; race passes the first id and the count to each station, so every
// station works on the same 25 employees.
constexpr int kFirstId = 100;
constexpr int kEmployees = 25;
constexpr int kStations = 3;

// One scenario: the action word sent to each station, a Count(*) query whose %1 takes the employee
// id and must give exactly 1 afterwards, and the expected July (201807) one-card sum of credits
// minus debits.
struct RaceCase {
    const char* name;
    const char* action;
    // Rows that must exist once per employee, and the one-card sum of the period.
    const char* bookedOnce;
    double oneCardSum;
};
// Lets gtest print a case by its name alone in failure messages and test listings.
void PrintTo(const RaceCase& c, std::ostream* os) {
    *os << c.name;
}

class LedgerRace : public TicketFixture, public ::testing::WithParamInterface<RaceCase> {
protected:
    // RS_DangAn is emptied first so only the 25 employees added here exist; the plan is added with
    // its default fields.
    LedgerRace() {
        f.db.exec(QStringLiteral("DELETE FROM RS_DangAn"));
        addPlan({});
        for (int i = 0; i < kEmployees; ++i) {
            const int id = kFirstId + i;
            addEmployee({id, QStringLiteral("E%1").arg(id)});
        }
    }

    // Starts the stations, lets them go together and waits for them all.
    void race(const QString& action) {
        // The stations run on the offscreen platform, so no display is needed, and they share the
        // runtime dir kept in runtimeDir.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
        std::vector<std::unique_ptr<QProcess>> stations;
        for (int i = 0; i < kStations; ++i) {
            auto p = std::make_unique<QProcess>();
            // Each station gets a name of its own built from this process's pid and its index,
            // e.g. ledger-race-4321-0 to ledger-race-4321-2.
            env.insert(
                QStringLiteral("STATION_RUNONCE_NAME"),
                QStringLiteral("ledger-race-%1-%2").arg(QCoreApplication::applicationPid()).arg(i));
            p->setProcessEnvironment(env);
            // Arguments are the database folder, the connection name DAZuz, the action, the first
            // id and the employee count.
            p->start(QStringLiteral(LEDGER_PROBE),
                     {f.db.folder(), QStringLiteral("DAZuz"), action, QString::number(kFirstId),
                      QString::number(kEmployees)});
            // A failed ASSERT inside this helper returns only from race; the test body then goes
            // on to its checks with the failure already recorded.
            ASSERT_TRUE(p->waitForStarted(10000));
            stations.push_back(std::move(p));
        }
        // All stations must print ready before any of them is told to go, so their start-up time
        // does not spread them apart; on a timeout, stderr is shown.
        for (auto& p : stations) {
            while (!p->canReadLine())
                ASSERT_TRUE(p->waitForReadyRead(60000)) << p->readAllStandardError().toStdString();
            ASSERT_EQ(p->readLine().trimmed(), QByteArray("ready"));
        }
        // go is written to all stations back to back, so all three begin booking at almost the
        // same moment.
        for (auto& p : stations) {
            p->write("go\n");
            ASSERT_TRUE(p->waitForBytesWritten(10000));
        }
        // A station passes only if it finishes within 120 s, exits with code 0 and prints done.
        for (auto& p : stations) {
            ASSERT_TRUE(p->waitForFinished(120000));
            EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
            EXPECT_TRUE(p->readAllStandardOutput().contains("done"));
        }
    }

    QTemporaryDir runtimeDir;
};

TEST_P(LedgerRace, EachMovementIsBookedOnce) {
    const RaceCase& c = GetParam();
    const QString action = QString::fromLatin1(c.action);
    for (int i = 0; i < kEmployees; ++i) {
        const int id = kFirstId + i;
        // The balance case opens only a June (201806) card balance, so July has nothing until a
        // station carries it forward.
        if (action == u"balance") {
            // Last month's balance of 1000 waits to be carried into July.
            openOneCard(id, 1000, QStringLiteral("201806"));
            continue;
        }
        openOneCard(id, 500);
        // Refund starts from a booked purchase: state 3 with bill number i+1, a 100 July debit and
        // a ticket balance of 100. The card then holds 500 - 100 = 400, and the refund brings it
        // back to 500.
        if (action == u"refund") {
            f.db.insert(QStringLiteral("GongGuanDetail"),
                        {{QStringLiteral("GGD_DangAnID"), id},
                         {QStringLiteral("GGD_TheDate"), kBusinessDate},
                         {QStringLiteral("GGD_State"), 3},
                         {QStringLiteral("GGD_PayedMoney"), 100},
                         {QStringLiteral("GGD_PayBillNo"), i + 1}});
            f.db.insert(QStringLiteral("RS_YKT_Detail"),
                        {{QStringLiteral("YKTD_DangAnID"), id},
                         {QStringLiteral("YKTD_Flag"), QStringLiteral("D")},
                         {QStringLiteral("YKTD_ZhangQi"), QStringLiteral("201807")},
                         {QStringLiteral("YKTD_DRMoney"), 100}});
            f.db.exec(
                QStringLiteral("Update RS_DangAn Set DA_TicketBalance=100 Where DA_ID=%1").arg(id));
        }
    }

    race(action);

    for (int i = 0; i < kEmployees; ++i) {
        const int id = kFirstId + i;
        SCOPED_TRACE(id);
        EXPECT_EQ(count(QString::fromLatin1(c.bookedOnce).arg(id)), 1);
        // Worked sums: purchase 500 - 100 = 400, fine on the card 500 - 30 = 470. A second booking
        // by another station would lower them again.
        EXPECT_EQ(f.db.scalar(QStringLiteral("Select Sum(YKTD_CRMoney-YKTD_DRMoney) From "
                                             "RS_YKT_Detail Where YKTD_DangAnID=%1 And "
                                             "YKTD_ZhangQi='201807'")
                                  .arg(id))
                      .toDouble(),
                  c.oneCardSum);
        // The card balance field is compared only for buy, refund and fine-card.
        if (action != u"balance" && action != u"fine-ticket") {
            EXPECT_EQ(
                value(
                    QStringLiteral("Select DA_YKT_Balance From RS_DangAn Where DA_ID=%1").arg(id)),
                Num(c.oneCardSum));
        }
    }
}

// The generator names each test after its case, e.g.
// Stations/LedgerRace.EachMovementIsBookedOnce/Purchase.
INSTANTIATE_TEST_SUITE_P(
    Stations, LedgerRace,
    ::testing::Values(
        RaceCase{"CarryForward", "balance",
                 "Select Count(*) From RS_YKT_Detail Where YKTD_DangAnID=%1 And YKTD_Flag='B' And "
                 "YKTD_ZhangQi='201807'",
                 1000},
        RaceCase{"Purchase", "buy",
                 "Select Count(*) From GongGuanDetail Where GGD_DangAnID=%1 And GGD_State=3", 400},
        RaceCase{"Refund", "refund",
                 "Select Count(*) From GongGuanDetail Where GGD_DangAnID=%1 And GGD_State=-1", 500},
        RaceCase{"FineInTheTicketLedger", "fine-ticket",
                 "Select Count(*) From GongGuanDetail Where GGD_DangAnID=%1 And GGD_State=8", 500},
        RaceCase{"FineOnTheCard", "fine-card",
                 "Select Count(*) From RS_YKT_Detail Where YKTD_DangAnID=%1 And "
                 "YKTD_XiaoFeiFenLei='12'",
                 470}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
