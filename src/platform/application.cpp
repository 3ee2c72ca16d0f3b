/*
 * Shows errors that escape event handlers, and prepares a runtime folder. notify catches any
 * std::exception and passes it through ShowException to ShowErrorBox, which takes its text from
 * ExceptionText. For a database error matching a known SQLite message, ShowErrorBox shows the
 * station's own words instead.
 */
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
        // Only exceptions derived from std::exception are caught here; after the box the event
        // counts as not handled, and the loop goes on.
        ShowException(e);
    }
    return false;
}

void TApplication::ShowException(const std::exception& e) {
    ShowErrorBox(e, Title);
}

namespace {

// What the employee or operator is told for a database error, by SQLite's own text.
QString stationWordsFor(const QString& technical) {
    struct Words {
        const char* sqlite;
        const char* station;
    };
    static const Words words[] = {
        {"database is locked", "数据库正忙，请稍后再试！"},
        {"database or disk is full", "数据库所在磁盘已满，请联系管理员！"},
        {"unable to open database file", "无法打开数据库文件，请检查数据库设置！"},
        {"attempt to write a readonly database", "数据库文件不可写入，请联系管理员！"},
        {"disk I/O error", "读写数据库文件出错，请联系管理员！"},
    };
    // Case-insensitive substring match; the first entry in table order that matches is used.
    for (const Words& w : words)
        if (technical.contains(QLatin1String(w.sqlite), Qt::CaseInsensitive))
            return QString::fromUtf8(w.station);
    return QString();
}

} // namespace

void ShowErrorBox(const std::exception& e, const QString& title) {
    const QString text = ExceptionText(e);
    const QString words =
        dynamic_cast<const EOleException*>(&e) ? stationWordsFor(text) : QString();
    if (words.isEmpty()) {
        MessageBox(text, title, MB_ICONHAND | MB_OK);
        return;
    }
    // The technical text reaches the log only when station words replace it.
    qWarning("database error: %s", qPrintable(text));
    MessageBox(words, QStringLiteral("系统提示"), MB_ICONHAND | MB_OK);
}

QString ExceptionText(const std::exception& e) {
    if (auto* own = dynamic_cast<const Exception*>(&e))
        return own->message();
    // Other exceptions give what(), read in the local 8-bit encoding.
    return QString::fromLocal8Bit(e.what());
}

QString PrepareRuntimeFolder() {
    // A variable that is already set is used as it is, without checks.
    if (const QString set = qEnvironmentVariable("XDG_RUNTIME_DIR"); !set.isEmpty())
        return set;
    const QString folder =
        QDir::tempPath() + QStringLiteral("/station-runtime-") + QString::number(::getuid());
    const QByteArray native = QFile::encodeName(folder);
    ::mkdir(native.constData(), 0700);
    // Only a real folder of this user will do, and nobody else may look inside.
    struct stat st {};
    // mkdir's result is ignored, since a folder already there is fine; lstat, which does not
    // follow a link, decides whether the path is usable.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return QString();
    // The mode is changed only when it differs from 0700.
    if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return QString();
    qputenv("XDG_RUNTIME_DIR", native);
    return folder;
}

} // namespace platform
