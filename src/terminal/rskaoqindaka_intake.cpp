#include "terminal/rskaoqindaka_intake.h"

#include "core/statement.h"
#include "core/sysset.h"
#include "foundation/pubs.h"
#include "platform/application.h"
#include "platform/convert.h"
#include "platform/db/db.h"
#include "platform/errors.h"
#include "platform/m1reader/library.h"
#include "platform/serial/comm.h"
#include "platform/serial/settings.h"
#include "platform/system/system.h"
#include "terminal/m1card.h"
#include "terminal/rskaoqindaka.h"
#include "terminal/rskaoqindaka_statements.h"

#include <memory>

namespace terminal {

// The statements of the intake paths.
// clang-format off

// The card number is bound: the same text at every swipe.
const QString kCardLookup = QStringLiteral(R"(Select DA_ID,DA_XingMing,DA_Photo
From RS_DangAn
Where DA_CardID=:DA_CardID)");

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

namespace {

const QString kNotRecordedHint = QStringLiteral("刷卡未能记录,请稍后再刷!");
const QString kOutage = QStringLiteral("数据库连接中断");

// Clears a flag when the scope ends, whichever way.
struct FlagGuard {
    bool& flag;
    ~FlagGuard() { flag = false; }
};

// The busy cursor while a clock-in runs, off again on every path.
struct BusyCursor {
    BusyCursor() { foundation::SetBusyCursor(true); }
    ~BusyCursor() { foundation::SetBusyCursor(false); }
};

bool isConnectionFailure(const std::exception& e) {
    auto* ole = dynamic_cast<const platform::EOleException*>(&e);
    return ole && ole->ErrorCode() == platform::EOleException::E_FAIL_CODE;
}

QString messageOf(const std::exception& e) {
    return platform::ExceptionText(e);
}

// Text from another system as a log line can show it.
QString printable(QString text) {
    for (QChar& c : text)
        if (c.unicode() < 0x20)
            c = QLatin1Char('?');
    return text;
}

TIntake& intakeOf(TfrmRSKaoQinDaKa& w) {
    if (!w.FIntake)
        w.FIntake = new TIntake(&w);
    return *w.FIntake;
}

TClockInResult CallClockIn(TfrmRSKaoQinDaKa& w, const QString& dangAnId,
                           platform::TDateTime clockTime,
                           TClockInSource source = TClockInSource::Card) {
    return w.ClockInHook ? w.ClockInHook(dangAnId, clockTime)
                         : w.ClockIn(dangAnId, clockTime, source);
}

// A card that could not be recorded: the employee and the swipe log are told.
void TellNotRecorded(TfrmRSKaoQinDaKa& w, const QString& cardNo, const QString& why) {
    w.AddLog(QStringLiteral("卡号%1刷卡未能记录: %2").arg(cardNo, why));
    w.ShowHintText(kNotRecordedHint);
}

// The employee key of a card number. False when the card could not be looked up (the
// reason in why); an empty key when the card belongs to nobody.
bool LookUpCard(TIntake& in, platform::TADOQuery& q, const QString& cardNo, QString& dangAnId,
                QByteArray* photo, QString& why) {
    platform::TADOConnection* main = core::Sysset->acDaZuz;
    dangAnId.clear();
    if (!main->Connected()) {
        in.MainLost(QString());
        why = kOutage;
        return false;
    }
    q.SetConnection(main);
    core::SetStatement(q, kCardLookup, {{"DA_CardID", cardNo}});
    if (!foundation::OpenQuery(q)) {
        // OpenQuery closes the connection after a connection-level failure only.
        if (!main->Connected()) {
            in.MainLost(QString());
            why = kOutage;
        } else {
            why = QStringLiteral("数据库忙或查询失败");
        }
        return false;
    }
    if (q.RecordCount() > 0) {
        dangAnId = q.FieldByName(QStringLiteral("DA_ID")).AsString();
        if (photo)
            *photo = q.FieldByName(QStringLiteral("DA_Photo")).AsBytes();
    }
    return true;
}

// The server time for a card's clock-in; false (and the employee told) when the database
// cannot give it (a lost link, a time-out).
bool ServerTimeForCard(TfrmRSKaoQinDaKa& w, TIntake& in, const QString& cardNo,
                       platform::TDateTime& time) {
    try {
        time = core::GetServerDateTime();
        return true;
    } catch (const platform::EOleException& e) {
        if (!isConnectionFailure(e)) {
            TellNotRecorded(w, cardNo, e.message());
            return false;
        }
        core::Sysset->acDaZuz->Close();
        in.MainLost(e.message());
        TellNotRecorded(w, cardNo, kOutage);
        return false;
    }
}

// --- gate records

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

// --- the USB reader

void PollUsbReader(TfrmRSKaoQinDaKa& w) {
    core::TSysset& s = *core::Sysset;
    TIntake& in = intakeOf(w);
    if (ReaderHandle <= 0 || in.usbFailed)
        return;
    QString cardNo;
    try {
        ReadCardNo(s.M1ReaderModel, ReaderHandle, cardNo);
    } catch (const platform::EM1ReaderError& e) {
        // The library failed: one message, and the reader is no longer asked.
        in.usbFailed = true;
        w.AddLog(QStringLiteral("USB读卡器不能使用: ") + e.message());
        return;
    }
    if (cardNo.isEmpty())
        return;

    platform::TADOQuery& q = *w.tmpQry;
    struct CloseAtEnd {
        platform::TADOQuery& q;
        ~CloseAtEnd() { q.Close(); }
    } closeAtEnd{q};
    QString dangAnId;
    QString why;
    if (!LookUpCard(in, q, cardNo, dangAnId, nullptr, why)) {
        // A card left on the reader is read at every tick: said once for it.
        if (cardNo != in.lastUnrecordedCard ||
            platform::GetTickCount() - in.lastUnrecordedTick > 10000u)
            TellNotRecorded(w, cardNo, why);
        in.lastUnrecordedCard = cardNo;
        in.lastUnrecordedTick = platform::GetTickCount();
        return;
    }
    if (dangAnId.isEmpty())
        return; // a card that belongs to nobody
    platform::TDateTime clockTime = 0;
    if (!ServerTimeForCard(w, in, cardNo, clockTime))
        return;
    TClockInResult result = TClockInResult::Processed;
    {
        BusyCursor busy;
        result = CallClockIn(w, dangAnId, clockTime);
        platform::ProcessMessages();
    }
    if (result == TClockInResult::NotProcessed)
        TellNotRecorded(w, cardNo, QStringLiteral("数据库未能完成考勤"));
    BeepAfterClockIn(s.M1ReaderModel, ReaderHandle);
}

} // namespace

// --- what the intake keeps

TIntake::TIntake(TfrmRSKaoQinDaKa* window)
    : QObject(window), main([] { return core::Sysset->acDaZuz; }, this),
      bioGate([] { return core::Sysset->conBioGate; }, this), w_(window) {
    reopen.setSingleShot(true);
    connect(&reopen, &QTimer::timeout, this, [this] { TryReopen(); });
    connect(&frames, &platform::TSerialCardFrames::Card, this,
            [this](const QString& number) { w_->SerialCard(number); });
    connect(&frames, &platform::TSerialCardFrames::Dropped, this, [this](const QByteArray& f) {
        w_->AddLog(QStringLiteral("串口读卡数据不完整,已丢弃: ") +
                   QString::fromLatin1(f.toHex(' ')));
    });
    frames.CardDigits = platform::GetSerialSettings().cardDigits;
    main.OnRestored = [this] { w_->AddLog(QStringLiteral("数据库已恢复连接")); };
}

void TIntake::ReaderLost() {
    frames.Clear();
    if (!readerLost) {
        readerLost = true;
        reopenBackOff.tries = 0;
        w_->AddLog(QStringLiteral("读卡器(%1)已断开,正在重新连接").arg(w_->Comm1->CommName));
        w_->ShowHintText(QStringLiteral("读卡器已断开,请检查读卡器!"));
    }
    reopen.start(reopenBackOff.next());
}

void TIntake::TryReopen() {
    try {
        w_->Comm1->StartComm();
    } catch (const std::exception&) {
        reopen.start(reopenBackOff.next());
        return;
    }
    readerLost = false;
    reopenBackOff.tries = 0;
    w_->AddLog(QStringLiteral("读卡器(%1)已重新连接").arg(w_->Comm1->CommName));
}

void TIntake::MainLost(const QString& why) {
    if (!main.Down())
        w_->AddLog(kOutage + QStringLiteral(",正在重新连接") +
                   (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
    main.Lost();
}

// --- the window's handlers

void TfrmRSKaoQinDaKa::OpenCardReaders() {
    core::TSysset& s = *core::Sysset;
    TIntake& in = intakeOf(*this);
    if (s.AttendInterface != 0 && s.AttendInterface != 2)
        return;
    if (s.EmpCardType == 0) {
        connect(Comm1, &platform::TComm::Lost, &in, [&in] { in.ReaderLost(); });
        try {
            Comm1->CommName = QStringLiteral("COM") + s.ReaderComPort;
            Comm1->StartComm();
        } catch (const std::exception&) {
            foundation::ShowMsg(QStringLiteral("找不到可用的串口设备，读卡功能不能使用!"), 0);
        }
    } else if (s.EmpCardType == 1) {
        try {
            // The library counts its ports from 0, the configuration from 1.
            const int32_t port = platform::StrToInt(s.ReaderComPort);
            OpenReader(s.M1ReaderModel, static_cast<int32_t>(static_cast<uint32_t>(port) - 1u),
                       ReaderHandle);
        } catch (const std::exception& e) {
            foundation::ShowMsg(platform::ExceptionText(e), 0);
        }
    }
}

void TfrmRSKaoQinDaKa::Timer1Timer() {
    // 1. ClockIn lets the timer fire inside a running tick: that tick returns at once.
    if (TimerBusy)
        return;
    TimerBusy = true;
    FlagGuard release{TimerBusy};
    TIntake& in = intakeOf(*this);
    const core::TSysset& s = *core::Sysset;
    const bool usbPoll =
        !s.UsePoliceFingerprint && (s.AttendInterface == 0 || s.AttendInterface == 2);

    // 2. A main connection that is down is tried again off this thread; meanwhile a card on
    // the USB reader is told that it cannot be recorded.
    if (!s.acDaZuz->Connected()) {
        in.MainLost(QString());
        if (usbPoll)
            PollUsbReader(*this);
        return;
    }

    in.main.Found(); // opened again by another path meanwhile

    // 3. Without the server time nothing can go on. An error that is not the lost link is
    // logged once, not at every tick; the next tick tries again.
    platform::TDateTime now = 0;
    try {
        now = core::GetServerDateTime();
    } catch (const platform::Exception& e) {
        if (isConnectionFailure(e)) {
            s.acDaZuz->Close();
            in.MainLost(e.message());
            return;
        }
        if (!FServerTimeFailed)
            AddLog(QStringLiteral("读取服务器时间失败: ") + e.message());
        FServerTimeFailed = true;
        return;
    }
    FServerTimeFailed = false;
    lblCurTime->setText(QStringLiteral("当前时间:") +
                        platform::FormatDateTime(QStringLiteral("yyyy-mm-dd HH:mm"), now));

    // 4., 5.
    if (s.UsePoliceFingerprint)
        PollGateRecords(*this, now);
    else if (usbPoll)
        PollUsbReader(*this);
}

void TfrmRSKaoQinDaKa::Comm1ReceiveData(const QByteArray& Buffer) {
    intakeOf(*this).frames.Add(Buffer);
}

void TfrmRSKaoQinDaKa::SerialCard(const QString& CardNo) {
    TIntake& in = intakeOf(*this);
    // A query of its own: this event may run inside a tick or another clock-in.
    std::unique_ptr<platform::TADOQuery> q(new platform::TADOQuery(this));
    QString dangAnId;
    QByteArray photo;
    QString why;
    if (!LookUpCard(in, *q, CardNo, dangAnId, &photo, why)) {
        TellNotRecorded(*this, CardNo, why);
        return;
    }
    if (dangAnId.isEmpty())
        return;

    // A swipe during another employee's clock-in waits for it (ClockIn holds it): the
    // screen keeps that employee's photo until then.
    if (!ClockInRunning()) {
        if (photo.isEmpty()) {
            ClearPhoto();
        } else {
            ShowPhoto(dangAnId, photo); // a picture that cannot be decoded is left out
            platform::ProcessMessages();
            if (!tmShowHint->isActive())
                tmShowHint->start();
        }
    }
    platform::ProcessMessages();
    q.reset();
    platform::TDateTime clockTime = 0;
    if (!ServerTimeForCard(*this, in, CardNo, clockTime))
        return;
    const TClockInResult result = CallClockIn(*this, dangAnId, clockTime);
    if (result == TClockInResult::NotProcessed)
        TellNotRecorded(*this, CardNo, QStringLiteral("数据库未能完成考勤"));
    platform::ProcessMessages();
}

} // namespace terminal
