/*
 * Advances a running CRC-16 over a byte range with one table lookup per byte, feeding the low bits
 * first.
 */
#include "foundation/crc16.h"

namespace foundation {

void Crc16Update(const uint8_t* data, uint16_t len, uint16_t& crc) {
    uint16_t c = crc;
    for (uint16_t i = 0; i < len; ++i)
        c = static_cast<uint16_t>(kCrc16Table[(c ^ data[i]) & 0xFFu] ^ (c >> 8));
    crc = c;
}

} // namespace foundation
