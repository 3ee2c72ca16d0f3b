#pragma once
// Whole-number conversions of the platform. Strict conversion raises EConvertError; the
// lenient ones give a default instead. Accepted: optional leading blanks, an optional
// sign, then decimal digits or hexadecimal digits after "$", "0x" or "x" (either case).
// Decimal must fit 32 bits; hexadecimal may give the full bit pattern ($FFFFFFFF = -1).

#include <QString>

#include <cstdint>

namespace platform {

int32_t StrToInt(const QString& text);
int32_t StrToIntDef(const QString& text, int32_t def);
bool TryStrToInt(const QString& text, int32_t& value);

// Narrow fields of the platform keep the low bits of a 32-bit value: a copy count read
// as 65538 becomes 2. Named so that the truncation is visible where it happens.
constexpr int16_t LowInt16(int32_t value) {
    return static_cast<int16_t>(value);
}
constexpr uint16_t LowUInt16(int32_t value) {
    return static_cast<uint16_t>(value);
}
constexpr uint8_t LowUInt8(int32_t value) {
    return static_cast<uint8_t>(value);
}

} // namespace platform
