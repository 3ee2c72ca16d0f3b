#include "terminal/rskaoqindaka.h"

#include "core/sysset.h"
#include "foundation/pubs.h"
#include "platform/db/db.h"
#include "platform/errors.h"
#include "platform/system/system.h"
#include "terminal/m1card.h"

#include <QImage>
#include <QPixmap>

#include <memory>

namespace terminal {

namespace {

// The statements of the intake paths.
const QString kCardLookup =
    QStringLiteral("Select DA_ID,DA_XingMing,DA_Photo  From RS_DangAn  Where DA_CardID=");
const QString kIdentityLookup =
    QStringLiteral("Select DA_ID,DA_XingMing,DA_Photo  From RS_DangAn  Where (DA_ShenFenZhengHao=");
const QString kIdentityLookupTail = QStringLiteral(" And (DA_RenShiZhuangTai=0)");
// The gate records of the last half day not yet taken; the cut-off literal follows.
const platform::DialectSql kGateRecords{
    QStringLiteral("Select GR.id,GR.intime,U.IDNum  from User_Table U INNER JOIN GateRecord_Table "
                   "GR On U.UserID=GR.UserID  Where (GR.KaoQinFlag=0) And (GR.intime>="),
    QStringLiteral("Select GR.id,GR.intime,U.IDNum  from User_Table U INNER JOIN GateRecord_Table "
                   "GR On U.UserID=GR.UserID  Where (GR.KaoQinFlag=0) And "
                   "(datetime(GR.intime)>=datetime(")};
const platform::DialectSql kGateRecordsTail{QStringLiteral(")"), QStringLiteral("))")};
const QString kMarkGateRecord =
    QStringLiteral("Update GateRecord_Table Set KaoQinFlag=1 Where id=");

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

// The digits of one serial read, in their order.
QString DigitsOf(const QByteArray& buffer) {
    QString digits;
    for (const char c : buffer)
        if (c >= '0' && c <= '9')
            digits += QLatin1Char(c);
    return digits;
}

// Any picture format Qt reads. One that cannot be read shows nothing here; the clock-in
// that follows says so in the swipe log.
void ShowPhoto(QLabel* image, const QByteArray& bytes) {
    QImage picture;
    if (!picture.loadFromData(bytes)) {
        image->clear();
        return;
    }
    image->setPixmap(QPixmap::fromImage(picture));
}

} // namespace

namespace {

TClockInResult CallClockIn(TfrmRSKaoQinDaKa& w, const QString& dangAnId,
                           platform::TDateTime clockTime,
                           TClockInSource source = TClockInSource::Card) {
    return w.ClockInHook ? w.ClockInHook(dangAnId, clockTime)
                         : w.ClockIn(dangAnId, clockTime, source);
}

void PollGateRecords(TfrmRSKaoQinDaKa& w, platform::TDateTime now) {
    core::TSysset& s = *core::Sysset;
    platform::TADOConnection* bio = s.conBioGate;
    platform::TADOConnection* main = s.acDaZuz;

    // 1. A connection that is down is brought up here; its rows wait for the next tick.
    if (!bio->Connected()) {
        try {
            bio->SetConnected(true);
        } catch (const std::exception&) {
        }
        return;
    }

    // 2., 3.
    platform::TADOQuery& ga = *w.qryGA;
    ga.Close();
    ga.SetConnection(bio);
    ga.SQL().SetText(kGateRecords.For(*bio) +
                     platform::QuotedStr(
                         platform::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:mm"), now - 0.5)) +
                     kGateRecordsTail.For(*bio));
    try {
        ga.Open();
    } catch (const std::exception&) {
        bio->Close();
        return;
    }

    // 4. Every row is dealt with alone: an error leaves it unmarked for a later tick.
    for (ga.First(); !ga.Eof(); ga.Next()) {
        try {
            const QString idNum = ga.FieldByName(QStringLiteral("IDNum")).AsString();
            const QString id = ga.FieldByName(QStringLiteral("id")).AsString();
            const platform::TDateTime inTime =
                ga.FieldByName(QStringLiteral("intime")).AsDateTime();

            platform::TADOQuery& q = *w.tmpQry;
            q.Close();
            q.SetConnection(main);
            q.SQL().SetText(kIdentityLookup + platform::QuotedStr(idNum) + QStringLiteral(")") +
                            kIdentityLookupTail);
            q.Open();
            bool mark = true; // nobody employed has this identity number: never try it again
            if (q.RecordCount() > 0) {
                const QString dangAnId = q.FieldByName(QStringLiteral("DA_ID")).AsString();
                BusyCursor busy;
                mark = CallClockIn(w, dangAnId, inTime, TClockInSource::GateRecord) !=
                       TClockInResult::NotProcessed;
            }
            if (mark)
                bio->Execute(kMarkGateRecord + platform::SqlInt(id));
        } catch (const std::exception& e) {
            main->Close();
            bio->Close();
            // A lost server would make every remaining row wait out a login of its own on
            // the main thread; they stay unmarked and the next tick takes them up.
            auto* ole = dynamic_cast<const platform::EOleException*>(&e);
            if (ole && ole->ErrorCode() == platform::EOleException::E_FAIL_CODE)
                break;
        }
    }
    // qryGA stays open until the next poll.
}

void PollUsbReader(TfrmRSKaoQinDaKa& w) {
    core::TSysset& s = *core::Sysset;
    if (ReaderHandle <= 0)
        return;
    QString cardNo;
    ReadCardNo(s.M1ReaderModel, ReaderHandle, cardNo);
    if (cardNo.isEmpty())
        return;

    platform::TADOQuery& q = *w.tmpQry;
    struct CloseAtEnd {
        platform::TADOQuery& q;
        ~CloseAtEnd() { q.Close(); }
    } closeAtEnd{q};
    q.Close();
    q.SetConnection(s.acDaZuz);
    q.SQL().SetText(kCardLookup + platform::QuotedStr(cardNo));
    if (!foundation::OpenQuery(q))
        return;
    if (q.RecordCount() == 0)
        return; // a card that belongs to nobody
    const QString dangAnId = q.FieldByName(QStringLiteral("DA_ID")).AsString();
    {
        BusyCursor busy;
        CallClockIn(w, dangAnId, core::GetServerDateTime());
        platform::ProcessMessages();
    }
    BeepAfterClockIn(s.M1ReaderModel, ReaderHandle);
}

} // namespace

void TfrmRSKaoQinDaKa::Timer1Timer() {
    // 1. ClockIn lets the timer fire inside a running tick: that tick returns at once.
    if (TimerBusy)
        return;
    TimerBusy = true;
    FlagGuard release{TimerBusy};

    // 2. Without the server time nothing can go on. An outage is logged once, not at every
    // tick; the next tick tries again.
    platform::TDateTime now = 0;
    try {
        now = core::GetServerDateTime();
    } catch (const platform::Exception& e) {
        if (!FServerTimeFailed)
            AddLog(QStringLiteral("读取服务器时间失败: ") + e.message());
        FServerTimeFailed = true;
        return;
    }
    FServerTimeFailed = false;
    lblCurTime->setText(QStringLiteral("当前时间:") +
                        platform::FormatDateTime(QStringLiteral("yyyy-mm-dd HH:mm"), now));

    // 3., 4.
    const core::TSysset& s = *core::Sysset;
    if (s.UsePoliceFingerprint)
        PollGateRecords(*this, now);
    else if (s.AttendInterface == 0 || s.AttendInterface == 2)
        PollUsbReader(*this);
}

void TfrmRSKaoQinDaKa::Comm1ReceiveData(const QByteArray& Buffer) {
    // 1. A read without a digit names no card; looking it up would match staff without one.
    const QString cardNo = DigitsOf(Buffer);
    if (cardNo.isEmpty())
        return;

    // 2. A query of its own: this event may run inside a tick or another clock-in.
    std::unique_ptr<platform::TADOQuery> q(new platform::TADOQuery(this));
    q->SetConnection(core::Sysset->acDaZuz);
    q->SQL().SetText(kCardLookup + platform::QuotedStr(cardNo));
    if (!foundation::OpenQuery(*q))
        return;
    if (q->RecordCount() == 0)
        return;

    // 3.
    const QString dangAnId = q->FieldByName(QStringLiteral("DA_ID")).AsString();
    const QByteArray photo = q->FieldByName(QStringLiteral("DA_Photo")).AsBytes();
    if (photo.isEmpty()) {
        imgPhoto->clear();
    } else {
        ShowPhoto(imgPhoto, photo);
        platform::ProcessMessages();
        if (!tmShowHint->isActive())
            tmShowHint->start();
    }
    platform::ProcessMessages();
    CallClockIn(*this, dangAnId, core::GetServerDateTime());
    platform::ProcessMessages();
}

} // namespace terminal
