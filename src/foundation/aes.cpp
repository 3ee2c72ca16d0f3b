/*
 * Turns the stored hexadecimal text into bytes, skips the 8-byte header, builds a fixed-size AES
 * key from the key text and hands the remaining bytes to the ECB stream decryptor of the chosen
 * size. The plain bytes collect in an in-memory buffer. HexDigit and MakeKey serve only these
 * steps.
 */
#include "foundation/aes.h"

#include "foundation/elaes.h"

#include <QBuffer>

#include <algorithm>
#include <cstring>

namespace foundation {

namespace {

// Gives the value 0..15 of one hexadecimal digit, or -1 for any other character, which HexToStr
// turns into an error.
int HexDigit(QChar ch) {
    const char16_t c = ch.unicode();
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

// Copies at most N bytes of the key text and leaves the rest zero. For example, a 5-byte text for
// a 16-byte key gives those 5 bytes and then 11 zero bytes.
template <std::size_t N> std::array<uint8_t, N> MakeKey(const QByteArray& keyText) {
    std::array<uint8_t, N> key{};
    const auto n = std::min<std::size_t>(N, static_cast<std::size_t>(keyText.size()));
    if (n)
        std::memcpy(key.data(), keyText.constData(), n);
    return key;
}

} // namespace

QByteArray HexToStr(const QString& hex) {
    QByteArray out;
    out.reserve((hex.size() + 1) / 2);
    // Example: "4A5" gives 0x4A and then 0x05 from the lone final digit.
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        const qsizetype len = std::min<qsizetype>(2, hex.size() - i);
        int value = 0;
        for (qsizetype j = i; j < i + len; ++j) {
            const int d = HexDigit(hex.at(j));
            if (d < 0)
                throw platform::EConvertError(
                    QStringLiteral("'%1' is not a valid hexadecimal value").arg(hex.mid(i, len)));
            value = value * 16 + d;
        }
        out.append(static_cast<char>(value));
    }
    return out;
}

QByteArray AesDecryptHex(const QString& hex, const QByteArray& keyText, uint8_t keyKind) {
    QByteArray cipher = HexToStr(hex);
    QBuffer source(&cipher);
    source.open(QIODevice::ReadOnly);
    QByteArray plain;
    QBuffer dest(&plain);
    dest.open(QIODevice::WriteOnly);

    char header[8];
    if (source.read(header, sizeof header) < static_cast<qint64>(sizeof header))
        throw platform::EReadError(QStringLiteral("Stream read error"));

    // Everything past the header is cipher text. The count is what lies beyond position 8.
    const auto count = static_cast<uint32_t>(source.size() - source.pos());
    switch (keyKind) {
    case kAesKey128:
        DecryptAesStreamEcb128(source, count, MakeKey<16>(keyText), dest);
        break;
    case kAesKey192:
        DecryptAesStreamEcb192(source, count, MakeKey<24>(keyText), dest);
        break;
    case kAesKey256:
        DecryptAesStreamEcb256(source, count, MakeKey<32>(keyText), dest);
        break;
    default:
        break;
    }
    dest.close();
    return plain;
}

} // namespace foundation
