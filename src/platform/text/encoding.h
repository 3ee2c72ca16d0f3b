#pragma once
// The GBK code page at the station's file boundaries (Sysconf.ini, SQLError.log and the
// dated error file). Everything inside the station is Unicode.

#include <QByteArray>
#include <QString>

namespace platform {

// Characters GBK cannot hold become '?', as the ANSI conversions of the platform do.
QByteArray ToGbk(const QString& text);
// Undecodable bytes become U+FFFD rather than stopping the read.
QString FromGbk(const QByteArray& bytes);

} // namespace platform
