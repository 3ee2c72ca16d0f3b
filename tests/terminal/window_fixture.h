#pragma once
// The data module on a fresh database, the stand-in reader libraries and the process-wide
// formats of start-up, for tests that create the main window. The window's globals start as
// at program load; Sysconf.ini lies in the work folder, which is ExePath.

#include "platform/datetime.h"
#include "platform/db/db.h"
#include "platform/serial/settings.h"
#include "platform/system/system.h"
#include "platform/text/encoding.h"
#include "support/fake_m1reader.h"
#include "support/sysset_fixture.h"
#include "terminal/m1card.h"
#include "terminal/rskaoqindaka.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace testsupport {

class WindowTest : public testing::Test {
protected:
    WindowTest()
        : savedFormats_(platform::FormatSettings()), savedSerial_(platform::GetSerialSettings()) {
        platform::TFormatSettings& formats = platform::FormatSettings();
        formats.ShortDateFormat = QStringLiteral("yyyy-MM-dd");
        formats.DateSeparator = QLatin1Char('-');
        formats.LongTimeFormat = QStringLiteral("hh:mm");
        f.sysset->ExePath = f.workDir.path() + QLatin1Char('/');
        f.sysset->AttendInterface = 1; // no card reader unless a test wants one
        f.sysset->EmpCardType = 0;
        f.sysset->ReaderComPort = QStringLiteral("1");
        terminal::ReaderHandle = 0;
        terminal::AttMachineType = 0;
        terminal::TimerBusy = false;
        platform::SetScreenCursor(platform::crDefault);
    }
    ~WindowTest() override {
        platform::FormatSettings() = savedFormats_;
        platform::SetSerialSettings(savedSerial_);
        platform::SetNowSource({});
        platform::SetServerClock({});
        terminal::ReaderHandle = 0;
        terminal::TimerBusy = false;
    }

    // The window as start-up creates it, with its 800 ms timer held so that a test ticks it
    // itself.
    std::unique_ptr<terminal::TfrmRSKaoQinDaKa> createWindow() {
        auto w = std::make_unique<terminal::TfrmRSKaoQinDaKa>();
        EXPECT_TRUE(w->Timer1->isActive());
        w->Timer1->stop();
        return w;
    }

    void writeSysconf(const QString& text) {
        QFile file(f.workDir.file(QStringLiteral("Sysconf.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(
            platform::ToGbk(QString(text).replace(QLatin1Char('\n'), QLatin1String("\r\n"))));
    }

    SyssetFixture f;
    FakeM1Readers fake;

private:
    platform::TFormatSettings savedFormats_;
    platform::SerialSettings savedSerial_;
};

} // namespace testsupport
