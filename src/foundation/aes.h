#pragma once
// The stored database password: hexadecimal text of an 8-byte header (ignored) followed by
// AES-ECB cipher text. The key is built from a short key text, zero-padded or cut to the
// key size. Decryption only; nothing in the station encrypts.

#include "platform/errors.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace foundation {

// Key kinds of AesDecryptHex.
enum : uint8_t { kAesKey128 = 0, kAesKey192 = 1, kAesKey256 = 2 };

// Two hexadecimal digits per byte, high nibble first, either case; a final odd digit makes
// a byte of its own. Throws platform::EConvertError on any other character.
QByteArray HexToStr(const QString& hex);

// Returns every decrypted byte, filler included (the caller trims). Throws
// platform::EConvertError for bad hex, platform::EReadError("Stream read error") for fewer
// than 8 bytes, platform::EAESError("Invalid buffer size for decryption") when the cipher
// text is not whole blocks. A key kind other than 0..2 decrypts nothing.
QByteArray AesDecryptHex(const QString& hex, const QByteArray& keyText, uint8_t keyKind);

} // namespace foundation
