/*
 * Checks TDateTime, a count of days from 1899-12-30 with the time of day as its fraction. The
 * tests cover encoding and decoding with range checks, the station's format patterns, and parsing
 * back what is written. They also cover DateTimeToStr under the process-wide FormatSettings and
 * the round trip through QDateTime.
 */
#include "platform/datetime.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(DateTime, EpochAndKnownDays) {
    EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
    // Day 0 is 1899-12-30, so 1900-01-01 is day 2, and noon is half a day.
    EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_DOUBLE_EQ(EncodeDate(2018, 7, 9), 43290.0);
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    EXPECT_THROW(EncodeDate(2018, 2, 29), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
}

TEST(DateTime, DecodeRoundsMillisecondsAcrossMidnight) {
    // A value a hair below the next day reads as that next day at 00:00.
    TDateTime dt = EncodeDate(2018, 7, 9) + 1.0 - 1e-12;
    int y, m, d, h, n, s, ms;
    // Decoding rounds to the nearest millisecond and carries that rounding into the date.
    DecodeDateTime(dt, y, m, d, h, n, s, ms);
    EXPECT_EQ(QString::asprintf("%d-%d-%d %d:%d:%d.%d", y, m, d, h, n, s, ms),
              QStringLiteral("2018-7-10 0:0:0.0"));
}

TEST(DateTime, FormatsOfTheStation) {
    TDateTime dt = EncodeDate(2018, 7, 9) + EncodeTime(8, 5, 7, 0);
    // In these patterns mm right after hh means minutes and otherwise month, and nn always means
    // minutes. Single letters drop the leading zero, quoted text is copied, and a slash is written
    // as a dash.
    struct {
        const char* format;
        const char* expected;
    } cases[] = {
        {"yyyy-MM-dd", "2018-07-09"},
        {"hh:mm", "08:05"},
        {"yyyy-mm-dd hh:mm:ss", "2018-07-09 08:05:07"},
        {"yyyy-MM-dd hh:mm", "2018-07-09 08:05"},
        {"yyyy-mm-dd hh:nn:ss", "2018-07-09 08:05:07"},
        {"yyyymm", "201807"},
        {"yyyy/m/d", "2018-7-9"},
        {"'at' h:n", "at 8:5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTime(QString::fromUtf8(c.format), dt), QString::fromUtf8(c.expected))
            << c.format;
}

TEST(DateTime, DateTimeToStrUsesTheProcessFormats) {
    // FormatSettings returns shared settings, so they are saved and put back. With LongTimeFormat
    // hh:mm the seconds are dropped, and a value with no time part prints the date alone.
    TFormatSettings saved = FormatSettings();
    FormatSettings().LongTimeFormat = QStringLiteral("hh:mm");
    TDateTime dt = EncodeDate(2018, 7, 9) + EncodeTime(8, 5, 59, 0);
    EXPECT_EQ(DateTimeToStr(dt), QStringLiteral("2018-07-09 08:05"));
    EXPECT_EQ(DateTimeToStr(EncodeDate(2018, 7, 9)), QStringLiteral("2018-07-09"));
    FormatSettings() = saved;
}

TEST(DateTime, ParsesWhatItWrites) {
    EXPECT_DOUBLE_EQ(StrToDate(QStringLiteral("2018-07-09")), EncodeDate(2018, 7, 9));
    EXPECT_DOUBLE_EQ(StrToDate(QStringLiteral("2018-7-9")), EncodeDate(2018, 7, 9));
    EXPECT_DOUBLE_EQ(StrToDateTime(QStringLiteral("2018-07-09 23:59")),
                     EncodeDate(2018, 7, 9) + EncodeTime(23, 59, 0, 0));
    EXPECT_DOUBLE_EQ(StrToDateTime(QStringLiteral("2018-07-09 08:05:07")),
                     EncodeDate(2018, 7, 9) + EncodeTime(8, 5, 7, 0));
    // left(0) of the first literal is empty, so the text parsed is just 07:30.
    EXPECT_DOUBLE_EQ(StrToTime(QStringLiteral("25:00").left(0) + QStringLiteral("07:30")),
                     EncodeTime(7, 30, 0, 0));
    // Parsing wants dashes, so the slash form is refused even though a slash pattern writes
    // dashes. StrToDate also refuses a time part.
    for (const char* bad : {"", "2018/07/09", "2018-13-01", "abc", "2018-07-09 25:00", "2018-07"})
        EXPECT_THROW(StrToDateTime(QString::fromUtf8(bad)), EConvertError) << bad;
    EXPECT_THROW(StrToDate(QStringLiteral("2018-07-09 08:00")), EConvertError);
}

TEST(DateTime, QDateTimeRoundTrip) {
    QDateTime q(QDate(2026, 12, 12), QTime(18, 30, 15, 250));
    EXPECT_EQ(ToQDateTime(FromQDateTime(q)), q);
    EXPECT_EQ(DayOfWeek(EncodeDate(2018, 7, 9)), 2); // a Monday
}
