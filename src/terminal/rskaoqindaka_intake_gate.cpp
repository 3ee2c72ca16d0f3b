// The gate records of the fingerprint system: each record of the last half day not yet
// taken is clocked in and marked taken in the fingerprint system's database.

#include "terminal/rskaoqindaka_intake_paths.h"

#include "core/sysset.h"
#include "platform/convert.h"
#include "platform/db/db.h"
#include "platform/errors.h"
#include "platform/system/system.h"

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

// clang-format on
// clang-format on

namespace {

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
    return it != in.failedGate.constEnd() &&
           static_cast<int32_t>(it->nextTick - platform::GetTickCount()) > 0;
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
        w.AddLog(QStringLiteral("门禁记录%1(%2)已超过12小时,不再考勤")
                     .arg(id, platform::FormatDateTime(
                                  QStringLiteral("yyyy-mm-dd hh:nn:ss"),
                                  q.FieldByName(QStringLiteral("intime")).AsDateTime())));
    }
    // Records that left the day looked at are forgotten.
    in.agedLogged.intersect(seen);
}

} // namespace

namespace intake {

void PollGateRecords(TfrmRSKaoQinDaKa& w, platform::TDateTime now) {
    core::TSysset& s = *core::Sysset;
    TIntake& in = intakeOf(w);
    platform::TADOConnection* bio = s.conBioGate;
    platform::TADOConnection* main = s.acDaZuz;

    // 1. A connection that is down is brought back off this thread; its rows wait.
    if (!bio->Connected()) {
        in.bioGate.Lost();
        return;
    }
    in.bioGate.Found();

    // 2., 3.
    platform::TADOQuery& ga = *w.qryGA;
    ga.Close();
    ga.SetConnection(bio);
    ga.SQL().SetText(kGateRecords.For(*bio).arg(platform::QuotedStr(
        platform::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:mm"), now - 0.5))));
    try {
        ga.Open();
    } catch (const std::exception& e) {
        // Only a lost link is closed (the next tick reconnects); a statement the
        // fingerprint system refuses is said once until it runs again.
        if (isConnectionFailure(e)) {
            bio->Close();
            in.bioGate.Lost();
        } else if (!in.gateQueryFailed) {
            w.AddLog(QStringLiteral("读取门禁记录失败: ") + messageOf(e));
        }
        in.gateQueryFailed = !isConnectionFailure(e);
        return;
    }
    in.gateQueryFailed = false;

    // 4. Every row is dealt with alone. A connection-level failure of the main database or
    // of the fingerprint system ends the poll (each further row would wait out a login of
    // its own on this thread) and closes that connection alone; the rows wait unmarked. A
    // row that fails for its own reasons is logged once and tried again after a growing wait.
    for (ga.First(); !ga.Eof(); ga.Next()) {
        QString id;
        QString idNum;
        platform::TDateTime inTime = 0;
        QVariant idValue;
        try {
            idValue = ga.FieldByName(QStringLiteral("id")).Value();
            id = ga.FieldByName(QStringLiteral("id")).AsString();
            idNum = ga.FieldByName(QStringLiteral("IDNum")).AsString();
            inTime = ga.FieldByName(QStringLiteral("intime")).AsDateTime();
        } catch (const std::exception& e) {
            GateRecordFailed(w, in, id, idNum, messageOf(e));
            continue;
        }
        if (GateRecordWaits(in, id))
            continue;

        // The employee: a failure here is the main database's.
        QString dangAnId;
        bool known = false;
        try {
            platform::TADOQuery& q = *w.tmpQry;
            q.Close();
            q.SetConnection(main);
            q.SQL().SetText(kIdentityLookup);
            q.Parameters().ParamByName(QStringLiteral("IDNum")).SetValue(idNum);
            q.Open();
            known = q.RecordCount() > 0;
            if (known)
                dangAnId = q.FieldByName(QStringLiteral("DA_ID")).AsString();
        } catch (const std::exception& e) {
            if (isConnectionFailure(e)) {
                main->Close();
                in.MainLost(messageOf(e));
                break;
            }
            GateRecordFailed(w, in, id, idNum, messageOf(e));
            continue;
        }

        // Nobody employed has this identity number: marked, never tried again.
        bool mark = true;
        if (known) {
            try {
                BusyCursor busy;
                mark = CallClockIn(w, dangAnId, inTime, TClockInSource::GateRecord) !=
                       TClockInResult::NotProcessed;
            } catch (const std::exception& e) {
                if (isConnectionFailure(e)) {
                    main->Close();
                    in.MainLost(messageOf(e));
                    break;
                }
                GateRecordFailed(w, in, id, idNum, messageOf(e));
                continue;
            }
            if (!mark) {
                // The database failed on the way: the record stays for a later tick, and
                // so do the rest when the main connection went with it.
                if (!main->Connected())
                    break;
                continue;
            }
        }

        try {
            platform::TADOCommand mark;
            mark.SetConnection(bio);
            mark.SetCommandText(kMarkGateRecord);
            mark.Parameters().ParamByName(QStringLiteral("id")).SetValue(idValue);
            mark.Execute();
            in.failedGate.remove(id);
        } catch (const std::exception& e) {
            if (isConnectionFailure(e)) {
                bio->Close();
                in.bioGate.Lost();
                break;
            }
            GateRecordFailed(w, in, id, idNum, messageOf(e));
        }
    }
    // qryGA stays open until the next poll.

    // 5. What fell out of the half day is said, once a record.
    if (bio->Connected()) {
        try {
            LogAgedGateRecords(w, in, bio, now);
        } catch (const std::exception& e) {
            if (isConnectionFailure(e)) {
                bio->Close();
                in.bioGate.Lost();
            }
        }
    }
}

} // namespace intake

} // namespace terminal
