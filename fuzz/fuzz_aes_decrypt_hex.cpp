// Arbitrary stored-password texts, key texts and key kinds through AesDecryptHex.
//
// Input layout: byte 0 key kind, byte 1 key text length (mod 40), the key text, then the
// stored text (UTF-8 when byte 1 is odd, Latin-1 otherwise, so that non-ASCII characters
// of both kinds reach the hex decoder). Every successful result is re-encrypted with the
// independent test encryptor and must give back the cipher text.

#include "foundation/aes.h"
#include "platform/errors.h"
#include "support/aes_encrypt_for_tests.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t keyKind = data[0];
    const size_t keyLen = std::min<size_t>(data[1] % 40, size - 2);
    const QByteArray keyText(reinterpret_cast<const char*>(data + 2),
                             static_cast<qsizetype>(keyLen));
    const char* textStart = reinterpret_cast<const char*>(data + 2 + keyLen);
    const auto textLen = static_cast<qsizetype>(size - 2 - keyLen);
    const QString text = (data[1] & 1) ? QString::fromUtf8(textStart, textLen)
                                       : QString::fromLatin1(textStart, textLen);

    QByteArray plain;
    try {
        plain = foundation::AesDecryptHex(text, keyText, keyKind);
    } catch (const platform::Exception&) {
        return 0;
    }

    const QByteArray bytes = foundation::HexToStr(text);
    if (keyKind > 2) {
        if (!plain.isEmpty())
            std::abort();
        return 0;
    }
    const QByteArray cipher = bytes.mid(8);
    if (plain.size() != cipher.size() || plain.size() % 16 != 0 || plain.isEmpty())
        std::abort();
    const int keySize = 16 + 8 * keyKind;
    QByteArray key = keyText.left(keySize);
    key.append(QByteArray(keySize - key.size(), '\0'));
    if (testsupport::AesEncryptEcbForTests(key, plain) != cipher)
        std::abort();
    return 0;
}
