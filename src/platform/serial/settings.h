#pragma once
// Settings of the serial layer: which device a port name such as "COM2" opens.
// Start-up fills them from the configuration file; each field documents its default.

#include <QMap>
#include <QString>

namespace platform {

class TIniFile;

struct SerialSettings {
    // Device of "COM<n>" (n from 1): "{n}" becomes n and "{n-1}" becomes n - 1, so COM1
    // is /dev/ttyS0 as the kernel counts its on-board ports.
    QString deviceFormat = QStringLiteral("/dev/ttyS{n-1}");
    // Devices named one by one, ahead of the format: upper-case port name -> device
    // ("COM2" -> "/dev/ttyUSB0"). Also how a port name that is not COM<n> gets a device.
    QMap<QString, QString> devices;
    // Digits of a card number: a fragment the reader did not end with CR or LF is taken
    // as a card only when it has this many.
    int cardDigits = 10;
};

// Process-wide; a port takes the device when it opens.
void SetSerialSettings(const SerialSettings& settings);
SerialSettings GetSerialSettings();

// The device a port name opens: its own entry (the name compared without regard to case),
// else the format for "COM<n>" with n a whole number from 1 without leading zeros; empty
// text when neither applies.
QString SerialDeviceFor(const SerialSettings& settings, const QString& portName);

// Keys of a section: "SerialDevice" (the format) and "SerialDeviceCOM<n>" (one port each,
// e.g. SerialDeviceCOM2=/dev/ttyUSB0), "SerialCardDigits" (a whole number from 1). A
// missing, empty or invalid key keeps the default.
SerialSettings ReadSerialSettings(const TIniFile& ini, const QString& section);

} // namespace platform
