/*
 * Tests foundation::HexToStr and AesDecryptHex. Stored values come from the test helper
 * MakeStoredPasswordForTests: hex text of an 8-byte header followed by whole 16-byte blocks.
 * AesDecryptHex decodes the hex, reads and skips the header, then decrypts the rest with a key
 * whose size follows the kind argument, and leaves any filler for the caller. ExpectError runs a
 * call and checks the exception type and, when a message is given, the message too.
 */
#include "foundation/aes.h"
#include "foundation/aes_key_default.h"
#include "platform/errors.h"
#include "support/aes_encrypt_for_tests.h"

#include <gtest/gtest.h>

#include <functional>

using foundation::AesDecryptHex;
using foundation::HexToStr;
using testsupport::MakeStoredPasswordForTests;

namespace {

// The same key text is used on both sides of each round trip.
const QByteArray kKey(foundation::kDefaultAesKeyText);

// An empty message skips the message check. A std::exception of another type counts as a failure,
// and what labels the failure.
template <class E>
void ExpectError(const std::function<void()>& call, const QString& message, const char* what) {
    try {
        call();
        ADD_FAILURE() << what << ": no error";
    } catch (const E& e) {
        if (!message.isEmpty()) {
            EXPECT_EQ(e.message(), message) << what;
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": wrong error " << e.what();
    }
}

} // namespace

// Digits may be of either case. An odd last digit becomes a byte of its own, so ABC gives 0xAB
// 0x0C.
TEST(HexToStr, DecodesPairsAndAnOddLastDigit) {
    struct {
        QString hex;
        QByteArray bytes;
    } cases[] = {
        {QString(), QByteArray()},
        {QStringLiteral("4a"), QByteArray("\x4A")},
        {QStringLiteral("4A"), QByteArray("\x4A")},
        {QStringLiteral("fF"), QByteArray("\xFF")},
        {QStringLiteral("ABC"), QByteArray("\xAB\x0C")},
        {QStringLiteral("7"), QByteArray("\x07")},
        {QStringLiteral("00"), QByteArray(1, '\0')},
        {QStringLiteral("0123456789abcdefABCDEF"),
         QByteArray("\x01\x23\x45\x67\x89\xAB\xCD\xEF\xAB\xCD\xEF")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexToStr(c.hex), c.bytes) << c.hex.toStdString();
}

// Blanks, signs, prefixes, a newline, a Latin-1 letter and fullwidth digits all raise
// EConvertError; the message is not checked.
TEST(HexToStr, RejectsAnythingButHexDigits) {
    for (const QString& hex : {QStringLiteral("4G"), QStringLiteral("004G"), QStringLiteral("12 3"),
                               QStringLiteral(" 1"), QStringLiteral("1 "), QStringLiteral("+1"),
                               QStringLiteral("-1"), QStringLiteral("$1"), QStringLiteral("x1"),
                               QStringLiteral("0x10"), QStringLiteral("g"), QStringLiteral("1\n"),
                               QString::fromLatin1("\xE9"
                                                   "1"),
                               QStringLiteral("１２")})
        ExpectError<platform::EConvertError>([&] { HexToStr(hex); }, QString(),
                                             hex.toStdString().c_str());
}

// 48 hex digits are 24 bytes: the 8-byte header and one 16-byte block. Up to 14 digits give fewer
// than 8 bytes, so reading the header fails. 15, 16, 17, 20 and 46 digits leave 0, 0, 1, 2 and 15
// bytes after the header, which is not a whole block. 47 digits give 24 bytes again because the
// odd digit forms a byte, so one block is decrypted.
TEST(AesDecryptHex, LengthOfTheStoredText) {
    const QString value = MakeStoredPasswordForTests("secret", kKey);
    ASSERT_EQ(value.size(), 48);
    for (int n = 0; n <= 14; ++n)
        ExpectError<platform::EReadError>([&] { AesDecryptHex(value.left(n), kKey, 0); },
                                          QStringLiteral("Stream read error"),
                                          QByteArray::number(n).constData());
    for (int n : {15, 16, 17, 20, 46})
        ExpectError<platform::EAESError>([&] { AesDecryptHex(value.left(n), kKey, 0); },
                                         QStringLiteral("Invalid buffer size for decryption"),
                                         QByteArray::number(n).constData());
    EXPECT_EQ(AesDecryptHex(value, kKey, 0).size(), 16);
    EXPECT_EQ(AesDecryptHex(value.left(47), kKey, 0).size(), 16);
}

// Decryption returns every byte of the blocks, filler included, and reads hex of either case.
TEST(AesDecryptHex, KeepsFillerForTheCallerToTrim) {
    struct {
        const char* name;
        QByteArray plain;
    } cases[] = {
        {"five characters, zero filler", QByteArray("abcde") + QByteArray(11, '\0')},
        {"five characters, blank and control filler",
         QByteArray("abcde\x20\x01\x1F   \t\n\r\x20\x20")},
        {"password and login", QByteArray("Pa55word\rstation01") + QByteArray(14, '\0')},
        {"three blocks",
         QByteArray("a-much-longer-password-than-one-block\rloginname") + QByteArray(1, '\0')},
    };
    for (const auto& c : cases) {
        // The helper is given whole blocks here, so the round trip must return exactly plain.
        ASSERT_EQ(c.plain.size() % 16, 0) << c.name;
        const QString value = MakeStoredPasswordForTests(c.plain, kKey);
        EXPECT_EQ(AesDecryptHex(value, kKey, 0), c.plain) << c.name;
        EXPECT_EQ(AesDecryptHex(value.toLower(), kKey, 0), c.plain) << c.name;
        EXPECT_EQ(AesDecryptHex(value.toUpper(), kKey, 0), c.plain) << c.name;
    }
}

// The seven bytes come back with 9 zeros filling the block, whatever the header holds.
TEST(AesDecryptHex, HeaderBytesAreIgnored) {
    const QByteArray plain("hunter2");
    const QByteArray expected = plain + QByteArray(9, '\0');
    for (const QByteArray& header : {QByteArray(8, '\0'), QByteArray(8, '\xFF'),
                                     QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08")})
        EXPECT_EQ(AesDecryptHex(MakeStoredPasswordForTests(plain, kKey, 0, header), kKey, 0),
                  expected);
}

// Kinds 0, 1 and 2 use 16-, 24- and 32-byte keys. Shorter key text is zero-padded and longer text
// is cut, so each encrypt and decrypt key pair below acts alike.
TEST(AesDecryptHex, KeyTextIsCutOrZeroPaddedToTheKeySize) {
    const QByteArray plain = QByteArray("pw") + QByteArray(14, '\0');
    struct {
        const char* name;
        int kind;
        QByteArray encryptKey;
        QByteArray decryptKey;
    } same[] = {
        {"short key padded with zeros", 0, kKey, kKey + QByteArray(10, '\0')},
        {"zeros given explicitly", 0, kKey + QByteArray(10, '\0'), kKey},
        {"first 16 characters count", 0, "0123456789abcdefXYZ", "0123456789abcdef-other"},
        {"empty key is all zeros", 0, QByteArray(), QByteArray(16, '\0')},
        {"AES-192 short key", 1, kKey, kKey + QByteArray(18, '\0')},
        {"AES-192 first 24 characters", 1, "0123456789abcdefghijklmnX",
         "0123456789abcdefghijklmnY"},
        {"AES-256 short key", 2, kKey, kKey},
        {"AES-256 first 32 characters", 2, QByteArray(32, 'k') + "1", QByteArray(32, 'k') + "2"},
    };
    for (const auto& c : same)
        EXPECT_EQ(AesDecryptHex(MakeStoredPasswordForTests(plain, c.encryptKey, c.kind),
                                c.decryptKey, static_cast<uint8_t>(c.kind)),
                  plain)
            << c.name;

    // A wrong key or a wrong key kind is no error, just meaningless bytes.
    const QString value = MakeStoredPasswordForTests(plain, kKey, 0);
    for (auto [key, kind] : {std::pair<QByteArray, uint8_t>{"F3D0C8", 0},
                             {"f3d0c7", 0},
                             {"0123456789abcdef", 0},
                             {kKey, 1},
                             {kKey, 2}}) {
        const QByteArray result = AesDecryptHex(value, key, kind);
        // Each key still yields one 16-byte block.
        EXPECT_EQ(result.size(), 16);
        EXPECT_NE(result, plain);
    }
}

// Kinds 3, 4 and 255 decrypt nothing, but the header is still read first, so 14 digits still fail.
TEST(AesDecryptHex, UnknownKeyKindGivesEmptyResultAfterReadingTheHeader) {
    const QString value = MakeStoredPasswordForTests("secret", kKey);
    for (int kind : {3, 4, 255}) {
        EXPECT_TRUE(AesDecryptHex(value, kKey, static_cast<uint8_t>(kind)).isEmpty());
        // Not whole blocks, but nothing is decrypted, so no error either.
        EXPECT_TRUE(AesDecryptHex(value.left(20), kKey, static_cast<uint8_t>(kind)).isEmpty());
        ExpectError<platform::EReadError>(
            [&] { AesDecryptHex(value.left(14), kKey, static_cast<uint8_t>(kind)); },
            QStringLiteral("Stream read error"), "kind with short text");
    }
}

TEST(AesDecryptHex, BadHexPropagatesConversionError) {
    QString value = MakeStoredPasswordForTests("secret", kKey);
    // Position 30 lies past the header, yet the bad digit fails the hex decoding before any
    // decryption.
    value[30] = QLatin1Char('z');
    ExpectError<platform::EConvertError>([&] { AesDecryptHex(value, kKey, 0); }, QString(),
                                         "bad hex");
    // With kind 3 the bad hex still raises, so the hex is decoded before the kind is looked at.
    ExpectError<platform::EConvertError>([&] { AesDecryptHex(QStringLiteral("zz"), kKey, 3); },
                                         QString(), "bad hex, unknown kind");
}
