/*
 * Tables of texts that StrToInt, TryStrToInt and StrToIntDef must all accept with the same value
 * or all refuse, plus the truncating conversions to narrower integers. Leading spaces, a sign,
 * decimal digits, and hexadecimal after 0x, 0X, $, x or X are accepted. Hexadecimal is read as a
 * 32-bit pattern, so values past the signed maximum turn negative.
 */
#include "platform/convert.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct Good {
    const char* text;
    int32_t value;
};

const Good kGood[] = {
    {"0", 0},
    {"42", 42},
    {"  42", 42},
    {"+7", 7},
    {"-7", -7},
    {"007", 7},
    {"2147483647", std::numeric_limits<int32_t>::max()},
    {"-2147483648", std::numeric_limits<int32_t>::min()},
    {"0x2", 2},
    {"0X2", 2},
    {"$2", 2},
    {"x2", 2},
    {"X2", 2},
    {"$ff", 255},
    {"0xAbC", 0xABC},
    {"-$10", -16},
    {"$7FFFFFFF", std::numeric_limits<int32_t>::max()},
    // Hexadecimal gives the bit pattern.
    {"$FFFFFFFF", -1},
    {"0x80000000", std::numeric_limits<int32_t>::min()},
    {"$000000001", 1},
    {"65538", 65538},
};

// Refused: trailing spaces, a tab, full-width digits, a sign with nothing or a space after it,
// decimal values outside the 32-bit signed range, and hexadecimal needing more than 32 bits.
const char* const kBad[] = {
    "",           " ",    "abc", "12a",  "0x",  "$",          "x",           "-",
    "+",          "- 1",  "1 2", "12 ",  "1.5", "2147483648", "-2147483649", "4294967296",
    "$100000000", "0x1G", "\t1", "１２", "--1",
};

} // namespace

TEST(StrToInt, AcceptsDecimalAndHexForms) {
    for (const Good& c : kGood) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(platform::StrToInt(text), c.value);
        // The target starts at 12345, so a success that wrote nothing would be caught.
        int32_t v = 12345;
        EXPECT_TRUE(platform::TryStrToInt(text, v));
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(platform::StrToIntDef(text, 99), c.value);
    }
}

TEST(StrToInt, RejectsEverythingElse) {
    for (const char* c : kBad) {
        SCOPED_TRACE(c);
        const QString text = QString::fromUtf8(c);
        int32_t v = 12345;
        EXPECT_FALSE(platform::TryStrToInt(text, v));
        EXPECT_EQ(v, 12345) << "a failed conversion must leave the target alone";
        EXPECT_EQ(platform::StrToIntDef(text, 99), 99);
        EXPECT_THROW(platform::StrToInt(text), platform::EConvertError);
    }
}

TEST(StrToInt, ErrorNamesTheText) {
    try {
        platform::StrToInt(QStringLiteral("abc"));
        FAIL() << "no error";
    } catch (const platform::EConvertError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("'abc' is not a valid integer value"));
    }
}

TEST(StrToInt, NarrowFieldsKeepTheLowBits) {
    // 65538 is 0x10002, whose low 16 bits are 2. 0x18000 keeps 0x8000, which reads as -32768.
    EXPECT_EQ(platform::LowInt16(platform::StrToInt(QStringLiteral("65538"))), 2);
    EXPECT_EQ(platform::LowInt16(0x18000), static_cast<int16_t>(-32768));
    EXPECT_EQ(platform::LowInt16(-1), -1);
    EXPECT_EQ(platform::LowUInt16(-1), 0xFFFF);
    EXPECT_EQ(platform::LowUInt8(256), 0);
    EXPECT_EQ(platform::LowUInt8(257), 1);
    static_assert(platform::LowInt16(65538) == 2);
}
