#include "terminal/rskaoqindaka.h"

#include "core/sysconf.h"
#include "core/sysset.h"
#include "foundation/pubs.h"
#include "platform/application.h"
#include "platform/convert.h"
#include "platform/db/query.h"
#include "platform/ini/inifile.h"
#include "platform/serial/comm.h"
#include "platform/system/system.h"
#include "terminal/m1card.h"
#include "terminal/slips.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QEvent>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QThreadPool>

#include <algorithm>
#include <future>
#include <memory>
#include <utility>

namespace terminal {

TfrmRSKaoQinDaKa* frmRSKaoQinDaKa = nullptr;
uint8_t AttMachineType = 0;
TLogThread* LogThread = nullptr;
bool TimerBusy = false;

namespace {

const QString kPrompt = QStringLiteral("请刷卡......");
const QColor kNavy(0, 0, 128);
const QColor kRed(255, 0, 0);
const QColor kHintColour(245, 81, 10);
const QColor kFigureColour(248, 78, 58);

// 宋体 where it is installed, else a CJK font this machine has.
QFont songTi(int pixelHeight, bool bold = false) {
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                      QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

void setTextColour(QWidget* w, QPalette::ColorRole role, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(role, colour);
    w->setPalette(p);
}

// The picture of the top band: a clock face, 64 x 64.
QPixmap topPicture() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kNavy, 4));
    painter.drawEllipse(QRectF(4, 4, 56, 56));
    painter.setPen(QPen(kHintColour, 4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(32, 32), QPointF(32, 14));
    painter.drawLine(QPointF(32, 32), QPointF(46, 38));
    return pixmap;
}

struct CardRow {
    QLineEdit* TfrmRSKaoQinDaKa::*edit;
    const char* label;
    const char16_t* caption;
    QColor captionColour;
    QColor textColour;
    bool bold; // bold text from the left; otherwise plain text, centred
};

// The employee card, top to bottom.
const CardRow kCard[] = {
    {&TfrmRSKaoQinDaKa::edtXingMing, "cxLabel1", u"姓名:", kNavy, kNavy, true},
    {&TfrmRSKaoQinDaKa::edtBuMen, "cxLabel2", u"部门:", kNavy, kNavy, true},
    {&TfrmRSKaoQinDaKa::edtKaoQinShiJian, "cxLabel11", u"考勤时间:", kNavy, kNavy, true},
    {&TfrmRSKaoQinDaKa::edtYKTBalance, "cxLabel12", u"一卡通余额:", kRed, kRed, false},
    {&TfrmRSKaoQinDaKa::edtTicketBalance, "cxLabel8", u"台票余额:", kRed, kRed, false},
    {&TfrmRSKaoQinDaKa::edtChuPinTianShu, "cxLabel3", u"本月出勤天数:", kNavy, kFigureColour,
     false},
    {&TfrmRSKaoQinDaKa::edtChiDaoCiShu, "cxLabel4", u"本月迟到次数:", kNavy, kFigureColour, false},
    {&TfrmRSKaoQinDaKa::edtZaoTuiCiShu, "cxLabel5", u"本月早退次数:", kNavy, kFigureColour, false},
    {&TfrmRSKaoQinDaKa::edtShengRiTianShu, "cxLabel9", u"离你的生日天数:", kRed, kRed, false},
    {&TfrmRSKaoQinDaKa::edtZanZhuZhengTianShu, "cxLabel10", u"离更换暂住证天数:", kRed, kRed,
     false},
};

// Keeps the two aligned bands (top and bottom) across the window's width.
class BandKeeper : public QObject {
public:
    BandKeeper(TfrmRSKaoQinDaKa* w) : QObject(w), w_(w) { w->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == w_ && event->type() == QEvent::Resize) {
            w_->pnlTop->setGeometry(0, 0, w_->width(), 68);
            w_->memThread->setGeometry(0, w_->height() - 46, w_->width(), 46);
        }
        return false;
    }

private:
    TfrmRSKaoQinDaKa* w_;
};

// Lines the swipe log and the thread log keep; older lines go first.
constexpr int kSwipeLogLines = 30;
constexpr int kThreadLogLines = 51;

// Decoded photos kept (KiB): a few employees' pictures at the sizes in use.
constexpr qsizetype kPhotoCacheKiB = 4096;

// A log's scroll bar that is painted again only when a new line leaves it other than it was.
// Once a log is full, a line in moves the bar up by the line dropped at the top and back
// down to the new bottom line: the bar ends as it began, and painting it (a tall, styled
// widget) cost more than the rest of the line.
// Switching on a timer that runs leaves its period as it is.
void switchOn(QTimer* timer) {
    if (!timer->isActive())
        timer->start();
}

} // namespace

TfrmRSKaoQinDaKa::TfrmRSKaoQinDaKa(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmRSKaoQinDaKa"));
    setWindowTitle(QStringLiteral("考勤打卡"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setGeometry(0, 0, 1048, 757);
    setFont(songTi(15));

    pnlTop = new QLabel(this);
    pnlTop->setObjectName(QStringLiteral("pnlTop"));
    pnlTop->setGeometry(0, 0, 1048, 68);
    pnlTop->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlTop->setAutoFillBackground(true);
    {
        QPalette p = pnlTop->palette();
        p.setColor(QPalette::Window, Qt::white);
        pnlTop->setPalette(p);
    }
    imgTop = new QLabel(pnlTop);
    imgTop->setObjectName(QStringLiteral("imgTop"));
    imgTop->setGeometry(3, 3, 63, 64);
    imgTop->setPixmap(topPicture());

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(800);

    Comm1 = new platform::TComm(this);
    Comm1->setObjectName(QStringLiteral("Comm1"));
    Comm1->CommName = QStringLiteral("COM2");
    Comm1->BaudRate = 9600;
    Comm1->ByteSize = 8;
    Comm1->Parity = platform::TParity::None;
    Comm1->StopBits = platform::TStopBits::One;
    Comm1->DtrOn = true;
    Comm1->RtsOn = true;
    Comm1->XonXoffFlow = true;
    Comm1->ReadIntervalTimeout = 100;
    Comm1->ReadBufferSize = 2048;

    tmShowHint = new QTimer(this);
    tmShowHint->setObjectName(QStringLiteral("tmShowHint"));
    tmShowHint->setInterval(3000);

    pnlShowHint = new QLabel(kPrompt, this);
    pnlShowHint->setObjectName(QStringLiteral("pnlShowHint"));
    pnlShowHint->setGeometry(8, 74, 1009, 65);
    pnlShowHint->setAlignment(Qt::AlignCenter);
    pnlShowHint->setFont(songTi(56));
    setTextColour(pnlShowHint, QPalette::WindowText, kHintColour);

    Panel2 = new QLabel(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(8, 199, 249, 395);
    Panel2->setFrameStyle(QFrame::Box | QFrame::Plain);
    Panel2->setLineWidth(1);
    imgPhoto = new QLabel(Panel2);
    imgPhoto->setObjectName(QStringLiteral("imgPhoto"));
    imgPhoto->setGeometry(1, 1, 247, 393);
    imgPhoto->setScaledContents(true);
    FPhotoDecoder = new QThreadPool(this);
    FPhotoDecoder->setMaxThreadCount(1);

    cxGroupBox1 = new QGroupBox(QStringLiteral("考勤统计"), this);
    cxGroupBox1->setObjectName(QStringLiteral("cxGroupBox1"));
    cxGroupBox1->setGeometry(276, 192, 295, 465);

    tmpQry = new platform::TADOQuery(this);
    tmpQry->setObjectName(QStringLiteral("tmpQry"));
    qryGA = new platform::TADOQuery(this);
    qryGA->setObjectName(QStringLiteral("qryGA"));

    mLog = new TLogView(kSwipeLogLines, this);
    mLog->setObjectName(QStringLiteral("mLog"));
    mLog->setGeometry(592, 192, 417, 465);

    lblCurTime = new QLabel(QStringLiteral("当前时间:2016-11-28 18:32"), pnlTop);
    lblCurTime->setObjectName(QStringLiteral("lblCurTime"));
    lblCurTime->setGeometry(80, 16, 537, 41);
    lblCurTime->setFont(songTi(37));
    setTextColour(lblCurTime, QPalette::WindowText, kRed);

    memThread = new TLogView(kThreadLogLines, this);
    memThread->setObjectName(QStringLiteral("memThread"));
    memThread->setGeometry(0, 757 - 46, 1048, 46);

    tmKQ = new QTimer(this);
    tmKQ->setObjectName(QStringLiteral("tmKQ"));
    tmKQ->setInterval(3000);

    int top = 30;
    for (const CardRow& row : kCard) {
        auto* label = new QLabel(QString::fromUtf16(row.caption), cxGroupBox1);
        label->setObjectName(QString::fromLatin1(row.label));
        label->setFont(songTi(16, true));
        label->setGeometry(0, top + 2, 145, 24);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        setTextColour(label, QPalette::WindowText, row.captionColour);

        auto* edit = new QLineEdit(cxGroupBox1);
        edit->setGeometry(148, top, 114, 28);
        edit->setReadOnly(true);
        edit->setFont(songTi(20, row.bold));
        edit->setAlignment(row.bold ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
        setTextColour(edit, QPalette::Text, row.textColour);
        this->*row.edit = edit;
        top += 42;
    }
    edtXingMing->setObjectName(QStringLiteral("edtXingMing"));
    edtBuMen->setObjectName(QStringLiteral("edtBuMen"));
    edtKaoQinShiJian->setObjectName(QStringLiteral("edtKaoQinShiJian"));
    edtYKTBalance->setObjectName(QStringLiteral("edtYKTBalance"));
    edtTicketBalance->setObjectName(QStringLiteral("edtTicketBalance"));
    edtChuPinTianShu->setObjectName(QStringLiteral("edtChuPinTianShu"));
    edtChiDaoCiShu->setObjectName(QStringLiteral("edtChiDaoCiShu"));
    edtZaoTuiCiShu->setObjectName(QStringLiteral("edtZaoTuiCiShu"));
    edtShengRiTianShu->setObjectName(QStringLiteral("edtShengRiTianShu"));
    edtZanZhuZhengTianShu->setObjectName(QStringLiteral("edtZanZhuZhengTianShu"));

    new BandKeeper(this);
    FPhotos.setMaxCost(kPhotoCacheKiB);

    connect(tmShowHint, &QTimer::timeout, this, [this] { tmShowHintTimer(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(tmKQ, &QTimer::timeout, this, [this] { tmKQTimer(); });
    connect(Comm1, &platform::TComm::ReceiveData, this,
            [this](const QByteArray& buffer) { Comm1ReceiveData(buffer); });

    FormCreate();
    Timer1->start();
}

TfrmRSKaoQinDaKa::~TfrmRSKaoQinDaKa() {
    try {
        FormDestroy();
    } catch (const std::exception&) {
        // Nothing can be shown while the window goes.
    }
    if (frmRSKaoQinDaKa == this)
        frmRSKaoQinDaKa = nullptr;
}

void TfrmRSKaoQinDaKa::closeEvent(QCloseEvent* event) {
    event->accept();
}

void TfrmRSKaoQinDaKa::FormCreate() {
    core::TSysset& s = *core::Sysset;

    // 1. The card readers, when they are an intake path.
    OpenCardReaders();

    // 2. The attendance machine type: exactly "0", "1" or "2".
    const platform::TIniFile ini(s.ExePath + core::kSysconfFileName);
    const QString type =
        ini.ReadString(QStringLiteral("人事"), QStringLiteral("考勤机类型"), QStringLiteral("0"));
    AttMachineType = 0;
    if (type == QLatin1String("1"))
        AttMachineType = 1;
    else if (type == QLatin1String("2"))
        AttMachineType = 2;

    // 3. The device log thread, for attendance devices of either type.
    if (s.AttendInterface >= 1 && (AttMachineType == 1 || AttMachineType == 2))
        StartLogThread();
}

void TfrmRSKaoQinDaKa::FormDestroy() {
    if (!core::Sysset)
        return;
    const core::TSysset& s = *core::Sysset;
    if (s.EmpCardType == 0)
        Comm1->StopComm();
    else if (s.EmpCardType == 1)
        CloseReader(s.M1ReaderModel, ReaderHandle);
}

void TfrmRSKaoQinDaKa::ShowHintText(const QString& Text) {
    pnlShowHint->setText(Text);
    platform::WriteTestLog(QStringLiteral("hint"), Text);
    switchOn(tmShowHint);
    platform::ProcessMessages();
}

void TfrmRSKaoQinDaKa::tmShowHintTimer() {
    pnlShowHint->setText(kPrompt);
    ClearPhoto();
    tmShowHint->stop();
}

void TfrmRSKaoQinDaKa::AddLog(const QString& Line) {
    platform::WriteTestLog(QStringLiteral("log"), Line);
    addPending(mLog, FPendingLog, Line, kSwipeLogLines);
}

void TfrmRSKaoQinDaKa::AddThreadLog(const QString& Text) {
    const QString line =
        platform::FormatDateTime(QStringLiteral("yyyy-MM-dd hh:nn:ss"), platform::Now()) +
        QStringLiteral(": ") + Text;
    platform::WriteTestLog(QStringLiteral("thread"), line);
    addPending(memThread, FPendingThreadLog, line, kThreadLogLines);
}

// Laying out a line and scrolling the log up by it cost more than the rest of a clock-in's
// screen work; lines that come together go in together, when the window is painted.
void TfrmRSKaoQinDaKa::addPending(TLogView* log, QStringList& pending, const QString& line,
                                  int keep) {
    pending.append(line);
    if (pending.size() > keep)
        pending.removeFirst();
    // Only a shown window is painted: anywhere else the line goes in at once.
    if (isWindow() && isVisible())
        log->viewport()->update(0, 0, 1, 1);
    else
        FlushLogs();
}

void TfrmRSKaoQinDaKa::FlushLogs() {
    if (!FPendingLog.isEmpty())
        mLog->appendLines(std::exchange(FPendingLog, {}));
    if (!FPendingThreadLog.isEmpty())
        memThread->appendLines(std::exchange(FPendingThreadLog, {}));
}

bool TfrmRSKaoQinDaKa::event(QEvent* e) {
    if (e->type() == QEvent::UpdateRequest) {
        showPendingPhoto();
        FlushLogs();
    }
    return QWidget::event(e);
}

namespace {

// The photo as the label shows it: stretched to its size, smoothly (an empty picture when
// the data is no picture).
QImage DecodePhoto(const QByteArray& bytes, QSize size) {
    QImage image;
    if (!image.loadFromData(bytes))
        return {};
    if (size.isValid() && !size.isEmpty() && image.size() != size)
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace

bool TfrmRSKaoQinDaKa::ShowPhoto(const QString& DangAnID, const QByteArray& Bytes,
                                 const QString& UnreadableLine) {
    const QString key = DangAnID + QLatin1Char('/') + QString::number(Bytes.size()) +
                        QLatin1Char('/') + QString::number(qHash(Bytes));
    if (FPhotos.contains(key) || !(isWindow() && isVisible()))
        return showPhotoNow(key, Bytes);
    if (FPendingPhoto && FPendingPhoto->Key == key)
        return true;
    QBuffer buffer;
    buffer.setData(Bytes);
    QImageReader header(&buffer);
    if (!header.canRead() || !header.size().isValid()) {
        ClearPhoto();
        return false;
    }
    // Decoded on a thread of its own while the clock-in goes on; the paint that shows it
    // takes it. One replaced before its turn comes is never decoded: nobody waits for it.
    const quint64 request = ++*FPhotoRequest;
    auto decode = std::make_shared<std::packaged_task<QImage()>>(
        [Bytes, size = photoSize(), latest = FPhotoRequest, request] {
            return latest->load() == request ? DecodePhoto(Bytes, size) : QImage();
        });
    FPendingPhoto = TPendingPhoto{key, decode->get_future().share(), UnreadableLine};
    FPhotoDecoder->start([decode] { (*decode)(); });
    imgPhoto->update();
    return true;
}

void TfrmRSKaoQinDaKa::ClearPhoto() {
    ++*FPhotoRequest;
    FPendingPhoto.reset();
    imgPhoto->clear();
}

QSize TfrmRSKaoQinDaKa::photoSize() const {
    return imgPhoto->contentsRect().size() * imgPhoto->devicePixelRatio();
}

void TfrmRSKaoQinDaKa::showPendingPhoto() {
    if (!FPendingPhoto)
        return;
    const TPendingPhoto photo = std::move(*FPendingPhoto);
    FPendingPhoto.reset();
    if (!showDecodedPhoto(photo.Key, photo.Picture.get()) && !photo.UnreadableLine.isEmpty())
        AddLog(photo.UnreadableLine);
}

bool TfrmRSKaoQinDaKa::showPhotoNow(const QString& Key, const QByteArray& Bytes) {
    ++*FPhotoRequest;
    FPendingPhoto.reset();
    if (const QPixmap* kept = FPhotos.object(Key)) {
        // The same pixmap again leaves the label as it is: no new scaling, no new paint.
        imgPhoto->setPixmap(*kept);
        return true;
    }
    return showDecodedPhoto(Key, DecodePhoto(Bytes, photoSize()));
}

bool TfrmRSKaoQinDaKa::showDecodedPhoto(const QString& Key, const QImage& Picture) {
    if (Picture.isNull()) {
        imgPhoto->clear();
        return false;
    }
    auto* pixmap = new QPixmap(QPixmap::fromImage(Picture));
    imgPhoto->setPixmap(*pixmap);
    const qsizetype kib = qsizetype(pixmap->width()) * pixmap->height() * pixmap->depth() / 8192;
    FPhotos.insert(Key, pixmap, std::max<qsizetype>(kib, 1));
    return true;
}

void TfrmRSKaoQinDaKa::PrintTicketSlip(const QString& DangAnID, const QString& PayBillNo,
                                       const QString& FolioID, const QString& ReportName) {
    terminal::PrintTicketSlip(this, DangAnID, PayBillNo, FolioID, ReportName);
}

void TfrmRSKaoQinDaKa::PrintFineSlip(const QString& BillID, const QString& BillNo,
                                     const QString& DangAnID, const QString& XiaoFeiFenLei,
                                     const QString& ReportName) {
    terminal::PrintFineSlip(this, BillID, BillNo, DangAnID, XiaoFeiFenLei, ReportName);
}

} // namespace terminal
