// The serial and reader keys of the layer section, read and put in force with the others.
#include "core/sysconf.h"
#include "core/sysset.h"
#include "startup_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The serial and reader settings are process-wide, and ApplyStationSettings overwrites them, so
// they are saved first and restored at the end.
TEST(StationSettingsReaders, SerialDevicesAndReaderFolder) {
    const platform::SerialSettings previousSerial = platform::GetSerialSettings();
    const platform::M1ReaderSettings previousReader = platform::GetM1ReaderSettings();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Sysconf.ini"));

    // With an empty Station section the defaults hold: COM1 maps to /dev/ttyS0, and the reader
    // folder is the base folder without its trailing slash.
    startuptest::writeGbkFile(path, QStringLiteral("[Station]\n"));
    core::StationSettings s =
        core::ReadStationSettings(platform::TIniFile(path), QStringLiteral("/opt/station/"));
    EXPECT_EQ(platform::SerialDeviceFor(s.serial, QStringLiteral("COM1")),
              QStringLiteral("/dev/ttyS0"));
    EXPECT_EQ(s.m1Reader.libraryFolder, QStringLiteral("/opt/station"));

    // In the template, {n-1} is the COM number less one, so COM2 gives /dev/ttyUSB1. The COM3 key
    // overrides the template. The relative folder is joined to the base: /opt/station/ + lib/m1.
    startuptest::writeGbkFile(path, QStringLiteral("[Station]\nSerialDevice=/dev/ttyUSB{n-1}\n"
                                                   "SerialDeviceCOM3=/dev/reader\n"
                                                   "M1ReaderLibFolder=lib/m1\n"));
    s = core::ReadStationSettings(platform::TIniFile(path), QStringLiteral("/opt/station/"));
    core::TSysset sysset;
    core::ApplyStationSettings(s, sysset);
    EXPECT_EQ(platform::SerialDeviceFor(platform::GetSerialSettings(), QStringLiteral("COM3")),
              QStringLiteral("/dev/reader"));
    EXPECT_EQ(platform::SerialDeviceFor(platform::GetSerialSettings(), QStringLiteral("COM2")),
              QStringLiteral("/dev/ttyUSB1"));
    EXPECT_EQ(platform::GetM1ReaderSettings().libraryFolder, QStringLiteral("/opt/station/lib/m1"));

    // EXPECT failures do not leave the test, so this restore still runs after a failed check.
    platform::SetSerialSettings(previousSerial);
    platform::SetM1ReaderSettings(previousReader);
}

} // namespace
