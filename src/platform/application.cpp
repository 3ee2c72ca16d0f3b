#include "platform/application.h"

#include "platform/errors.h"
#include "platform/system/system.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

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

QString PrepareRuntimeFolder() {
    if (const QString set = qEnvironmentVariable("XDG_RUNTIME_DIR"); !set.isEmpty())
        return set;
    const QString folder =
        QDir::tempPath() + QStringLiteral("/station-runtime-") + QString::number(::getuid());
    const QByteArray native = QFile::encodeName(folder);
    ::mkdir(native.constData(), 0700);
    // Only a real folder of this user will do, and nobody else may look inside.
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return QString();
    if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return QString();
    qputenv("XDG_RUNTIME_DIR", native);
    return folder;
}

} // namespace platform
