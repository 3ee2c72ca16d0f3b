#pragma once
// A message-box backend that records each box and answers as told.

#include "platform/system/system.h"

#include <QList>
#include <QString>

namespace testsupport {

struct ShownBox {
    QString text;
    QString caption;
    unsigned flags;
};

class RecordingMessageBox : public platform::MessageBoxBackend {
public:
    RecordingMessageBox() { platform::SetMessageBoxBackend(this); }
    ~RecordingMessageBox() override { platform::SetMessageBoxBackend(nullptr); }

    int Show(const QString& text, const QString& caption, unsigned flags) override {
        shown.append({text, caption, flags});
        return answer;
    }

    QList<ShownBox> shown;
    int answer = platform::IDOK;
};

} // namespace testsupport
