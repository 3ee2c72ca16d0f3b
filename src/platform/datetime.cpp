/*
 * Converts between the platform's date-time double (whole days since 1899-12-30, the fraction
 * being the time of day) and calendar fields, Qt date-times and text. Every decode goes through
 * splitDateTime, which truncates toward zero for the day and rounds the fraction to whole
 * milliseconds; a negative value keeps its time as a positive fraction subtracted from the day,
 * and the encoders that combine a date and a time mirror that. Formatting and parsing read
 * FormatSettings afresh on each call. Now reads a replaceable clock source.
 */
#include "platform/datetime.h"

#include "platform/errors.h"

#include <QDate>
#include <QTime>

#include <cmath>

namespace platform {

namespace {

// Day 0 of the count: 1900-01-01 encodes as 2.0.
const QDate kEpoch(1899, 12, 30);
// Empty means the real clock; Now tests it on every call.
std::function<QDateTime()> g_nowSource;

// Milliseconds of the time part, rounded as the platform does.
void splitDateTime(TDateTime dt, qint64& days, qint64& msOfDay) {
    // Truncation toward zero keeps the time positive for negative values: -1.25 gives day -1 and
    // 21600000 ms (06:00).
    double whole = std::trunc(dt);
    days = static_cast<qint64>(whole);
    msOfDay = static_cast<qint64>(std::llround(std::fabs(dt - whole) * MSecsPerDay));
    // Rounding can reach a full day (a fraction of 0.9999999999 rounds to 86400000), which is
    // carried into the day away from zero, so msOfDay stays below 86400000.
    if (msOfDay >= static_cast<qint64>(MSecsPerDay)) {
        msOfDay -= static_cast<qint64>(MSecsPerDay);
        days += dt < 0 ? -1 : 1;
    }
}

// Letters that start a field run in FormatDateTime, in either case.
bool isAlphaToken(QChar c) {
    switch (c.toLower().unicode()) {
    case 'y':
    case 'm':
    case 'd':
    case 'h':
    case 'n':
    case 's':
    case 'z':
        return true;
    default:
        return false;
    }
}

QString pad(int value, int width) {
    return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

// Reads up to maxDigits digits; false when none.
bool readNumber(const QString& s, int& pos, int& value, int maxDigits = 4) {
    // Only ASCII digits count, since the value is taken as the code minus '0'. With the default
    // cap of 4, "20240" yields 2024 and leaves pos on the last '0'.
    int start = pos;
    value = 0;
    while (pos < s.size() && pos - start < maxDigits && s[pos].isDigit() &&
           s[pos].unicode() < 128) {
        value = value * 10 + (s[pos].unicode() - '0');
        ++pos;
    }
    return pos > start;
}

void skipBlanks(const QString& s, int& pos) {
    while (pos < s.size() && s[pos] == QLatin1Char(' '))
        ++pos;
}

// The order of year, month and day in the short date format.
QString dateOrder() {
    // The first y, m and d in the format, in order: "dd.MM.yyyy" gives "dmy". A format lacking one
    // of them falls back to "ymd".
    QString order;
    for (QChar c : FormatSettings().ShortDateFormat) {
        QChar l = c.toLower();
        if ((l == QLatin1Char('y') || l == QLatin1Char('m') || l == QLatin1Char('d')) &&
            !order.contains(l))
            order += l;
    }
    return order.size() == 3 ? order : QStringLiteral("ymd");
}

// Reads three numbers of up to 4 digits joined by DateSeparator, then assigns them by dateOrder.
bool scanDate(const QString& s, int& pos, TDateTime& out) {
    int parts[3];
    int digits[3];
    skipBlanks(s, pos);
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos >= s.size() || s[pos] != FormatSettings().DateSeparator)
                return false;
            ++pos;
        }
        int start = pos;
        if (!readNumber(s, pos, parts[i]))
            return false;
        digits[i] = pos - start;
    }
    int y = 0, m = 0, d = 0;
    const QString order = dateOrder();
    for (int i = 0; i < 3; ++i) {
        switch (order[i].unicode()) {
        case 'y':
            y = parts[i];
            // A year of one or two digits pivots at 50: 49 becomes 2049, 50 becomes 1950, 5
            // becomes 2005.
            if (digits[i] <= 2)
                y += y < 50 ? 2000 : 1900;
            break;
        case 'm':
            m = parts[i];
            break;
        default:
            d = parts[i];
        }
    }
    return TryEncodeDate(y, m, d, out);
}

// Hour and minute are required; seconds and a fraction after '.' are optional.
bool scanTime(const QString& s, int& pos, TDateTime& out) {
    int h = 0, n = 0, sec = 0, ms = 0;
    skipBlanks(s, pos);
    if (!readNumber(s, pos, h, 2))
        return false;
    const QChar sep = FormatSettings().TimeSeparator;
    if (pos < s.size() && s[pos] == sep) {
        ++pos;
        if (!readNumber(s, pos, n, 2))
            return false;
        if (pos < s.size() && s[pos] == sep) {
            ++pos;
            if (!readNumber(s, pos, sec, 2))
                return false;
            if (pos < s.size() && s[pos] == QLatin1Char('.')) {
                ++pos;
                int start = pos;
                if (!readNumber(s, pos, ms, 3))
                    return false;
                // Scales the fraction by its digit count: ".5" is 500 ms, ".05" is 50 ms.
                for (int i = pos - start; i < 3; ++i)
                    ms *= 10;
            }
        }
    } else {
        // An hour with no separator after it is not a time.
        return false;
    }
    // Trailing blanks are consumed so callers that require pos at the end accept them.
    skipBlanks(s, pos);
    return TryEncodeTime(h, n, sec, ms, out);
}

[[noreturn]] void invalid(const QString& what, const QString& text) {
    throw EConvertError(QStringLiteral("'%1' is not a valid %2").arg(text, what));
}

} // namespace

// A single instance, created on first use.
TFormatSettings& FormatSettings() {
    static TFormatSettings settings;
    return settings;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
    // QDate::isValid covers month lengths and leap years; years outside 1..9999 are refused as
    // well.
    if (year < 1 || year > 9999 || !QDate::isValid(year, month, day))
        return false;
    out = static_cast<double>(kEpoch.daysTo(QDate(year, month, day)));
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out) {
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 ||
        msec > 999)
        return false;
    // Worked example: 12:00:00.000 is 43200000 / 86400000 = 0.5.
    out = (((hour * 60.0 + min) * 60.0 + sec) * 1000.0 + msec) / MSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime out;
    if (!TryEncodeDate(year, month, day, out))
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return out;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime out;
    if (!TryEncodeTime(hour, min, sec, msec, out))
        throw EConvertError(QStringLiteral("Invalid argument to time encode"));
    return out;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
    qint64 days, ms;
    splitDateTime(dt, days, ms);
    QDate d = kEpoch.addDays(days);
    year = d.year();
    month = d.month();
    day = d.day();
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
    qint64 days, ms;
    splitDateTime(dt, days, ms);
    // The split keeps ms below one day, so hour is at most 23.
    hour = static_cast<int>(ms / 3600000);
    min = static_cast<int>(ms / 60000 % 60);
    sec = static_cast<int>(ms / 1000 % 60);
    msec = static_cast<int>(ms % 1000);
}

void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec) {
    DecodeDate(dt, year, month, day);
    DecodeTime(dt, hour, min, sec, msec);
}

int DayOfWeek(TDateTime dt) {
    qint64 days, ms;
    splitDateTime(dt, days, ms);
    // Qt counts Monday 1 to Sunday 7; modulo 7 plus 1 maps Sunday to 1, Monday to 2 and Saturday
    // to 7.
    return kEpoch.addDays(days).dayOfWeek() % 7 + 1;
}

// The fields as they stand, in UTC: a date-time here is a wall-clock reading, and no rule of
// the machine's time zone may move or void it (a local time inside a daylight-saving gap
// does not exist and would be stored as NULL).
QDateTime ToQDateTime(TDateTime dt) {
    qint64 days, ms;
    splitDateTime(dt, days, ms);
    // The split's rounding keeps the milliseconds within a valid time of day.
    return QDateTime(kEpoch.addDays(days), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)),
                     Qt::UTC);
}

TDateTime FromQDateTime(const QDateTime& qdt) {
    // Takes the fields as they stand in qdt. A date before the epoch subtracts its time, the
    // inverse of splitDateTime: 1899-12-29 06:00 gives -1 - 0.25 = -1.25.
    double days = static_cast<double>(kEpoch.daysTo(qdt.date()));
    double frac = qdt.time().msecsSinceStartOfDay() / MSecsPerDay;
    return days >= 0 ? days + frac : days - frac;
}

void SetNowSource(std::function<QDateTime()> source) {
    // Passing an empty function restores the real clock.
    g_nowSource = std::move(source);
}

TDateTime Now() {
    return FromQDateTime(g_nowSource ? g_nowSource() : QDateTime::currentDateTime());
}

TDateTime Date() {
    // Truncation keeps the day for negative values too, because their time is subtracted.
    return std::trunc(Now());
}

QString FormatDateTime(const QString& format, TDateTime dt) {
    int y, mo, d, h, n, s, ms;
    DecodeDateTime(dt, y, mo, d, h, n, s, ms);
    QString out;
    // An m run right after an h run means minutes. Any other field clears this, but literals and
    // separators do not, so "hh:mm" prints minutes.
    bool lastWasHour = false;
    int i = 0;
    while (i < format.size()) {
        QChar c = format[i];
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            int end = format.indexOf(c, i + 1);
            // An unclosed quote copies the rest of the format literally.
            if (end < 0)
                end = format.size();
            out += format.mid(i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        if (!isAlphaToken(c)) {
            // '/' and ':' stand for the current separators.
            if (c == QLatin1Char('/'))
                out += FormatSettings().DateSeparator;
            else if (c == QLatin1Char(':'))
                out += FormatSettings().TimeSeparator;
            else
                out += c;
            ++i;
            continue;
        }
        const QChar l = c.toLower();
        int run = 1;
        // Run lengths ignore case; "yyy" counts as a four-digit year because any run longer than 2
        // takes that branch.
        while (i + run < format.size() && format[i + run].toLower() == l)
            ++run;
        i += run;
        switch (l.unicode()) {
        case 'y':
            // Short years keep the last two digits: 2024 gives "24".
            out += run <= 2 ? pad(y % 100, 2) : pad(y, 4);
            lastWasHour = false;
            break;
        case 'm':
            if (lastWasHour)
                out += run >= 2 ? pad(n, 2) : QString::number(n);
            else
                out += run >= 2 ? pad(mo, 2) : QString::number(mo);
            lastWasHour = false;
            break;
        case 'd':
            out += run >= 2 ? pad(d, 2) : QString::number(d);
            lastWasHour = false;
            break;
        case 'h':
            out += run >= 2 ? pad(h, 2) : QString::number(h);
            lastWasHour = true;
            break;
        case 'n':
            out += run >= 2 ? pad(n, 2) : QString::number(n);
            lastWasHour = false;
            break;
        case 's':
            out += run >= 2 ? pad(s, 2) : QString::number(s);
            lastWasHour = false;
            break;
        case 'z':
            // "z" and "zz" print unpadded; three or more letters pad to 3 digits.
            out += run >= 3 ? pad(ms, 3) : QString::number(ms);
            lastWasHour = false;
            break;
        }
    }
    return out;
}

QString DateToStr(TDateTime dt) {
    return FormatDateTime(FormatSettings().ShortDateFormat, dt);
}

QString TimeToStr(TDateTime dt) {
    return FormatDateTime(FormatSettings().LongTimeFormat, dt);
}

QString DateTimeToStr(TDateTime dt) {
    qint64 days, ms;
    splitDateTime(dt, days, ms);
    // A time of exactly midnight after rounding prints the date only.
    if (ms == 0)
        return DateToStr(dt);
    return DateToStr(dt) + QLatin1Char(' ') + TimeToStr(dt);
}

bool TryStrToDate(const QString& text, TDateTime& out) {
    int pos = 0;
    if (!scanDate(text, pos, out))
        return false;
    skipBlanks(text, pos);
    // Anything but blanks after the date is refused.
    return pos == text.size();
}

bool TryStrToDateTime(const QString& text, TDateTime& out) {
    int pos = 0;
    TDateTime date = 0, time = 0;
    if (!scanDate(text, pos, date)) {
        // A time alone is a valid date-time of day 0.
        pos = 0;
        if (!scanTime(text, pos, time) || pos != text.size())
            return false;
        out = time;
        return true;
    }
    skipBlanks(text, pos);
    // A date alone is accepted, with time 0.
    if (pos < text.size()) {
        if (!scanTime(text, pos, time) || pos != text.size())
            return false;
    }
    // Mirrors splitDateTime: a negative date subtracts its time.
    out = date >= 0 ? date + time : date - time;
    return true;
}

TDateTime StrToDate(const QString& text) {
    TDateTime out;
    if (!TryStrToDate(text, out))
        invalid(QStringLiteral("date"), text);
    return out;
}

TDateTime StrToTime(const QString& text) {
    int pos = 0;
    TDateTime out;
    if (!scanTime(text, pos, out) || pos != text.size())
        invalid(QStringLiteral("time"), text);
    return out;
}

TDateTime StrToDateTime(const QString& text) {
    TDateTime out;
    if (!TryStrToDateTime(text, out))
        invalid(QStringLiteral("date and time"), text);
    return out;
}

} // namespace platform
