#pragma once
// The attendance terminal's main window.

#include <QWidget>

namespace terminal {

class TfrmRSKaoQinDaKa : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRSKaoQinDaKa(QWidget* parent = nullptr);
};

// The one instance, once start-up has created it.
extern TfrmRSKaoQinDaKa* frmRSKaoQinDaKa;

} // namespace terminal
