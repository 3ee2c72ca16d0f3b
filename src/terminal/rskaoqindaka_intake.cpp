// The intake's state between events and the window's timer tick, which polls the gate
// records or the USB reader. The paths themselves: rskaoqindaka_intake_card.cpp,
// rskaoqindaka_intake_gate.cpp.

#include "terminal/rskaoqindaka_intake_paths.h"

#include "core/statement.h"
#include "core/sysset.h"
#include "foundation/pubs.h"
#include "platform/application.h"
#include "platform/convert.h"
#include "platform/db/db.h"
#include "platform/errors.h"
#include "platform/serial/comm.h"
#include "platform/serial/settings.h"
#include "terminal/logthread.h"

namespace terminal {

namespace intake {

const QString kNotRecordedHint = QStringLiteral("刷卡未能记录,请稍后再刷!");
const QString kOutage = QStringLiteral("数据库连接中断");

BusyCursor::BusyCursor() {
    foundation::SetBusyCursor(true);
}

BusyCursor::~BusyCursor() {
    foundation::SetBusyCursor(false);
}

bool isConnectionFailure(const std::exception& e) {
    auto* ole = dynamic_cast<const platform::EOleException*>(&e);
    return ole && ole->ErrorCode() == platform::EOleException::E_FAIL_CODE;
}

QString messageOf(const std::exception& e) {
    return platform::ExceptionText(e);
}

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
                           platform::TDateTime clockTime, TClockInSource source) {
    return w.ClockInHook ? w.ClockInHook(dangAnId, clockTime)
                         : w.ClockIn(dangAnId, clockTime, source);
}

} // namespace intake

using namespace intake;

// --- what the intake keeps

TIntake::TIntake(TfrmRSKaoQinDaKa* window)
    : QObject(window), main([] { return core::Sysset->acDaZuz; }, this),
      bioGate([] { return core::Sysset->conBioGate; }, this), w_(window) {
    reopen.setSingleShot(true);
    connect(&reopen, &QTimer::timeout, this, [this] { TryReopen(); });
    connect(&frames, &platform::TSerialCardFrames::Card, this,
            [this](const QString& number) { w_->SerialCard(number); });
    connect(&frames, &platform::TSerialCardFrames::Dropped, this,
            [this](const QByteArray& prefix, qint64 bytes) {
                QString line = QStringLiteral("串口读卡数据不完整,已丢弃: ") +
                               QString::fromLatin1(prefix.toHex(' '));
                if (bytes > prefix.size())
                    line += QStringLiteral(" ...(共%1字节)").arg(bytes);
                w_->AddLog(line);
            });
    frames.CardDigits = platform::GetSerialSettings().cardDigits;
    main.OnRestored = [this] {
        w_->AddLog(QStringLiteral("数据库已恢复连接"));
        // The device records kept meanwhile need not wait for the next device event.
        if (LogThread && LogThread->Form() == w_)
            LogThread->Resume(true);
    };
    bioGate.OnRestored = [this] { bioGateTuned = false; };
}

TIntake& TIntake::Of(TfrmRSKaoQinDaKa& w) {
    return intakeOf(w);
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

void TIntake::ReaderNotThereAtStart() {
    // A port that names no device stays so: only a device that may still appear is awaited.
    if (w_->Comm1->DevicePath().isEmpty())
        return;
    readerNeverOpened = true;
    reopenBackOff.tries = 0;
    reopen.start(reopenBackOff.next());
}

void TIntake::TryReopen() {
    try {
        w_->Comm1->StartComm();
    } catch (const std::exception&) {
        reopen.start(reopenBackOff.next());
        return;
    }
    const bool first = std::exchange(readerNeverOpened, false);
    readerLost = false;
    reopenBackOff.tries = 0;
    w_->AddLog((first ? QStringLiteral("读卡器(%1)已连接") : QStringLiteral("读卡器(%1)已重新连接"))
                   .arg(w_->Comm1->CommName));
}

void TIntake::MainLost(const QString& why) {
    if (!main.Down())
        w_->AddLog(kOutage + QStringLiteral(",正在重新连接") +
                   (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
    main.Lost();
}

bool TIntake::MainFailed(const std::exception& e) {
    if (!isConnectionFailure(e))
        return false;
    core::Sysset->acDaZuz->Close();
    MainLost(messageOf(e));
    return true;
}

void TIntake::BioGateLost() {
    bioGateTuned = false;
    bioGate.Lost();
}

bool TIntake::BioGateFailed(const std::exception& e) {
    if (!isConnectionFailure(e))
        return false;
    core::Sysset->conBioGate->Close();
    BioGateLost();
    return true;
}

// --- the window's timer tick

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
        if (in.MainFailed(e))
            return;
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

} // namespace terminal
