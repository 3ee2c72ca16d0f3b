#include "platform/application.h"

#include "platform/errors.h"
#include "platform/system/system.h"

namespace platform {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(e);
    }
    return false;
}

void TApplication::ShowException(const std::exception& e) {
    MessageBox(ExceptionText(e), Title, MB_ICONHAND | MB_OK);
}

QString ExceptionText(const std::exception& e) {
    if (auto* own = dynamic_cast<const Exception*>(&e))
        return own->message();
    return QString::fromLocal8Bit(e.what());
}

} // namespace platform
