#include "terminal/rskaoqindaka.h"

#include "core/sysset.h"
#include "platform/db/query.h"
#include "terminal/slips.h"

#include <QCloseEvent>

namespace terminal {

TfrmRSKaoQinDaKa* frmRSKaoQinDaKa = nullptr;
uint8_t AttMachineType = 0;
TLogThread* LogThread = nullptr;
bool TimerBusy = false;

namespace {

QLineEdit* cardEdit(QGroupBox* box, const QString& caption, int top) {
    auto* label = new QLabel(caption, box);
    label->setGeometry(0, top, 145, 24);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* edit = new QLineEdit(box);
    edit->setGeometry(148, top, 114, 28);
    edit->setReadOnly(true);
    return edit;
}

} // namespace

TfrmRSKaoQinDaKa::TfrmRSKaoQinDaKa(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmRSKaoQinDaKa"));
    setWindowTitle(QStringLiteral("考勤打卡"));
    setGeometry(0, 0, 1048, 757);

    pnlTop = new QLabel(this);
    pnlTop->setGeometry(0, 0, 1048, 68);
    imgTop = new QLabel(pnlTop);
    imgTop->setGeometry(3, 3, 63, 64);
    Timer1 = new QTimer(this);
    Timer1->setInterval(800);
    Comm1 = nullptr;
    tmShowHint = new QTimer(this);
    tmShowHint->setInterval(3000);
    pnlShowHint = new QLabel(QStringLiteral("请刷卡......"), this);
    pnlShowHint->setGeometry(8, 74, 1009, 65);
    Panel2 = new QLabel(this);
    Panel2->setGeometry(8, 199, 249, 395);
    imgPhoto = new QLabel(Panel2);
    imgPhoto->setGeometry(0, 0, 249, 395);
    cxGroupBox1 = new QGroupBox(QStringLiteral("考勤统计"), this);
    cxGroupBox1->setGeometry(276, 192, 295, 465);
    tmpQry = new platform::TADOQuery(this);
    qryGA = new platform::TADOQuery(this);
    mLog = new QPlainTextEdit(this);
    mLog->setGeometry(592, 192, 417, 465);
    mLog->setReadOnly(true);
    lblCurTime = new QLabel(QStringLiteral("当前时间:2016-11-28 18:32"), pnlTop);
    lblCurTime->setGeometry(80, 16, 537, 41);
    memThread = new QPlainTextEdit(this);
    memThread->setGeometry(0, 757 - 46, 1048, 46);
    memThread->setReadOnly(true);
    tmKQ = new QTimer(this);
    tmKQ->setInterval(3000);

    edtXingMing = cardEdit(cxGroupBox1, QStringLiteral("姓名:"), 30);
    edtBuMen = cardEdit(cxGroupBox1, QStringLiteral("部门:"), 72);
    edtKaoQinShiJian = cardEdit(cxGroupBox1, QStringLiteral("考勤时间:"), 114);
    edtYKTBalance = cardEdit(cxGroupBox1, QStringLiteral("一卡通余额:"), 156);
    edtTicketBalance = cardEdit(cxGroupBox1, QStringLiteral("台票余额:"), 198);
    edtChuPinTianShu = cardEdit(cxGroupBox1, QStringLiteral("本月出勤天数:"), 240);
    edtChiDaoCiShu = cardEdit(cxGroupBox1, QStringLiteral("本月迟到次数:"), 282);
    edtZaoTuiCiShu = cardEdit(cxGroupBox1, QStringLiteral("本月早退次数:"), 324);
    edtShengRiTianShu = cardEdit(cxGroupBox1, QStringLiteral("离你的生日天数:"), 366);
    edtZanZhuZhengTianShu = cardEdit(cxGroupBox1, QStringLiteral("离更换暂住证天数:"), 408);

    connect(tmShowHint, &QTimer::timeout, this, [this] { tmShowHintTimer(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(tmKQ, &QTimer::timeout, this, [this] { tmKQTimer(); });

    FormCreate();
    Timer1->start();
}

TfrmRSKaoQinDaKa::~TfrmRSKaoQinDaKa() {
    FormDestroy();
    if (frmRSKaoQinDaKa == this)
        frmRSKaoQinDaKa = nullptr;
}

void TfrmRSKaoQinDaKa::closeEvent(QCloseEvent* event) {
    event->accept();
}

void TfrmRSKaoQinDaKa::FormCreate() {}

void TfrmRSKaoQinDaKa::FormDestroy() {}

void TfrmRSKaoQinDaKa::ShowHintText(const QString& Text) {
    pnlShowHint->setText(Text);
    if (!tmShowHint->isActive())
        tmShowHint->start();
}

void TfrmRSKaoQinDaKa::tmShowHintTimer() {
    pnlShowHint->setText(QStringLiteral("请刷卡......"));
    imgPhoto->clear();
    tmShowHint->stop();
}

void TfrmRSKaoQinDaKa::AddLog(const QString& Line) {
    mLog->appendPlainText(Line);
}

void TfrmRSKaoQinDaKa::AddThreadLog(const QString& Text) {
    memThread->appendPlainText(Text);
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
