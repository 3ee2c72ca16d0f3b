// Each ledger movement commits as few times as it can: the fine's pay mark goes with its
// booking, and the numbers a movement draws are drawn together. Commits are counted by a
// commit hook on the main connection (every commit there is one sync in WAL mode); the
// bill-number counter's private connection is not counted.

#include "support/commit_counter.h"
#include "terminal/ticket_fixture.h"

#include "platform/errors.h"

#include <sqlite3.h>

#include <functional>

using namespace ticketstest;

namespace {

using testsupport::CommitCounter;

class MovementCommits : public TicketFixture {
public: // the cases of the tables call these
    MovementCommits() {
        addPlan({});
        addEmployee({});
        addWindow(1, QStringLiteral("20:00"), QStringLiteral("20:30"), 30, 1);
        addScheduleRow(5, kBusinessDate);
        f.db.exec(QStringLiteral("Update RS_DangAn Set DA_TicketBalance=100"));
        openOneCard(5, 500);
    }
    // A fine from the plan's window, which also counts the day for pay.
    void fine(int mode) {
        f.sysset->ModelTicketMode = static_cast<int16_t>(mode);
        w->ApplyLateFine(QStringLiteral("5"), QStringLiteral("E005"), At(2018, 7, 9, 20, 15), false,
                         0, QString());
    }
    void buy() {
        w->BuyTableTicket(QStringLiteral("5"), QStringLiteral("E005"), 0, 100, kBusinessDate,
                          At(2018, 7, 9, 20, 15));
    }
    void refund() {
        w->RefundTableTicket(QStringLiteral("5"), QStringLiteral("E005"), kBusinessDate,
                             At(2018, 7, 10, 2, 0));
    }
    int jiXin() {
        return count(QStringLiteral("Select YGPB_JiXin From RS_KaoQinPaiBan Where DA_ID=5"));
    }
};

TEST_F(MovementCommits, EachMovementCommitsItsNumbersOnceAndItsBookingOnce) {
    const struct {
        const char* name;
        std::function<void(MovementCommits&)> prepare;
        std::function<void(MovementCommits&)> run;
        int commits;
        const char* booked; // a count of 1 once the movement went through
        int jiXin;          // the day's pay mark after it
    } cases[] = {
        // The pay mark and the fine in one commit.
        {"fine in the ticket ledger", nullptr, [](MovementCommits& m) { m.fine(0); }, 1,
         "Select Count(*) From GongGuanDetail Where GGD_State=8", 1},
        // The bill id drawn on the main connection, then the pay mark and the fine.
        {"fine on the card", nullptr, [](MovementCommits& m) { m.fine(1); }, 2,
         "Select Count(*) From RS_YKT_Detail Where YKTD_XiaoFeiFenLei='12'", 1},
        // Both numbers in one commit, then the booking.
        {"purchase", nullptr, [](MovementCommits& m) { m.buy(); }, 2,
         "Select Count(*) From GongGuanDetail Where GGD_State=3", 0},
        {"refund", [](MovementCommits& m) { m.buy(); }, [](MovementCommits& m) { m.refund(); }, 2,
         "Select Count(*) From GongGuanDetail Where GGD_State=-1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* table : {"GongGuanDetail", "AutoSerialNo", "AutoSerialNo_BillNo"})
            f.db.exec(QStringLiteral("DELETE FROM %1").arg(QString::fromLatin1(table)));
        f.db.exec(QStringLiteral("DELETE FROM RS_YKT_Detail Where YKTD_Flag<>'B'"));
        f.db.exec(QStringLiteral("Update RS_KaoQinPaiBan Set YGPB_JiXin=0"));
        if (c.prepare)
            c.prepare(*this);

        CommitCounter counter(*f.sysset->acDaZuz);
        c.run(*this);
        EXPECT_EQ(counter.commits(), c.commits);
        EXPECT_EQ(count(QString::fromUtf8(c.booked)), 1);
        EXPECT_EQ(jiXin(), c.jiXin);
    }
}

// Folded together, a movement still books whole: a failure of its last write leaves its
// earlier ones (the pay mark, the first number) undone as well, and the repeat books it once.
TEST_F(MovementCommits, AFailureUndoesWhatWasFoldedIntoTheMovement) {
    const struct {
        const char* name;
        std::function<void(MovementCommits&)> run;
        const char* trigger;
        const char* booked;
        int jiXinAfter; // the day's pay mark once the movement went through
    } cases[] = {
        {"fine with its pay mark", [](MovementCommits& m) { m.fine(0); },
         "CREATE TRIGGER fail_once BEFORE UPDATE OF DA_TicketBalance ON RS_DangAn "
         "BEGIN SELECT RAISE(ABORT, '断电'); END",
         "Select Count(*) From GongGuanDetail Where GGD_State=8", 1},
        {"purchase's second number", [](MovementCommits& m) { m.buy(); },
         "CREATE TRIGGER fail_once BEFORE INSERT ON AutoSerialNo "
         "WHEN NEW.ASN_TYPE='GGD_TaiPiao_FolioID' BEGIN SELECT RAISE(ABORT, '断电'); END",
         "Select Count(*) From GongGuanDetail Where GGD_State=3", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.db.exec(QStringLiteral("Update RS_KaoQinPaiBan Set YGPB_JiXin=0"));
        f.db.exec(QString::fromUtf8(c.trigger));
        EXPECT_THROW(c.run(*this), platform::EOleException);
        EXPECT_EQ(jiXin(), 0);
        EXPECT_EQ(countersDrawn(), 0);
        EXPECT_EQ(count(QString::fromUtf8(c.booked)), 0);
        EXPECT_FALSE(f.sysset->acDaZuz->InTransaction());

        f.db.exec(QStringLiteral("DROP TRIGGER fail_once"));
        c.run(*this);
        c.run(*this);
        EXPECT_EQ(count(QString::fromUtf8(c.booked)), 1);
        EXPECT_EQ(jiXin(), c.jiXinAfter);
    }
    // The purchase drew its numbers afresh, from the first.
    EXPECT_EQ(count(QStringLiteral("Select Max(ASN_NO) From AutoSerialNo")), 1);
}

} // namespace
