#pragma once
// The platform's date-time value: days since 1899-12-30 as a double, the fraction being
// the time of day. Text conversions follow the process-wide formats that start-up fixes.

#include <QDateTime>
#include <QString>

#include <functional>

namespace platform {

using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;
constexpr double MinsPerDay = 1440.0;

struct TFormatSettings {
    QString ShortDateFormat = QStringLiteral("yyyy-MM-dd");
    QChar DateSeparator = QLatin1Char('-');
    QString LongTimeFormat = QStringLiteral("hh:mm:ss");
    QChar TimeSeparator = QLatin1Char(':');
};

// The process-wide formats (start-up sets them once; tests may reset them).
TFormatSettings& FormatSettings();

// Raise EConvertError for an impossible date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec);
// 1 = Sunday ... 7 = Saturday, as the platform counts.
int DayOfWeek(TDateTime dt);

QDateTime ToQDateTime(TDateTime dt);
TDateTime FromQDateTime(const QDateTime& qdt);

// The PC's clock; a test may put its own source in place.
TDateTime Now();
TDateTime Date();
void SetNowSource(std::function<QDateTime()> source); // empty = the real clock

// Format letters of the platform: y yy yyyy, m mm (minutes right after an hour), d dd,
// h hh, n nn, s ss, z zzz, '/' and ':' as the separators, quoted literals.
QString FormatDateTime(const QString& format, TDateTime dt);
QString DateToStr(TDateTime dt);     // ShortDateFormat
QString TimeToStr(TDateTime dt);     // LongTimeFormat
QString DateTimeToStr(TDateTime dt); // date, and the time when it is not midnight

// Read text written in the process-wide formats; EConvertError when it is not one.
TDateTime StrToDate(const QString& text);
TDateTime StrToTime(const QString& text);
TDateTime StrToDateTime(const QString& text);
bool TryStrToDate(const QString& text, TDateTime& out);
bool TryStrToDateTime(const QString& text, TDateTime& out);

} // namespace platform
