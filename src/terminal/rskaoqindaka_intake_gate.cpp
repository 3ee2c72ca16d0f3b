// The gate records of the fingerprint system: each record of the last half day not yet
// taken is clocked in and marked taken in the fingerprint system's database. The poll runs
// on the window's thread: it never waits out another program's lock (a short lock time-out,
// then the poll backs off), and a record is clocked in once, also when its mark is refused
// or a try did not finish (its punch tells).

#include "terminal/rskaoqindaka_intake_paths.h"

#include "core/statement.h"
#include "core/sysset.h"
#include "platform/convert.h"
#include "platform/db/db.h"
#include "platform/errors.h"
#include "platform/system/system.h"
#include "terminal/punches.h"

#include <QSet>

namespace terminal {

using namespace intake;

// The statements of the gate records.
// clang-format off

// The identity number comes from another system: bound, never pasted into the text.
const QString kIdentityLookup = QStringLiteral(R"(Select DA_ID,DA_XingMing,DA_Photo
From RS_DangAn
Where (DA_ShenFenZhengHao=:IDNum) And (DA_RenShiZhuangTai=0))");

// The gate records of the last half day not yet taken; %1 the quoted cut-off.
const platform::DialectSql kGateRecords{QStringLiteral(R"(Select GR.id,GR.intime,U.IDNum
from User_Table U INNER JOIN GateRecord_Table GR On U.UserID=GR.UserID
Where (GR.KaoQinFlag=0) And (GR.intime>=%1))"),
QStringLiteral(R"(Select GR.id,GR.intime,U.IDNum
from User_Table U INNER JOIN GateRecord_Table GR On U.UserID=GR.UserID
Where (GR.KaoQinFlag=0) And (datetime(GR.intime)>=datetime(%1)))")};

// Records not taken that fell out of the half day during the day before: %1 the quoted
// cut-off, %2 a day before it (both the station's own values).
const platform::DialectSql kAgedGateRecords{QStringLiteral(R"(Select GR.id,GR.intime
from GateRecord_Table GR
Where (GR.KaoQinFlag=0) And (GR.intime<%1) And (GR.intime>=%2)
Order By GR.intime,GR.id)"),
QStringLiteral(R"(Select GR.id,GR.intime
from GateRecord_Table GR
Where (GR.KaoQinFlag=0) And (datetime(GR.intime)<datetime(%1)) And (datetime(GR.intime)>=datetime(%2))
Order By GR.intime,GR.id)")};

// The record's id comes from another system: bound.
const QString kMarkGateRecord = QStringLiteral(R"(Update GateRecord_Table Set KaoQinFlag=1
Where id=:id)");

// The fingerprint system's lock time-out on this connection, well below a tick: the poll
// runs on the window's thread, which must never wait out another program's long write.
const platform::DialectSql kGateLockTimeout{QStringLiteral(R"(SET LOCK_TIMEOUT 200)"),
QStringLiteral(R"(PRAGMA busy_timeout=200)")};

// clang-format on

namespace {

bool due(uint32_t at) {
    return static_cast<int32_t>(platform::GetTickCount() - at) >= 0;
}

const platform::EOleException* databaseError(const std::exception& e) {
    return dynamic_cast<const platform::EOleException*>(&e);
}

// Another writer held the database past the time-out, or a statement ran out of time.
bool isBusy(const std::exception& e) {
    const platform::EOleException* ole = databaseError(e);
    return ole && ole->ErrorCode() == platform::DB_E_ABORTLIMITREACHED;
}

QString timeText(platform::TDateTime t) {
    return platform::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), t);
}

// Why a record failed for its own reasons: logged the first time, tried again after a
// growing wait.
void GateRecordFailed(TfrmRSKaoQinDaKa& w, TIntake& in, const QString& id, const QString& idNum,
                      const QString& error) {
    auto it = in.failedGate.find(id);
    if (it == in.failedGate.end()) {
        it = in.failedGate.insert(id, TIntake::FailedRecord());
        w.AddLog(
            QStringLiteral("门禁记录%1(身份证号%2)处理失败: %3").arg(id, printable(idNum), error));
    }
    it->error = error;
    it->nextTick = platform::GetTickCount() + static_cast<uint32_t>(it->backOff.next());
}

bool GateRecordWaits(TIntake& in, const QString& id) {
    const auto it = in.failedGate.constFind(id);
    return it != in.failedGate.constEnd() && !due(it->nextTick);
}

// A database failed on the way: the poll waits, with back-off; the line is said once until
// a poll goes through.
void GateWait(TfrmRSKaoQinDaKa& w, TIntake& in, const QString& line) {
    if (!in.gateWaiting && !line.isEmpty())
        w.AddLog(line);
    in.gateWaiting = true;
    in.gateResumeTick = platform::GetTickCount() + static_cast<uint32_t>(in.gateBackOff.next());
}

void LogAgedGateRecords(TfrmRSKaoQinDaKa& w, TIntake& in, platform::TADOConnection* bio,
                        platform::TDateTime now) {
    const QString cutOff = platform::QuotedStr(
        platform::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:mm"), now - 0.5));
    const QString since = platform::QuotedStr(
        platform::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:mm"), now - 1.5));
    platform::TADOQuery q;
    q.SetConnection(bio);
    q.SQL().SetText(kAgedGateRecords.For(*bio).arg(cutOff, since));
    q.Open();
    QSet<QString> seen;
    for (q.First(); !q.Eof(); q.Next()) {
        const QString id = q.FieldByName(QStringLiteral("id")).AsString();
        seen.insert(id);
        if (in.agedLogged.contains(id))
            continue;
        in.agedLogged.insert(id);
        in.failedGate.remove(id);
        // Clocked in, only its mark was refused: nothing to say of its age.
        if (in.unmarkedGate.remove(id))
            continue;
        w.AddLog(QStringLiteral("门禁记录%1(%2)已超过12小时,不再考勤")
                     .arg(id, timeText(q.FieldByName(QStringLiteral("intime")).AsDateTime())));
    }
    // Records that left the day looked at are forgotten.
    in.agedLogged.intersect(seen);
}

// What became of one step of a record.
enum class Step {
    Done, // go on with the record
    Next, // the record is dealt with for now: the next one
    Stop, // the poll ends here (a database failed or went)
};

class GatePoll {
public:
    GatePoll(TfrmRSKaoQinDaKa& w, platform::TDateTime now)
        : w_(w), in_(intakeOf(w)), bio_(core::Sysset->conBioGate), main_(core::Sysset->acDaZuz),
          now_(now) {}

    void Run();

private:
    bool Prepare();
    bool OpenRecords();
    Step Record();
    Step LookUp(QString& dangAnId, bool& known);
    Step ClockIn(const QString& dangAnId);
    Step Mark();
    Step MainFailed(const std::exception& e);

    TfrmRSKaoQinDaKa& w_;
    TIntake& in_;
    platform::TADOConnection* const bio_;
    platform::TADOConnection* const main_;
    const platform::TDateTime now_;
    QSet<QString> seen_;

    // The record at hand.
    QString id_;
    QString idNum_;
    platform::TDateTime inTime_ = 0;
    QVariant idValue_;
};

bool GatePoll::Prepare() {
    // 1. A connection that is down is brought back off this thread; its rows wait.
    if (!bio_->Connected()) {
        in_.BioGateLost();
        return false;
    }
    in_.bioGate.Found();
    if (in_.gateWaiting && !due(in_.gateResumeTick))
        return false;
    if (!in_.bioGateTuned) {
        try {
            bio_->Execute(kGateLockTimeout.For(*bio_));
        } catch (const std::exception& e) {
            if (in_.BioGateFailed(e))
                return false;
            // Without it the poll still backs off after a lock.
        }
        in_.bioGateTuned = true;
    }
    return true;
}

bool GatePoll::OpenRecords() {
    // 2., 3.
    platform::TADOQuery& ga = *w_.qryGA;
    ga.Close();
    ga.SetConnection(bio_);
    ga.SQL().SetText(kGateRecords.For(*bio_).arg(platform::QuotedStr(
        platform::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:mm"), now_ - 0.5))));
    try {
        ga.Open();
    } catch (const std::exception& e) {
        // Only a lost link is closed (the next tick reconnects); a statement the
        // fingerprint system refuses, or a lock, is said once and waited out.
        if (in_.BioGateFailed(e)) {
            in_.gateQueryFailed = false;
            return false;
        }
        if (!in_.gateQueryFailed)
            w_.AddLog(QStringLiteral("读取门禁记录失败: ") + messageOf(e));
        in_.gateQueryFailed = true;
        GateWait(w_, in_, QString());
        return false;
    }
    in_.gateQueryFailed = false;
    return true;
}

// A failure of the main database while a record was looked at or clocked in: a lost link
// closes it for its reconnector; any other (busy, locked, a write refused) is no fault of
// the record, which waits with the poll.
Step GatePoll::MainFailed(const std::exception& e) {
    if (in_.MainFailed(e))
        return Step::Stop;
    if (databaseError(e)) {
        GateWait(w_, in_,
                 QStringLiteral("门禁记录%1(身份证号%2)未能考勤,稍后再试: %3")
                     .arg(id_, printable(idNum_), messageOf(e)));
        return Step::Stop;
    }
    GateRecordFailed(w_, in_, id_, idNum_, messageOf(e));
    return Step::Next;
}

Step GatePoll::LookUp(QString& dangAnId, bool& known) {
    // No statement takes a text holding U+0000, and no employee's identity number holds one:
    // such a number names nobody.
    if (idNum_.contains(QChar(0))) {
        known = false;
        return Step::Done;
    }
    try {
        platform::TADOQuery& q = *w_.tmpQry;
        q.Close();
        q.SetConnection(main_);
        core::OpenStatement(q, kIdentityLookup, {{"IDNum", idNum_}});
        known = q.RecordCount() > 0;
        if (known)
            dangAnId = q.FieldByName(QStringLiteral("DA_ID")).AsString();
    } catch (const std::exception& e) {
        return MainFailed(e);
    }
    return Step::Done;
}

Step GatePoll::ClockIn(const QString& dangAnId) {
    TClockInResult result = TClockInResult::Processed;
    try {
        // Tried before and its punch is there: clocked in then, only the mark is missing.
        if (PunchExists(*main_, dangAnId, inTime_)) {
            w_.AddLog(QStringLiteral("门禁记录%1(身份证号%2)已有打卡,不再考勤: %3")
                          .arg(id_, printable(idNum_), timeText(inTime_)));
            return Step::Done;
        }
        BusyCursor busy;
        result = CallClockIn(w_, dangAnId, inTime_, TClockInSource::GateRecord);
    } catch (const std::exception& e) {
        return MainFailed(e);
    }
    if (result != TClockInResult::NotProcessed)
        return Step::Done;
    // The database failed on the way: the record waits, and so do the rest, for the
    // reconnect when the connection went with it.
    if (!main_->Connected()) {
        in_.MainLost(QString());
        return Step::Stop;
    }
    const QString why = w_.NotProcessedReason();
    GateWait(w_, in_,
             QStringLiteral("门禁记录%1(身份证号%2)未能考勤,稍后再试: %3")
                 .arg(id_, printable(idNum_), why));
    return Step::Stop;
}

Step GatePoll::Mark() {
    try {
        platform::TADOCommand mark;
        mark.SetConnection(bio_);
        core::SetCommand(mark, kMarkGateRecord, {{"id", idValue_}}).Execute();
    } catch (const std::exception& e) {
        // Dealt with all the same: remembered, never clocked in again; the mark is tried
        // again after a growing wait, said once.
        auto it = in_.unmarkedGate.find(id_);
        if (it == in_.unmarkedGate.end()) {
            it = in_.unmarkedGate.insert(id_, TIntake::UnmarkedRecord());
            w_.AddLog(QStringLiteral("门禁记录%1(身份证号%2)已处理,标记失败,稍后再标记: %3")
                          .arg(id_, printable(idNum_), messageOf(e)));
        }
        it->nextTick = platform::GetTickCount() + static_cast<uint32_t>(it->backOff.next());
        if (in_.BioGateFailed(e))
            return Step::Stop;
        if (isBusy(e)) {
            GateWait(w_, in_, QString());
            return Step::Stop;
        }
        return Step::Next; // refused for this login: the other records go on
    }
    in_.failedGate.remove(id_);
    in_.unmarkedGate.remove(id_);
    return Step::Done;
}

Step GatePoll::Record() {
    platform::TADOQuery& ga = *w_.qryGA;
    id_.clear();
    idNum_.clear();
    inTime_ = 0;
    idValue_.clear();
    try {
        idValue_ = ga.FieldByName(QStringLiteral("id")).Value();
        id_ = ga.FieldByName(QStringLiteral("id")).AsString();
        idNum_ = ga.FieldByName(QStringLiteral("IDNum")).AsString();
        inTime_ = ga.FieldByName(QStringLiteral("intime")).AsDateTime();
    } catch (const std::exception& e) {
        GateRecordFailed(w_, in_, id_, idNum_, messageOf(e));
        return Step::Next;
    }
    seen_.insert(id_);
    if (GateRecordWaits(in_, id_))
        return Step::Next;

    // Dealt with before, only its mark is missing.
    const auto unmarked = in_.unmarkedGate.constFind(id_);
    if (unmarked != in_.unmarkedGate.constEnd())
        return due(unmarked->nextTick) ? Mark() : Step::Next;

    QString dangAnId;
    bool known = false;
    if (const Step step = LookUp(dangAnId, known); step != Step::Done)
        return step;
    // Nobody employed has this identity number: marked, never tried again.
    if (known) {
        if (const Step step = ClockIn(dangAnId); step != Step::Done)
            return step;
    }
    return Mark();
}

void GatePoll::Run() {
    // A tick inside an identification (its hint lets events run): the records wait for the
    // next tick rather than be turned away by the clock-in.
    if (w_.ClockInRunning())
        return;
    if (!Prepare() || !OpenRecords())
        return;

    // 4. Every row is dealt with alone. A failure of either database that is not the
    // record's own ends the poll: each further row would wait out the same lock or login.
    platform::TADOQuery& ga = *w_.qryGA;
    bool whole = true;
    for (ga.First(); !ga.Eof(); ga.Next()) {
        if (Record() == Step::Stop) {
            whole = false;
            break;
        }
    }
    // qryGA stays open until the next poll.
    if (whole && in_.gateWaiting) {
        in_.gateWaiting = false;
        in_.gateBackOff.tries = 0;
    }

    // 5. What fell out of the half day is said, once a record.
    if (bio_->Connected()) {
        try {
            LogAgedGateRecords(w_, in_, bio_, now_);
        } catch (const std::exception& e) {
            in_.BioGateFailed(e);
        }
    }
    // Records whose mark another hand made, or that left the half day, are forgotten.
    if (whole) {
        for (auto it = in_.unmarkedGate.begin(); it != in_.unmarkedGate.end();)
            it = seen_.contains(it.key()) ? std::next(it) : in_.unmarkedGate.erase(it);
    }
}

} // namespace

namespace intake {

void PollGateRecords(TfrmRSKaoQinDaKa& w, platform::TDateTime now) {
    GatePoll(w, now).Run();
}

} // namespace intake

} // namespace terminal
