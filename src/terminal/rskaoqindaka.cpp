#include "terminal/rskaoqindaka.h"

namespace terminal {

TfrmRSKaoQinDaKa* frmRSKaoQinDaKa = nullptr;

TfrmRSKaoQinDaKa::TfrmRSKaoQinDaKa(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmRSKaoQinDaKa"));
    setWindowTitle(QStringLiteral("考勤打卡"));
    setGeometry(0, 0, 1048, 757);
}

} // namespace terminal
