#pragma once
// CRC-16/ARC (reflected polynomial 0xA001, start 0, no final XOR), table driven.

#include <array>
#include <cstdint>

namespace foundation {

namespace detail {
constexpr std::array<uint16_t, 256> MakeCrc16Table() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t reg = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            const bool out = (reg & 1u) != 0;
            reg = static_cast<uint16_t>(reg >> 1);
            if (out)
                reg ^= 0xA001u;
        }
        table[i] = reg;
    }
    return table;
}
} // namespace detail

inline constexpr std::array<uint16_t, 256> kCrc16Table = detail::MakeCrc16Table();

// Folds len bytes of data into crc; the caller supplies the start value.
void Crc16Update(const uint8_t* data, uint16_t len, uint16_t& crc);

} // namespace foundation
