/*
 * Keeps the process-wide serial settings in a locked shared value and turns port names into device
 * paths. SerialDeviceFor tries the port's own entry, keyed by upper-case name, before it expands
 * the format for COM<n>; ReadSerialSettings builds settings from one ini section and keeps each
 * default whose key is missing, empty or invalid.
 */
#include "platform/serial/settings.h"

#include "platform/ini/inifile.h"
#include "platform/shared_value.h"

namespace platform {

namespace {

SharedValue<SerialSettings> g_settings;

const QString kFormatKey = QStringLiteral("SerialDevice");

// n of "COM<n>": 1 or more, decimal, no sign, no leading zero, no blanks; 0 otherwise.
int comNumber(const QString& portName) {
    if (!portName.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return 0;
    const QString digits = portName.mid(3);
    // At most four digits keeps n at 9999 or less, so it cannot overflow; the leading-zero test
    // rejects "COM0" and "COM01"; "com12" gives 12.
    if (digits.isEmpty() || digits.size() > 4 || digits.startsWith(QLatin1Char('0')))
        return 0;
    int n = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        n = n * 10 + (c.unicode() - '0');
    }
    return n;
}

} // namespace

void SetSerialSettings(const SerialSettings& settings) {
    g_settings.Set(settings);
}

SerialSettings GetSerialSettings() {
    return g_settings.Get();
}

QString SerialDeviceFor(const SerialSettings& settings, const QString& portName) {
    // Keys are upper-case, as ReadSerialSettings stores them, so "com2" finds "COM2".
    const auto own = settings.devices.constFind(portName.toUpper());
    if (own != settings.devices.constEnd())
        return own.value();
    const int n = comNumber(portName);
    if (n == 0 || settings.deviceFormat.isEmpty())
        return QString();
    QString device = settings.deviceFormat;
    // "{n}" never matches inside "{n-1}", so the order of the two replacements does not matter;
    // "/dev/ttyS{n-1}" with COM2 gives "/dev/ttyS1".
    device.replace(QLatin1String("{n-1}"), QString::number(n - 1));
    device.replace(QLatin1String("{n}"), QString::number(n));
    return device;
}

SerialSettings ReadSerialSettings(const TIniFile& ini, const QString& section) {
    SerialSettings s;
    const QString format = ini.ReadString(section, kFormatKey, QString());
    if (!format.isEmpty())
        s.deviceFormat = format;
    bool ok = false;
    // An empty or non-numeric value leaves ok false.
    const int digits =
        ini.ReadString(section, QStringLiteral("SerialCardDigits"), QString()).toInt(&ok);
    if (ok && digits > 0)
        s.cardDigits = digits;
    for (const QString& key : ini.ReadSection(section)) {
        // "SerialDevice" itself is the format; only longer keys with that prefix, in any case,
        // name a port.
        if (key.size() <= kFormatKey.size() || !key.startsWith(kFormatKey, Qt::CaseInsensitive))
            continue;
        const QString port = key.mid(kFormatKey.size()).toUpper();
        const QString device = ini.ReadString(section, key, QString());
        // Keys that differ only in case name the same port; the first that ReadSection lists wins.
        if (!device.isEmpty() && !s.devices.contains(port))
            s.devices.insert(port, device);
    }
    return s;
}

} // namespace platform
