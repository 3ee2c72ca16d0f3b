#pragma once
// AES (FIPS-197) decryption for 128-, 192- and 256-bit keys: key expansion, the decryption
// key schedule of the equivalent inverse cipher, one-block decryption and ECB over streams.
// Decryption only, ECB only.
//
// Expanded keys hold round key r in words 4r..4r+3; each word packs four schedule bytes
// with the first byte in the lowest 8 bits. Blocks are 16 bytes, column c in bytes 4c..4c+3.

#include "platform/errors.h"

#include <QIODevice>

#include <array>
#include <cstdint>

namespace foundation {

using AesKey128 = std::array<uint8_t, 16>;
using AesKey192 = std::array<uint8_t, 24>;
using AesKey256 = std::array<uint8_t, 32>;
using AesBlock = std::array<uint8_t, 16>;
// The 192- and 256-bit expansions run whole steps of 6 or 8 words; the rounds use only
// the first 52 or 60 words.
using AesExpandedKey128 = std::array<uint32_t, 44>;
using AesExpandedKey192 = std::array<uint32_t, 54>;
using AesExpandedKey256 = std::array<uint32_t, 64>;

// Read-only tables: S-box and inverse S-box (value in the low byte), round constants, and
// the inverse round table: entry x packs 0E·s, 09·s, 0D·s, 0B·s (0E·s lowest) for s the
// inverse S-box value of x.
extern const std::array<uint32_t, 256> kAesSBox;
extern const std::array<uint32_t, 256> kAesInvSBox;
extern const std::array<uint32_t, 10> kAesRcon;
extern const std::array<uint32_t, 256> kAesInvRoundTable;

void ExpandAesKey128(const AesKey128& key, AesExpandedKey128& expanded);
void ExpandAesKey192(const AesKey192& key, AesExpandedKey192& expanded);
void ExpandAesKey256(const AesKey256& key, AesExpandedKey256& expanded);

// InvMixColumns, in place, on round keys 1..Nr-1.
void InvMixRoundKeys128(AesExpandedKey128& expanded);
void InvMixRoundKeys192(AesExpandedKey192& expanded);
void InvMixRoundKeys256(AesExpandedKey256& expanded);

void ExpandAesKeyForDecryption128(const AesKey128& key, AesExpandedKey128& expanded);
void ExpandAesKeyForDecryption192(const AesKey192& key, AesExpandedKey192& expanded);
void ExpandAesKeyForDecryption256(const AesKey256& key, AesExpandedKey256& expanded);

// The key schedule must come from ExpandAesKeyForDecryption of the same size.
void DecryptAesBlock128(const AesBlock& in, const AesExpandedKey128& key, AesBlock& out);
void DecryptAesBlock192(const AesBlock& in, const AesExpandedKey192& key, AesBlock& out);
void DecryptAesBlock256(const AesBlock& in, const AesExpandedKey256& key, AesBlock& out);

// ECB over streams. count 0 means the whole source from position 0; any other count is cut
// to what remains (compared as signed 32-bit). Throws platform::EAESError("Invalid buffer
// size for decryption") for a count that is not a multiple of 16, platform::EStreamError
// ("Stream read error" / "Stream write error") for a short read or write; blocks written
// before a failure stay in dest.
void DecryptAesStreamEcb128(QIODevice& source, uint32_t count, const AesKey128& key,
                            QIODevice& dest);
void DecryptAesStreamEcb192(QIODevice& source, uint32_t count, const AesKey192& key,
                            QIODevice& dest);
void DecryptAesStreamEcb256(QIODevice& source, uint32_t count, const AesKey256& key,
                            QIODevice& dest);
void DecryptAesStreamEcbExpanded128(QIODevice& source, uint32_t count, const AesExpandedKey128& key,
                                    QIODevice& dest);
void DecryptAesStreamEcbExpanded192(QIODevice& source, uint32_t count, const AesExpandedKey192& key,
                                    QIODevice& dest);
void DecryptAesStreamEcbExpanded256(QIODevice& source, uint32_t count, const AesExpandedKey256& key,
                                    QIODevice& dest);

} // namespace foundation
