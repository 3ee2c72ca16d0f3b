/*
 * Tests recognising and unpacking packed designs. IsPackedDesign reads the first 15 bytes of a
 * stream and treats a design as plain only when "ReportMachine" sits at offset 2. UnpackDesign
 * takes a record of a byte, a 32-bit little-endian total at offsets 1 to 4, five free bytes, a
 * zlib payload and a two-byte CRC at total-2. It checks the CRC, then inflates into the output and
 * empties the output when the total or the CRC is wrong. The last test chains the two calls the
 * way a loader would.
 */
#include "foundation/encode.h"
#include "platform/errors.h"
#include "support/packed_design_for_tests.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <limits>

using foundation::EZDecompressionError;
using foundation::IsPackedDesign;
using foundation::TBytes;
using foundation::UnpackDesign;
using namespace testsupport;

namespace {

// Each body line differs in its top value, so designs of different repeat counts have different
// content and sizes.
QByteArray SampleDesign(int bodyRepeats = 20) {
    QByteArray body;
    for (int i = 0; i < bodyRepeats; ++i)
        body.append("band Title text=\"Daily slip\" left=10 top=" + QByteArray::number(i) + "\n");
    return BuildPlainDesignForTests(body);
}

TBytes Unpack(const QByteArray& record, int32_t total) {
    // The output starts non-empty, so an empty result proves UnpackDesign cleared it rather than
    // leaving it untouched.
    TBytes plain("left over");
    UnpackDesign(record, total, plain);
    return plain;
}

int32_t TotalOf(const QByteArray& record) {
    // Assembles bytes 1 to 4 lowest first. The top byte is widened to unsigned before the 24-bit
    // shift so a value of 0x80 or more does not overflow an int. For example, 64 00 00 00 gives
    // 100.
    return static_cast<int32_t>(static_cast<uint8_t>(record[1]) |
                                static_cast<uint8_t>(record[2]) << 8 |
                                static_cast<uint8_t>(record[3]) << 16 |
                                static_cast<uint32_t>(static_cast<uint8_t>(record[4])) << 24);
}

} // namespace

// The verdict depends only on the 13 bytes at offsets 2 to 14. Any mismatch, even in letter case
// or by one byte of offset, counts as packed, and so does all zeros.
TEST(IsPackedDesign, TellsPlainFromPacked) {
    struct {
        const char* name;
        QByteArray blob;
        bool packed;
    } cases[] = {
        {"plain design", SampleDesign(), false},
        {"packed record", BuildPackedRecordForTests(ZlibCompressForTests(SampleDesign())), true},
        {"signature exactly 15 bytes", QByteArray("\x0D\x00ReportMachine", 15), false},
        {"signature with trailing text", QByteArray("xxReportMachine and more"), false},
        {"case differs", QByteArray("xxreportMachine"), true},
        {"last letter differs", QByteArray("xxReportMachinf"), true},
        {"signature one byte late", QByteArray("xxxReportMachine"), true},
        {"zero bytes", QByteArray(15, '\0'), true},
    };
    for (const auto& c : cases) {
        QByteArray data = c.blob;
        QBuffer buffer(&data);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        // Starts from near the end, so the pos() of 15 afterwards shows that IsPackedDesign seeks
        // to the start and reads exactly 15 bytes.
        buffer.seek(data.size() - 1);
        EXPECT_EQ(IsPackedDesign(buffer), c.packed) << c.name;
        EXPECT_EQ(buffer.pos(), 15) << c.name;
    }
}

TEST(IsPackedDesign, ShortStreamsRaiseReadError) {
    for (int size : {0, 1, 2, 3, 14}) {
        // Sizes from 0 to 14 are all one short or more of the 15 bytes the check reads.
        QByteArray data = QByteArray("xxReportMachine").left(size);
        const QByteArray before = data;
        QBuffer buffer(&data);
        // The buffer is opened for writing too, so any padding written to the stream would show up
        // in data.
        ASSERT_TRUE(buffer.open(QIODevice::ReadWrite));
        try {
            IsPackedDesign(buffer);
            ADD_FAILURE() << "no error for " << size << " bytes";
        } catch (const platform::EReadError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Stream read error"));
        }
        EXPECT_EQ(data, before) << "the stream must not be padded";
    }
}

// Each case goes through a real zlib stream at the given level and is read back through the total
// taken from the built record, including an empty design and uncompressed stored blocks.
TEST(UnpackDesign, RoundTripsDesignsOfAnySize) {
    struct {
        const char* name;
        QByteArray design;
        int level;
    } cases[] = {
        {"empty design", QByteArray(), Z_BEST_COMPRESSION},
        {"small design", SampleDesign(1), Z_BEST_COMPRESSION},
        {"typical design", SampleDesign(), Z_DEFAULT_COMPRESSION},
        {"stored blocks", SampleDesign(), Z_NO_COMPRESSION},
        // Inflates to far more than the first output buffer.
        {"highly compressible, 3 MB", QByteArray(3 * 1024 * 1024, 'A'), Z_BEST_COMPRESSION},
    };
    for (const auto& c : cases) {
        const QByteArray record =
            BuildPackedRecordForTests(ZlibCompressForTests(c.design, c.level));
        EXPECT_EQ(Unpack(record, TotalOf(record)), c.design) << c.name;
    }
}

TEST(UnpackDesign, AnyChangedByteUnderTheCrcGivesEmptyResult) {
    const QByteArray design = SampleDesign(3);
    const QByteArray record = BuildPackedRecordForTests(ZlibCompressForTests(design));
    const int32_t total = TotalOf(record);
    ASSERT_EQ(Unpack(record, total), design);
    // Every byte from 0 to Total-3 is covered, the two stored CRC bytes are compared.
    for (int32_t i = 0; i < total; ++i) {
        // Flipping the lowest and the highest bit at each offset shows that every bit position is
        // checked, whether in the header, payload or CRC.
        for (char flip : {'\x01', '\x80'}) {
            QByteArray changed = record;
            changed[i] = static_cast<char>(changed[i] ^ flip);
            EXPECT_TRUE(Unpack(changed, total).isEmpty()) << "offset " << i;
        }
    }
}

TEST(UnpackDesign, FreeBytesAreOnlyCoveredByTheCrc) {
    const QByteArray design = SampleDesign(2);
    const QByteArray payload = ZlibCompressForTests(design);
    for (char byte0 : {'\0', '\x7F', '\xFF'}) {
        for (const QByteArray& free : {QByteArray(5, '\0'), QByteArray("abcde")}) {
            // The builder is given other values for byte 0 and the five free bytes. The result
            // stays the same, so UnpackDesign reads nothing from them apart from the CRC over
            // them.
            const QByteArray record = BuildPackedRecordForTests(payload, byte0, free);
            EXPECT_EQ(Unpack(record, TotalOf(record)), design);
        }
    }
}

TEST(UnpackDesign, BytesAfterTotalAreIgnored) {
    const QByteArray design = SampleDesign(4);
    const QByteArray record = BuildPackedRecordForTests(ZlibCompressForTests(design));
    // Tails from one byte to 70000 bytes show that only the first total bytes of the buffer are
    // read.
    for (const QByteArray& tail :
         {QByteArray(1, '\0'), QByteArray("garbage after the record"), QByteArray(70000, '\xEE')})
        EXPECT_EQ(Unpack(record + tail, TotalOf(record)), design);
}

// The CRC byte count is 16-bit: past 65,537 bytes only the remainder is covered.
TEST(UnpackDesign, CrcCoversTotalMinusTwoModulo65536Bytes) {
    // The covered count is (total - 2) taken modulo 65536. For example, 70000 - 2 = 69998, and
    // 69998 - 65536 = 4462. 65538 covers no byte at all, and 65539 covers one.
    struct {
        int32_t total;
        qsizetype coveredBytes;
    } cases[] = {
        {100, 98}, {65537, 65535}, {65538, 0}, {65539, 1}, {70000, 4462},
    };
    for (const auto& c : cases) {
        QByteArray design;
        // The header, the free bytes and the CRC take 12 bytes, so a payload of total - 12 bytes
        // makes the record exactly total bytes long.
        const QByteArray payload = ZlibStoredStreamOfSizeForTests(c.total - 12, &design);
        const QByteArray correct = BuildPackedRecordForTests(payload);
        ASSERT_EQ(correct.size(), c.total);
        const uint16_t formatCrc = Crc16ArcForTests(correct.constData(), c.coveredBytes);
        EXPECT_EQ(Unpack(correct, c.total), design) << c.total;

        QByteArray record = correct;
        SetStoredCrcForTests(record, c.total, formatCrc);
        EXPECT_EQ(Unpack(record, c.total), design) << c.total;

        // A CRC over all total - 2 bytes is rejected wherever it differs from the wrapped count.
        // For totals 100 and 65537 the two are equal, so that check is skipped.
        const uint16_t wholeCrc = Crc16ArcForTests(correct.constData(), c.total - 2);
        if (wholeCrc != formatCrc) {
            SetStoredCrcForTests(record, c.total, wholeCrc);
            EXPECT_TRUE(Unpack(record, c.total).isEmpty()) << c.total;
        }
    }
}

TEST(UnpackDesign, Total65538NeedsStoredCrcZero) {
    QByteArray design;
    QByteArray record = BuildPackedRecordForTests(ZlibStoredStreamOfSizeForTests(65526, &design));
    // Offsets 65536 and 65537 are the stored CRC. A zero-length CRC keeps its start value of 0, so
    // the builder stores zero there.
    EXPECT_EQ(static_cast<uint8_t>(record[65536]), 0);
    EXPECT_EQ(static_cast<uint8_t>(record[65537]), 0);
    EXPECT_EQ(Unpack(record, 65538), design);
    // No byte is covered, so a change anywhere before the CRC goes unnoticed by it.
    record[0] = '\x42';
    EXPECT_EQ(Unpack(record, 65538), design);
    // Any non-zero stored value then fails the comparison.
    SetStoredCrcForTests(record, 65538, 1);
    EXPECT_TRUE(Unpack(record, 65538).isEmpty());
}

TEST(UnpackDesign, Total70000IsCheckedOnlyOverItsFirst4462Bytes) {
    QByteArray design;
    const QByteArray record =
        BuildPackedRecordForTests(ZlibStoredStreamOfSizeForTests(69988, &design));
    QByteArray inside = record;
    // Offset 4461 is the last of the 4462 covered bytes, so the CRC catches this change and the
    // result is empty without inflating.
    inside[4461] = static_cast<char>(inside[4461] ^ 1);
    EXPECT_TRUE(Unpack(inside, 70000).isEmpty());
    // A change past the covered range reaches the inflater, whose checksum rejects it.
    QByteArray outside = record;
    outside[4462] = static_cast<char>(outside[4462] ^ 1);
    EXPECT_THROW(Unpack(outside, 70000), EZDecompressionError);
}

TEST(UnpackDesign, TotalOutsideTheRecordGivesEmptyResult) {
    const QByteArray record = BuildPackedRecordForTests(ZlibCompressForTests(SampleDesign()));
    const auto size = static_cast<int32_t>(record.size());
    // Totals below 12 cannot hold the header and CRC, and totals past the buffer would read beyond
    // it. Negative values and both 32-bit extremes are included.
    for (int32_t total : {std::numeric_limits<int32_t>::min(), -70000, -1, 0, 1, 2, 11, size + 1,
                          size + 65536, std::numeric_limits<int32_t>::max()})
        EXPECT_TRUE(Unpack(record, total).isEmpty()) << total;
    // A 12-byte total on an empty buffer is rejected the same way.
    EXPECT_TRUE(Unpack(QByteArray(), 12).isEmpty());
}

// These records pass the CRC check, so the failure comes from inflating, and the message text is
// the one zlib reports for each kind of damage.
TEST(UnpackDesign, PayloadThatDoesNotInflateRaisesZlibError) {
    const QByteArray good = ZlibCompressForTests(SampleDesign());
    struct {
        const char* name;
        QByteArray payload;
        const char* message;
    } cases[] = {
        {"not zlib", QByteArray("this is not a zlib stream"), "incorrect header check"},
        {"empty payload", QByteArray(), "buffer error"},
        {"truncated stream", good.left(good.size() - 5), "buffer error"},
        {"wrong checksum", good.left(good.size() - 1) + char(good.back() ^ 1),
         "incorrect data check"},
    };
    for (const auto& c : cases) {
        const QByteArray record = BuildPackedRecordForTests(c.payload);
        try {
            Unpack(record, TotalOf(record));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EZDecompressionError& e) {
            EXPECT_EQ(e.message(), QString::fromLatin1(c.message)) << c.name;
        }
    }
}

// The extra bytes sit inside the CRC-covered payload. Inflating stops at the end of the zlib
// stream, so they are never read.
TEST(UnpackDesign, DataAfterTheZlibStreamInsideThePayloadIsIgnored) {
    const QByteArray design = SampleDesign();
    const QByteArray record =
        BuildPackedRecordForTests(ZlibCompressForTests(design) + QByteArray("tail"));
    EXPECT_EQ(Unpack(record, TotalOf(record)), design);
}

// A plain design is kept as it was read. A packed one, here with trailing bytes past its total, is
// replaced by its unpacked text.
TEST(PackedDesign, DetectThenUnpackFromOneBlob) {
    const QByteArray design = SampleDesign();
    for (const QByteArray& blob :
         {design, BuildPackedRecordForTests(ZlibCompressForTests(design)) + QByteArray("tail")}) {
        QByteArray data = blob;
        QBuffer buffer(&data);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        TBytes result = blob;
        // IsPackedDesign leaves the buffer at offset 15, but UnpackDesign works on the whole blob,
        // so that position does not matter here.
        if (IsPackedDesign(buffer))
            UnpackDesign(blob, TotalOf(blob), result);
        EXPECT_EQ(result, design);
    }
}
