/*
 * Tests the AES decryption code used for encrypted streams. The lookup tables and the key
 * expansion for 128, 192 and 192/256-bit keys are checked against the standard example values. The
 * decryption schedule and single-block decryption are then checked against the standard example
 * ciphertexts. A test-side encryptor, verified against the same vectors, produces ciphertext for
 * round trips and for the stream routines. The stream tests pin down how the byte count is read,
 * where the stream is left afterwards, and which error each short read, short write or misaligned
 * size raises, using LimitedDevice to simulate short devices.
 */
#include "foundation/elaes.h"
#include "platform/errors.h"
#include "support/aes_encrypt_for_tests.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <cstring>

using namespace foundation;
using testsupport::AesEncryptEcbForTests;

namespace {

// Records a test failure when the hex does not decode to exactly N bytes. It still returns a
// zero-padded or truncated array so the test can go on.
template <std::size_t N> std::array<uint8_t, N> FromHex(const char* hex) {
    const QByteArray bytes = QByteArray::fromHex(hex);
    EXPECT_EQ(bytes.size(), static_cast<qsizetype>(N)) << hex;
    std::array<uint8_t, N> out{};
    std::memcpy(out.data(), bytes.constData(), std::min<std::size_t>(N, bytes.size()));
    return out;
}

template <std::size_t N> QByteArray ToBytes(const std::array<uint8_t, N>& a) {
    return QByteArray(reinterpret_cast<const char*>(a.data()), N);
}

// Uses the same generator as the CRC test. Different seeds give independent repeatable byte
// strings, and each call depends only on n and seed.
QByteArray PseudoRandom(qsizetype n, uint32_t seed) {
    QByteArray out;
    for (qsizetype i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out.append(static_cast<char>(seed >> 24));
    }
    return out;
}

// A device that claims a size and lets at most writeLimit bytes be written.
class LimitedDevice : public QIODevice {
public:
    // Unbuffered mode makes pos() move exactly with each readData and writeData call, so the
    // reported position and short counts reach the code under test unchanged.
    LimitedDevice(QByteArray content, qint64 claimedSize, qint64 writeLimit)
        : content_(std::move(content)), claimedSize_(claimedSize), writeLimit_(writeLimit) {
        open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    }
    // The reported size can exceed the content, which makes a reader expect more bytes than
    // readData will deliver.
    qint64 size() const override { return claimedSize_; }
    QByteArray written;

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        // Once the position passes the content, the count is clamped to zero instead of going
        // negative. For example, content of 20 bytes at position 16 with a 16-byte request gives
        // 4.
        const qint64 n = std::max<qint64>(0, std::min<qint64>(maxSize, content_.size() - pos()));
        std::memcpy(data, content_.constData() + pos(), static_cast<std::size_t>(n));
        return n;
    }
    qint64 writeData(const char* data, qint64 maxSize) override {
        // Accepts bytes only up to writeLimit in total. With a limit of 20, a second 16-byte write
        // is accepted only as 4 bytes, which is a short write.
        const qint64 n = std::min<qint64>(maxSize, writeLimit_ - written.size());
        written.append(data, n);
        return n;
    }

private:
    QByteArray content_;
    qint64 claimedSize_;
    qint64 writeLimit_;
};

// The plaintext that all three standard example ciphertexts below decrypt to.
const char kFipsPlain[] = "00112233445566778899aabbccddeeff";

} // namespace

TEST(ElAes, TablesHoldTheStandardValues) {
    EXPECT_EQ(kAesSBox[0x00], 0x63u);
    EXPECT_EQ(kAesSBox[0x53], 0xEDu);
    EXPECT_EQ(kAesSBox[0xFF], 0x16u);
    EXPECT_EQ(kAesInvSBox[0x00], 0x52u);
    EXPECT_EQ(kAesInvSBox[0xED], 0x53u);
    // Checking every byte value proves the two S-box tables are exact inverses, not just correct
    // at the sampled points.
    for (unsigned x = 0; x < 256; ++x)
        ASSERT_EQ(kAesInvSBox[kAesSBox[x]], x);
    // 0E·52, 09·52, 0D·52, 0B·52 with 0E·s in the lowest byte.
    EXPECT_EQ(kAesInvRoundTable[0x00], 0x50A7F451u);
    EXPECT_EQ(kAesRcon[0], 0x01u);
    EXPECT_EQ(kAesRcon[9], 0x36u);
}

// Last words of the key expansion examples, packed with the first byte lowest.
TEST(ElAes, KeyExpansionMatchesStandardExamples) {
    AesExpandedKey128 k128;
    ExpandAesKey128(FromHex<16>("2b3f4c92420bce57e3989dce43c2c7c5"), k128);
    // Word 4 is the first word derived from the key, and word 43 is the last of the 44 words a
    // 128-bit schedule holds.
    EXPECT_EQ(k128[4], 0x17FEFAA0u);
    EXPECT_EQ(k128[43], 0xA60C63B6u);

    AesExpandedKey192 k192;
    ExpandAesKey192(FromHex<24>("8efce3ba4155384898a7bdf66435bfbf5e4c0cdc298278fc"), k192);
    // With a 192-bit key, six words come from the key, so word 6 is the first derived word and
    // word 51 is the last of 52.
    EXPECT_EQ(k192[6], 0xF7910CFEu);
    EXPECT_EQ(k192[51], 0x02220001u);

    AesExpandedKey256 k256;
    ExpandAesKey256(FromHex<32>("603e01f07fb708a8cd9928c3910cfcdb4f14896a908d0f7920f142acd9071d5f"),
                    k256);
    // With a 256-bit key, eight words come from the key, so word 8 is the first derived word and
    // word 59 is the last of 60.
    EXPECT_EQ(k256[8], 0x1154A39Bu);
    EXPECT_EQ(k256[59], 0x1E636C70u);
}

// Word 4 is replaced in both copies with a MixColumns output, so its expected value after the
// inverse transform is known: the column db 13 53 45 packed with its first byte lowest.
TEST(ElAes, InvMixRoundKeysTouchesOnlyInnerRoundKeys) {
    AesExpandedKey128 plain;
    ExpandAesKey128(FromHex<16>("009e604a6e419cd6a010ed980eea3d8a"), plain);
    AesExpandedKey128 mixed = plain;
    plain[4] = 0xBCA14D8Eu; // MixColumns of the column db 13 53 45
    mixed[4] = plain[4];
    InvMixRoundKeys128(mixed);
    EXPECT_EQ(mixed[4], 0x455313DBu);
    for (int i = 0; i < 4; ++i) {
        // The first and last round keys (words 0–3 and 40–43) must pass through unchanged. Only
        // the 36 inner words are transformed.
        EXPECT_EQ(mixed[i], plain[i]);
        EXPECT_EQ(mixed[40 + i], plain[40 + i]);
    }
    // Starts at 5 because word 4 was already checked against its exact value.
    for (int i = 5; i < 40; ++i)
        EXPECT_NE(mixed[i], plain[i]) << i;
}

TEST(ElAes, DecryptsStandardExampleVectors) {
    {
        AesExpandedKey128 key;
        // The decryption variant of the key expansion is needed here. DecryptAesBlock128 uses the
        // schedule it produces, and a plain expansion is not used with it.
        ExpandAesKeyForDecryption128(FromHex<16>("009e604a6e419cd6a010ed980eea3d8a"), key);
        AesBlock out;
        DecryptAesBlock128(FromHex<16>("69c4e0d86a7b0430d8cdb78070b4c55a"), key, out);
        EXPECT_EQ(ToBytes(out).toHex(), QByteArray(kFipsPlain));
    }
    {
        AesExpandedKey192 key;
        ExpandAesKeyForDecryption192(
            FromHex<24>("009e604a6e419cd6a010ed980eea3d8a1011121314151617"), key);
        AesBlock out;
        DecryptAesBlock192(FromHex<16>("dda97ca4864cdfe06eaf70a0ec0d7191"), key, out);
        EXPECT_EQ(ToBytes(out).toHex(), QByteArray(kFipsPlain));
    }
    {
        AesExpandedKey256 key;
        ExpandAesKeyForDecryption256(
            FromHex<32>("009e604a6e419cd6a010ed980eea3d8a101112131415161718191a1b1c1d1e1f"), key);
        AesBlock out;
        DecryptAesBlock256(FromHex<16>("8ea2b7ca516745bfeafc49904b496089"), key, out);
        EXPECT_EQ(ToBytes(out).toHex(), QByteArray(kFipsPlain));
    }
}

// Checks the test-only encryptor against the same three vectors, so the round trips below do not
// rest on an unchecked encryptor.
TEST(ElAes, TestEncryptorProducesStandardCipherTexts) {
    const QByteArray plain = QByteArray::fromHex(kFipsPlain);
    EXPECT_EQ(AesEncryptEcbForTests(QByteArray::fromHex("009e604a6e419cd6a010ed980eea3d8a"), plain)
                  .toHex(),
              QByteArray("69c4e0d86a7b0430d8cdb78070b4c55a"));
    EXPECT_EQ(AesEncryptEcbForTests(
                  QByteArray::fromHex("009e604a6e419cd6a010ed980eea3d8a1011121314151617"), plain)
                  .toHex(),
              QByteArray("dda97ca4864cdfe06eaf70a0ec0d7191"));
    EXPECT_EQ(
        AesEncryptEcbForTests(QByteArray::fromHex("009e604a6e419cd6a010ed980eea3d8a10111213141516"
                                                  "1718191a1b1c1d1e1f"),
                              plain)
            .toHex(),
        QByteArray("8ea2b7ca516745bfeafc49904b496089"));
}

// Many random keys and blocks through the stream routines of all three sizes.
TEST(ElAes, StreamDecryptionInvertsEncryptionForRandomKeys) {
    // 40 seeds times three key sizes gives 120 round trips, each over five blocks. A count of 0
    // makes each stream routine decrypt the whole source.
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const QByteArray plain = PseudoRandom(16 * 5, seed);
        for (int keySize : {16, 24, 32}) {
            const QByteArray key = PseudoRandom(keySize, seed * 7 + keySize);
            QByteArray cipher = AesEncryptEcbForTests(key, plain);
            QBuffer source(&cipher);
            source.open(QIODevice::ReadOnly);
            QByteArray result;
            QBuffer dest(&result);
            dest.open(QIODevice::WriteOnly);
            if (keySize == 16) {
                AesKey128 k;
                std::memcpy(k.data(), key.constData(), k.size());
                DecryptAesStreamEcb128(source, 0, k, dest);
            } else if (keySize == 24) {
                AesKey192 k;
                std::memcpy(k.data(), key.constData(), k.size());
                DecryptAesStreamEcb192(source, 0, k, dest);
            } else {
                AesKey256 k;
                std::memcpy(k.data(), key.constData(), k.size());
                DecryptAesStreamEcb256(source, 0, k, dest);
            }
            ASSERT_EQ(result, plain) << "seed " << seed << " key size " << keySize;
        }
    }
}

TEST(ElAes, StreamLoopCountRules) {
    const AesKey128 key = FromHex<16>("009e604a6e419cd6a010ed980eea3d8a");
    AesExpandedKey128 schedule;
    ExpandAesKeyForDecryption128(key, schedule);
    const QByteArray plain = PseudoRandom(48, 99);
    const QByteArray cipher = AesEncryptEcbForTests(ToBytes(key), plain);

    // Each case starts from a fresh copy of the 48-byte ciphertext. A count of 0 seeks back to
    // position 0 and decrypts to the end, wherever the stream stood. A non-zero count starts at
    // the current position and is cut to what remains, so 1000 from position 16 yields the last 32
    // bytes. At the end, nothing remains and nothing is written.
    struct {
        const char* name;
        qint64 startPos;
        uint32_t count;
        QByteArray expected;
        qint64 endPos;
    } cases[] = {
        {"count 0 from the start", 0, 0, plain, 48},
        {"count 0 rewinds to position 0", 21, 0, plain, 48},
        {"exact count", 16, 16, plain.mid(16, 16), 32},
        {"count beyond what remains", 16, 1000, plain.mid(16), 48},
        {"non-zero count at the end", 48, 32, QByteArray(), 48},
    };
    for (const auto& c : cases) {
        QByteArray data = cipher;
        QBuffer source(&data);
        source.open(QIODevice::ReadOnly);
        source.seek(c.startPos);
        QByteArray result;
        QBuffer dest(&result);
        dest.open(QIODevice::WriteOnly);
        DecryptAesStreamEcbExpanded128(source, c.count, schedule, dest);
        EXPECT_EQ(result, c.expected) << c.name;
        // The end position shows how far the routine read. For example, the exact-count case reads
        // one block from 16 and stops at 32.
        EXPECT_EQ(source.pos(), c.endPos) << c.name;
    }
}

TEST(ElAes, StreamLoopFailures) {
    const AesKey128 key{};
    AesExpandedKey128 schedule;
    ExpandAesKeyForDecryption128(key, schedule);
    const QByteArray cipher = AesEncryptEcbForTests(ToBytes(key), PseudoRandom(32, 5));
    const QByteArray firstPlain = PseudoRandom(32, 5).left(16);

    // Not whole blocks: fails before reading anything.
    for (auto [start, count] : {std::pair<qint64, uint32_t>{0, 20}, {3, 0}, {0, 100}, {0, 1}}) {
        // Three filler bytes make the source 35 bytes long, which is no multiple of 16. A count of
        // 0 therefore fails after rewinding, and a count of 100 fails after being cut to the 35
        // remaining bytes.
        QByteArray data = QByteArray(3, 'x') + cipher;
        QBuffer source(&data);
        source.open(QIODevice::ReadOnly);
        source.seek(start);
        QByteArray result;
        QBuffer dest(&result);
        dest.open(QIODevice::WriteOnly);
        try {
            DecryptAesStreamEcbExpanded128(source, count, schedule, dest);
            ADD_FAILURE() << "no error for count " << count;
        } catch (const platform::EAESError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid buffer size for decryption"));
        }
        // Only a count of 0 moves the stream, back to position 0. A rejected non-zero count leaves
        // the position where it was seeked.
        EXPECT_EQ(source.pos(), count == 0 ? 0 : start);
        EXPECT_TRUE(result.isEmpty());
    }

    // A source shorter than it claims: the first block stays written.
    {
        // The device reports 32 bytes but delivers 20. The first block is read and decrypted, and
        // the second read returns only 4 bytes, which raises the read error.
        LimitedDevice source(cipher.left(20), 32, 0);
        QByteArray result;
        QBuffer dest(&result);
        dest.open(QIODevice::WriteOnly);
        try {
            DecryptAesStreamEcbExpanded128(source, 0, schedule, dest);
            ADD_FAILURE() << "no read error";
        } catch (const platform::EStreamError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Stream read error"));
        }
        // Blocks are written as they are decrypted, so output from before the failure stays in the
        // destination.
        EXPECT_EQ(result, firstPlain);
    }
    // A destination that takes only 20 bytes.
    {
        QByteArray data = cipher;
        QBuffer source(&data);
        source.open(QIODevice::ReadOnly);
        // The second block's write is accepted only for 4 of its 16 bytes, which is reported as a
        // write error.
        LimitedDevice dest(QByteArray(), 0, 20);
        try {
            DecryptAesStreamEcbExpanded128(source, 0, schedule, dest);
            ADD_FAILURE() << "no write error";
        } catch (const platform::EStreamError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Stream write error"));
        }
        EXPECT_EQ(dest.written.left(16), firstPlain);
    }
    // The count is compared as a signed 32-bit value: a "negative" count is not cut and
    // runs into the end of the source.
    {
        QByteArray data = cipher;
        QBuffer source(&data);
        source.open(QIODevice::ReadOnly);
        QByteArray result;
        QBuffer dest(&result);
        dest.open(QIODevice::WriteOnly);
        // Read as signed, the count is -16, so it is not cut to the 32 remaining bytes. Both
        // blocks decrypt, then the next read finds no data and throws.
        EXPECT_THROW(DecryptAesStreamEcbExpanded128(source, 0xFFFFFFF0u, schedule, dest),
                     platform::EStreamError);
        EXPECT_EQ(result, PseudoRandom(32, 5));
    }
}
