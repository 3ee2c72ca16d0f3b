#pragma once
// What a benchmark sets up around a running station: the formats start-up fixes, slips into
// PDF files, a working folder of its own, a server clock the benchmark moves, and boxes that
// are counted and answered at once, so that a run never waits for a click.

#include "platform/datetime.h"
#include "platform/db/settings.h"
#include "platform/report/report.h"
#include "platform/system/system.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

namespace bench {

class CountingMessageBox : public platform::MessageBoxBackend {
public:
    CountingMessageBox() { platform::SetMessageBoxBackend(this); }
    ~CountingMessageBox() override { platform::SetMessageBoxBackend(nullptr); }
    int Show(const QString& text, const QString&, unsigned) override {
        ++shown;
        lastText = text;
        return platform::IDOK;
    }
    int shown = 0;
    QString lastText;
};

class StationSurroundings {
public:
    explicit StationSurroundings(QDateTime start = {})
        : serverNow(start), previousDir_(QDir::currentPath()) {
        platform::TFormatSettings& formats = platform::FormatSettings();
        formats.ShortDateFormat = QStringLiteral("yyyy-MM-dd");
        formats.DateSeparator = QLatin1Char('-');
        formats.LongTimeFormat = QStringLiteral("hh:mm");
        platform::SetReportSettings({QString(), pdf_.path()});
        // The station writes its error files into the current directory.
        QDir::setCurrent(work_.path());
        platform::SetServerClock([this] { return serverNow; });
    }
    ~StationSurroundings() {
        platform::SetServerClock({});
        QDir::setCurrent(previousDir_);
    }
    StationSurroundings(const StationSurroundings&) = delete;
    StationSurroundings& operator=(const StationSurroundings&) = delete;

    QString workPath() const { return work_.path(); }
    QString workFile(const QString& name) const { return work_.filePath(name); }

    QDateTime serverNow;
    CountingMessageBox boxes;

private:
    QTemporaryDir work_;
    QTemporaryDir pdf_;
    QString previousDir_;
};

} // namespace bench
