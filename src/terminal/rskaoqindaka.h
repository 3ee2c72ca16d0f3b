#pragma once
// The attendance terminal's main window: hint line, employee card, photo, the two logs,
// the timers and the intake paths, and the clock-in processing with fines and tickets.
// Its methods live in one source file per concern (rskaoqindaka_*.cpp).

#include "platform/datetime.h"
#include "terminal/logview.h"

#include <QCache>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace platform {
class TADOQuery;
class TComm;
} // namespace platform

namespace terminal {

class TLogThread;
class TIntake;

// What became of one identification; every intake path acts on it.
enum class TClockInResult {
    Processed,    // checked and booked: the record is done
    Refused,      // refused for the employee's own reasons (unknown, not in service, ...): done
    NotProcessed, // the database failed on the way: the record stays for a later try
};

// Where an identification came from: a card swipe, or a record that carries its own time.
enum class TClockInSource { Card, Device, GateRecord };

class TfrmRSKaoQinDaKa : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRSKaoQinDaKa(QWidget* parent = nullptr);
    ~TfrmRSKaoQinDaKa() override;

    // Components, in the order of their declaration.
    QLabel* pnlTop;
    QLabel* imgTop;
    QTimer* Timer1;
    platform::TComm* Comm1;
    QTimer* tmShowHint;
    QLabel* pnlShowHint;
    QLabel* Panel2;
    QLabel* imgPhoto;
    QGroupBox* cxGroupBox1;
    platform::TADOQuery* tmpQry;
    platform::TADOQuery* qryGA;
    TLogView* mLog;
    QLabel* lblCurTime;
    TLogView* memThread;
    QTimer* tmKQ;

    // The employee card.
    QLineEdit* edtXingMing;
    QLineEdit* edtBuMen;
    QLineEdit* edtKaoQinShiJian;
    QLineEdit* edtYKTBalance;
    QLineEdit* edtTicketBalance;
    QLineEdit* edtChuPinTianShu;
    QLineEdit* edtChiDaoCiShu;
    QLineEdit* edtZaoTuiCiShu;
    QLineEdit* edtShengRiTianShu;
    QLineEdit* edtZanZhuZhengTianShu;

    // Window and on-screen feedback (rskaoqindaka.cpp).
    void FormCreate();
    void FormDestroy();
    void ShowHintText(const QString& Text);
    void tmShowHintTimer();
    // Lines reach the on-screen logs with the window's next paint, several in one go (at most
    // once per display frame); FlushLogs puts them in at once (the logs' text for a reader).
    void AddLog(const QString& Line);
    void AddThreadLog(const QString& Text);
    void FlushLogs();
    // Shows the employee's photo in imgPhoto (any format Qt reads); a photo that cannot be
    // decoded clears the picture and gives false. The latest pictures are kept by employee
    // and photo bytes, so a photo shown again (the card's lookup and then its clock-in, a
    // departure later that day) is not decoded again.
    // On a shown window a new photo is decoded when the window is painted (at most once per
    // display frame), so a photo replaced within the frame is never decoded; its header is
    // read at once. A photo whose header reads but whose picture does not is cleared then,
    // with UnreadableLine in the swipe log when one is given.
    bool ShowPhoto(const QString& DangAnID, const QByteArray& Bytes,
                   const QString& UnreadableLine = QString());
    // No photo, also none waiting for the paint.
    void ClearPhoto();

    // Card and gate-record intake (rskaoqindaka_intake*.cpp).
    // Opens the card reader the configuration names (FormCreate).
    void OpenCardReaders();
    void Timer1Timer();
    // One completed serial read: its frames become card numbers (platform/serial/frames.h).
    void Comm1ReceiveData(const QByteArray& Buffer);
    // One card number from the serial reader: looked up and clocked in.
    void SerialCard(const QString& CardNo);
    // What the intake keeps between events: serial frames, the reader's and the main
    // database's reconnects, gate records that failed. A child of the window.
    TIntake* FIntake = nullptr;
    // Where the intake paths hand an identification over: empty = ClockIn. Tests put
    // their own in place to watch the intake alone.
    std::function<TClockInResult(const QString& DangAnID, platform::TDateTime ClockTime)>
        ClockInHook;
    // Set while the server time cannot be read, so that an outage is logged once.
    bool FServerTimeFailed = false;

    // Clock-in (rskaoqindaka_clockin*.cpp). One identification is processed at a time: a
    // card swipe that arrives while one runs (hints and the photo let events run) waits and
    // runs after it, in order; a record with a time of its own gets NotProcessed then and
    // stays with its path for a later try.
    TClockInResult ClockIn(const QString& DangAnID, platform::TDateTime ClockTime,
                           TClockInSource Source = TClockInSource::Card);
    bool ClockInRunning() const { return FClockInRunning; }
    // Clock-in: a test puts an observer in place of the late fine, the purchase or the
    // refund of an identification; it is called, in place of the booking, once the
    // identification's writes committed. Empty: the identification books them itself.
    std::function<void(const QString& DangAnID, const QString& EmpNo, platform::TDateTime ClockTime,
                       bool IsSpecialDay, int32_t SpecialFine, const QString& SpecialDescr)>
        OnClockInLateFine;
    std::function<void(const QString& DangAnID, const QString& EmpNo, int32_t Deposit,
                       int32_t TicketMoney, const QString& SysDate, platform::TDateTime ClockTime)>
        OnClockInBuyTicket;
    std::function<void(const QString& DangAnID, const QString& EmpNo, const QString& SysDate,
                       platform::TDateTime ClockTime)>
        OnClockInRefundTicket;

    // Why the last identification was not processed, in the station's words ("数据库正忙",
    // "数据库连接中断", or the database's error text); empty after one that was.
    const QString& ClockInFailure() const { return FClockInFailure; }
    // The same for a log line: never empty (an intake hook in a test may give no reason).
    QString NotProcessedReason() const;

    // Late fines (rskaoqindaka_fine.cpp) and table tickets (rskaoqindaka_tickets.cpp), each
    // on its own: decided, its numbers drawn, booked in one transaction; errors raise.
    void ApplyLateFine(const QString& DangAnID, const QString& EmpNo, platform::TDateTime ClockTime,
                       bool IsSpecialDay, int32_t SpecialFine, const QString& SpecialDescr);
    void BuyTableTicket(const QString& DangAnID, const QString& EmpNo, int32_t Deposit,
                        int32_t TicketMoney, const QString& SysDate, platform::TDateTime ClockTime);
    void RefundTableTicket(const QString& DangAnID, const QString& EmpNo, const QString& SysDate,
                           platform::TDateTime ClockTime);

    // Slips (slips.cpp holds the work).
    void PrintTicketSlip(const QString& DangAnID, const QString& PayBillNo, const QString& FolioID,
                         const QString& ReportName);
    void PrintFineSlip(const QString& BillID, const QString& BillNo, const QString& DangAnID,
                       const QString& XiaoFeiFenLei, const QString& ReportName);

    // Attendance devices (rskaoqindaka_devices.cpp).
    void tmKQTimer();
    // Handler of every device control's real-time attendance event.
    void CZKEM1AttTransactionEx(QObject* ASender, const QString& EnrollNumber, int IsInValid,
                                int AttState, int VerifyMethod, int Year, int Month, int Day,
                                int Hour, int Minute, int Second, int WorkCode);
    // Starts the device log thread into LogThread (FormCreate, when AttendInterface >= 1 and
    // AttMachineType is 1 or 2). The thread is stopped when the window goes (or by
    // StopLogThread) and touches the window no more from then on.
    void StartLogThread();
    void StopLogThread();
    // Where the device log thread hands each record; empty = ClockIn. A seam for tests.
    std::function<TClockInResult(const QString& DangAnID, platform::TDateTime ClockTime)>
        DeviceClockIn;

    // Same-employee guard: the key and clock time of the last card swipe that passed it.
    // A swipe of that key within [Station] RepeatSwipeSeconds of it is ignored; a call that
    // ends in an error forgets it.
    QString FLastDangAnID;
    platform::TDateTime FLastClockTime = 0;
    // When the device log thread last finished a cycle; 0 = a cycle is due.
    uint32_t FLastReadTick = 0;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void addPending(TLogView* log, QStringList& pending, const QString& line, int keep);
    struct TPendingClockIn {
        QString DangAnID;
        platform::TDateTime ClockTime;
        TClockInSource Source;
    };
    TClockInResult RunClockIn(const QString& DangAnID, platform::TDateTime ClockTime,
                              TClockInSource Source);
    bool FClockInRunning = false;
    QString FClockInFailure;
    std::deque<TPendingClockIn> FPendingClockIns;
    QCache<QString, QPixmap> FPhotos;
    QStringList FPendingLog, FPendingThreadLog;
    struct TPendingPhoto {
        QString Key;
        std::shared_future<QImage> Picture; // decoded beside the clock-in, at the label's size
        QString UnreadableLine;
    };
    std::optional<TPendingPhoto> FPendingPhoto;
    QThreadPool* FPhotoDecoder = nullptr;
    std::shared_ptr<std::atomic<quint64>> FPhotoRequest = std::make_shared<std::atomic<quint64>>(0);
    QSize photoSize() const;
    bool showPhotoNow(const QString& Key, const QByteArray& Bytes);
    bool showDecodedPhoto(const QString& Key, const QImage& Picture);
    void showPendingPhoto();
};

// Globals of the window's unit, one each per process.
extern TfrmRSKaoQinDaKa* frmRSKaoQinDaKa;
extern uint8_t AttMachineType;
extern TLogThread* LogThread;
extern bool TimerBusy;

} // namespace terminal
