// The card readers: a serial reader's completed reads become card numbers, a USB reader is
// polled at the timer tick; each card is looked up and clocked in.

#include "terminal/rskaoqindaka_intake_paths.h"

#include "core/statement.h"
#include "core/sysset.h"
#include "foundation/pubs.h"
#include "platform/application.h"
#include "platform/convert.h"
#include "platform/db/db.h"
#include "platform/errors.h"
#include "platform/m1reader/library.h"
#include "platform/serial/comm.h"
#include "platform/system/paint_pacing.h"
#include "platform/system/system.h"
#include "terminal/m1card.h"
#include "terminal/rskaoqindaka_statements.h"

namespace terminal {

using namespace intake;

// The statements of the card paths.
// clang-format off

const QString kCardLookup = QStringLiteral(R"(Select DA_ID,DA_XingMing,DA_Photo
From RS_DangAn
Where DA_CardID=:DA_CardID)");

// clang-format on

namespace {

// A card that could not be recorded: the employee and the swipe log are told.
void TellNotRecorded(TfrmRSKaoQinDaKa& w, const QString& cardNo, const QString& why) {
    w.AddLog(QStringLiteral("卡号%1刷卡未能记录: %2").arg(cardNo, why));
    w.ShowHintText(kNotRecordedHint);
}

// A card that belongs to nobody: said, so that its holder knows the swipe did not count.
void TellUnknownCard(TfrmRSKaoQinDaKa& w, const QString& cardNo) {
    w.AddLog(QStringLiteral("卡号%1未登记").arg(cardNo));
    w.ShowHintText(QStringLiteral("此卡未登记"));
}

// Why a database error kept a card from being recorded, as the swipe log says it. A lost
// link is closed and handed to the reconnect.
QString FailureOf(TIntake& in, const platform::EOleException& e) {
    if (in.MainFailed(e))
        return kOutage;
    if (e.ErrorCode() == platform::DB_E_ABORTLIMITREACHED)
        return QStringLiteral("数据库正忙");
    // Text of the database, kept to one short line.
    const QString text = printable(e.message());
    return text.size() > 120 ? text.left(120) + QStringLiteral("...") : text;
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
    try {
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
    } catch (const platform::EOleException& e) {
        dangAnId.clear();
        why = FailureOf(in, e);
        return false;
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
        TellNotRecorded(w, cardNo, FailureOf(in, e));
        return false;
    }
}

// The clock-in of a card; false (and the employee told) when it was not recorded. Any
// database error of the clock-in means the same to the employee as "not processed".
bool ClockInCard(TfrmRSKaoQinDaKa& w, TIntake& in, const QString& cardNo, const QString& dangAnId,
                 platform::TDateTime clockTime) {
    QString why;
    try {
        if (CallClockIn(w, dangAnId, clockTime) == TClockInResult::NotProcessed)
            why = w.NotProcessedReason();
    } catch (const platform::EOleException& e) {
        why = FailureOf(in, e);
    }
    if (why.isEmpty())
        return true;
    TellNotRecorded(w, cardNo, why);
    return false;
}

} // namespace

namespace intake {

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
    // A card left lying on the reader is read at every tick: it was identified when it
    // came, whatever became of that, and counts again only once it was taken away.
    if (cardNo.isEmpty() || cardNo != in.cardOnReader)
        in.cardOnReader = cardNo;
    else
        return;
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
        TellNotRecorded(w, cardNo, why);
        return;
    }
    if (dangAnId.isEmpty()) {
        TellUnknownCard(w, cardNo);
        return;
    }
    platform::TDateTime clockTime = 0;
    if (!ServerTimeForCard(w, in, cardNo, clockTime))
        return;
    {
        BusyCursor busy;
        ClockInCard(w, in, cardNo, dangAnId, clockTime);
        platform::ProcessMessages();
    }
    BeepAfterClockIn(s.M1ReaderModel, ReaderHandle);
}

} // namespace intake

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
            // An adapter that enumerates late still becomes the reader once it is there.
            in.ReaderNotThereAtStart();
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

void TfrmRSKaoQinDaKa::Comm1ReceiveData(const QByteArray& Buffer) {
    intakeOf(*this).frames.Add(Buffer);
}

void TfrmRSKaoQinDaKa::SerialCard(const QString& CardNo) {
    const platform::WindowPaintsTogether together;
    TIntake& in = intakeOf(*this);
    QString dangAnId;
    QByteArray photo;
    {
        // A query of its own: this event may run inside a tick or another clock-in.
        platform::TADOQuery q;
        QString why;
        if (!LookUpCard(in, q, CardNo, dangAnId, &photo, why)) {
            TellNotRecorded(*this, CardNo, why);
            return;
        }
    }
    if (dangAnId.isEmpty()) {
        TellUnknownCard(*this, CardNo);
        return;
    }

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
    platform::TDateTime clockTime = 0;
    if (!ServerTimeForCard(*this, in, CardNo, clockTime))
        return;
    if (ClockInCard(*this, in, CardNo, dangAnId, clockTime))
        platform::ProcessMessages();
}

} // namespace terminal
