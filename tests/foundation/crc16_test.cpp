/*
 * Tests the table-driven 16-bit CRC. They check it against a known check value and fixed table
 * entries, against a bitwise reference from the test support code, and show that the running value
 * passed by reference can be carried across split inputs.
 */
#include "foundation/crc16.h"
#include "support/packed_design_for_tests.h"

#include <QByteArray>

#include <gtest/gtest.h>

using foundation::Crc16Update;
using foundation::kCrc16Table;

namespace {

// Runs Crc16Update over the whole array, starting from start (zero unless a previous result is
// chained in). The size is narrowed to 16 bits, so inputs must stay under 65536 bytes, which every
// caller here does.
uint16_t Crc(const QByteArray& data, uint16_t start = 0) {
    uint16_t crc = start;
    Crc16Update(reinterpret_cast<const uint8_t*>(data.constData()),
                static_cast<uint16_t>(data.size()), crc);
    return crc;
}

} // namespace

// The nine-digit string is the conventional CRC check input. Indices 0, 1, 128 and 255 sample both
// ends and the middle of the 256-entry table.
TEST(Crc16, CheckValueAndTableEntries) {
    EXPECT_EQ(Crc("123456789"), 0xBB3D);
    EXPECT_EQ(kCrc16Table[0], 0x0000);
    EXPECT_EQ(kCrc16Table[1], 0xC0C1);
    EXPECT_EQ(kCrc16Table[128], 0xA001);
    EXPECT_EQ(kCrc16Table[255], 0x4040);
}

TEST(Crc16, ZeroLengthLeavesValueAndChainingMatchesOneShot) {
    uint16_t crc = 0x1234;
    // A zero length must not dereference the pointer, so nullptr is allowed and the value passed
    // in comes back unchanged.
    Crc16Update(nullptr, 0, crc);
    EXPECT_EQ(crc, 0x1234);

    const QByteArray data("the quick brown fox jumps over the lazy dog");
    // Seeding the second half with the first half's result must equal one pass over all 43 bytes.
    // This is what lets callers feed data in pieces.
    EXPECT_EQ(Crc(data.mid(17), Crc(data.left(17))), Crc(data));
}

TEST(Crc16, AgreesWithBitwiseComputation) {
    QByteArray data;
    uint32_t x = 1;
    // A fixed linear congruential step keeps only the top byte each time, so the 5000 bytes are
    // the same on every run.
    for (int i = 0; i < 5000; ++i) {
        x = x * 1664525u + 1013904223u;
        data.append(static_cast<char>(x >> 24));
    }
    // The lengths cover one byte, an odd small size, exactly one table span and the whole buffer
    // with and without its last byte.
    for (qsizetype n : {1, 2, 15, 256, 4999, 5000})
        EXPECT_EQ(Crc(data.left(n)), testsupport::Crc16ArcForTests(data.constData(), n)) << n;
}
