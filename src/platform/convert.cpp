/*
 * Parses 32-bit whole numbers in decimal or hexadecimal. The three public functions share parse
 * and differ only in what they do on failure.
 */
#include "platform/convert.h"

#include "platform/errors.h"

namespace platform {

namespace {

int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Only spaces count as leading blanks, and nothing may follow the digits: " 12" parses, "12 " does
// not. The sign comes before the prefix, so "-$10" gives -16.
bool parse(const QString& text, int32_t& value) {
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    if (i >= n)
        return false; // no digits at all: "", "-", "$", "0x"
    // Accumulated in 64 bits; any value beyond 32 bits is rejected as soon as it appears.
    uint64_t magnitude = 0;
    // Decimal allows 2147483648 only after a minus, and the negation below turns it into
    // INT32_MIN, as 0 - 0x80000000 wraps to 0x80000000. Hexadecimal allows any 32-bit pattern, so
    // "$FFFFFFFF" gives 0xFFFFFFFF, read as -1.
    const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int d = hex ? hexDigit(c) : ((c >= u'0' && c <= u'9') ? c - u'0' : -1);
        if (d < 0)
            return false;
        magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        // Because this check runs after every digit, the magnitude is at most 0xFFFFFFFF before
        // the next multiply, so 64 bits never overflow.
        if (magnitude > limit)
            return false;
    }
    uint32_t bits = static_cast<uint32_t>(magnitude);
    if (negative)
        bits = 0u - bits;
    value = static_cast<int32_t>(bits);
    return true;
}

} // namespace

bool TryStrToInt(const QString& text, int32_t& value) {
    // value is left untouched when parsing fails.
    int32_t parsed = 0;
    if (!parse(text, parsed))
        return false;
    value = parsed;
    return true;
}

int32_t StrToInt(const QString& text) {
    int32_t value = 0;
    if (!parse(text, value))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

int32_t StrToIntDef(const QString& text, int32_t def) {
    int32_t value = 0;
    return parse(text, value) ? value : def;
}

} // namespace platform
