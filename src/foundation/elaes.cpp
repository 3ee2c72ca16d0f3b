/*
 * Derives the S-box, inverse S-box and inverse round table from GF(2^8) arithmetic and expands
 * keys into the FIPS-197 word schedule. For the equivalent inverse cipher, the schedule is then
 * converted by applying InvMixColumns to the inner round keys, and blocks are decrypted with table
 * lookups. Block decryption needs a schedule from ExpandAesKeyForDecryption, which expands and
 * then converts. The DecryptAesStreamEcb functions do both steps and then run StreamLoop, which
 * reads, decrypts and writes one 16-byte block at a time. The only shared state is the four
 * read-only tables.
 */
#include "foundation/elaes.h"

#include <algorithm>
#include <bit>

namespace foundation {

namespace {

// Tables are derived from GF(2^8) arithmetic at compile time rather than typed in.
constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
    // Multiplies by shift and add modulo x^8+x^4+x^3+x+1. Each set bit of b adds the current a,
    // and a is doubled, with 0x1B folded in when its top bit drops out. Example: GfMul(0x80,
    // 0x02): the first bit of b is 0, a doubles to 0x1B, and the second bit adds it, giving 0x1B.
    uint8_t product = 0;
    while (b) {
        if (b & 1u)
            product ^= a;
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80u) ? 0x1Bu : 0u));
        b >>= 1;
    }
    return product;
}

constexpr uint8_t GfInverse(uint8_t a) {
    // a^254 is the multiplicative inverse; 0 maps to 0.
    uint8_t result = 1;
    uint8_t base = a;
    for (int e = 254; e; e >>= 1) {
        if (e & 1)
            result = GfMul(result, base);
        base = GfMul(base, base);
    }
    return a ? result : 0;
}

constexpr uint8_t Rotl8(uint8_t x, int n) {
    // Called only with n from 1 to 4.
    return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

constexpr std::array<uint32_t, 256> MakeSBox() {
    std::array<uint32_t, 256> box{};
    for (unsigned x = 0; x < 256; ++x) {
        // Affine step: the inverse XORed with its rotations by 1 to 4 and with 0x63. Example: x =
        // 1 has inverse 1, and 0x01^0x02^0x04^0x08^0x10^0x63 gives 0x7C.
        const uint8_t b = GfInverse(static_cast<uint8_t>(x));
        box[x] =
            static_cast<uint8_t>(b ^ Rotl8(b, 1) ^ Rotl8(b, 2) ^ Rotl8(b, 3) ^ Rotl8(b, 4) ^ 0x63u);
    }
    return box;
}

constexpr std::array<uint32_t, 256> MakeInvSBox() {
    const std::array<uint32_t, 256> box = MakeSBox();
    std::array<uint32_t, 256> inv{};
    // The S-box is a permutation, so each inverse entry is written exactly once. Examples:
    // inv[0x63] = 0 and inv[0x7C] = 1.
    for (unsigned x = 0; x < 256; ++x)
        inv[box[x]] = x;
    return inv;
}

constexpr std::array<uint32_t, 256> MakeInvRoundTable() {
    const std::array<uint32_t, 256> inv = MakeInvSBox();
    std::array<uint32_t, 256> table{};
    for (unsigned x = 0; x < 256; ++x) {
        const auto s = static_cast<uint8_t>(inv[x]);
        // The bytes form InvMixColumns column 0 (0E, 09, 0D, 0B). Rotating the entry left by 8, 16
        // or 24 gives columns 1 to 3, which is how InvRound reuses a single table.
        table[x] = uint32_t{GfMul(s, 0x0E)} | uint32_t{GfMul(s, 0x09)} << 8 |
                   uint32_t{GfMul(s, 0x0D)} << 16 | uint32_t{GfMul(s, 0x0B)} << 24;
    }
    return table;
}

} // namespace

const std::array<uint32_t, 256> kAesSBox = MakeSBox();
const std::array<uint32_t, 256> kAesInvSBox = MakeInvSBox();
// Successive powers of 2 in GF(2^8), where 0x80 doubles to 0x1B. ExpandKey reaches index 9 at most
// (128-bit key, word 40).
const std::array<uint32_t, 10> kAesRcon = {0x01, 0x02, 0x04, 0x08, 0x10,
                                           0x20, 0x40, 0x80, 0x1B, 0x36};
const std::array<uint32_t, 256> kAesInvRoundTable = MakeInvRoundTable();

namespace {

inline uint32_t SubWord(uint32_t w) {
    // Substitutes each byte in place and leaves the byte positions unchanged.
    return kAesSBox[w & 0xFFu] | kAesSBox[(w >> 8) & 0xFFu] << 8 |
           kAesSBox[(w >> 16) & 0xFFu] << 16 | kAesSBox[w >> 24] << 24;
}

template <int Nk, std::size_t Words>
void ExpandKey(const uint8_t* key, std::array<uint32_t, Words>& w) {
    // The first Nk words are the key itself, with its first byte in the lowest bits of word 0.
    for (int i = 0; i < Nk; ++i)
        w[i] = uint32_t{key[4 * i]} | uint32_t{key[4 * i + 1]} << 8 |
               uint32_t{key[4 * i + 2]} << 16 | uint32_t{key[4 * i + 3]} << 24;
    for (std::size_t i = Nk; i < Words; ++i) {
        uint32_t temp = w[i - 1];
        if (i % Nk == 0)
            temp = SubWord(std::rotr(temp, 8)) ^ kAesRcon[i / Nk - 1];
        else if (Nk == 8 && i % Nk == 4)
            temp = SubWord(temp);
        w[i] = w[i - Nk] ^ temp;
    }
}

// InvMixColumns on the four bytes of a word at once.
inline uint32_t Double4(uint32_t w) {
    // m holds each byte's top bit. m - (m >> 7) turns each 0x80 into 0x7F within its own byte, and
    // masking keeps 0x1B, so the reduction stays per byte. Masking with 0x7F before the shift
    // keeps carries from crossing bytes. Example: 0x00000080 doubles to 0x0000001B.
    const uint32_t m = w & 0x80808080u;
    return ((w & 0x7F7F7F7Fu) << 1) ^ ((m - (m >> 7)) & 0x1B1B1B1Bu);
}

inline uint32_t InvMixWord(uint32_t w) {
    // 0E = 2^4^8, 0B = 9^2, 0D = 9^4 and 09 = 1^8, so three doublings give every multiple needed.
    const uint32_t w2 = Double4(w);
    const uint32_t w4 = Double4(w2);
    const uint32_t w8 = Double4(w4);
    const uint32_t w9 = w ^ w8;
    const uint32_t wB = w9 ^ w2;
    const uint32_t wD = w9 ^ w4;
    const uint32_t wE = w2 ^ w4 ^ w8;
    // Output byte r = 0E·a_r ^ 0B·a_(r+1) ^ 0D·a_(r+2) ^ 09·a_(r+3). The rotations bring bytes
    // r+1, r+2 and r+3 down to position r.
    return wE ^ std::rotr(wB, 8) ^ std::rotr(wD, 16) ^ std::rotl(w9, 8);
}

template <int Nr, std::size_t Words> void InvMixRoundKeys(std::array<uint32_t, Words>& w) {
    // Words 4 to 4Nr-1 are round keys 1 to Nr-1. Round keys 0 and Nr stay unchanged because
    // FirstRound and LastRound add them outside any InvMixColumns.
    for (int i = 4; i < 4 * Nr; ++i)
        w[i] = InvMixWord(w[i]);
}

inline uint32_t Load(const AesBlock& b, int c) {
    return uint32_t{b[4 * c]} | uint32_t{b[4 * c + 1]} << 8 | uint32_t{b[4 * c + 2]} << 16 |
           uint32_t{b[4 * c + 3]} << 24;
}

inline void Store(AesBlock& b, int c, uint32_t w) {
    b[4 * c] = static_cast<uint8_t>(w);
    b[4 * c + 1] = static_cast<uint8_t>(w >> 8);
    b[4 * c + 2] = static_cast<uint8_t>(w >> 16);
    b[4 * c + 3] = static_cast<uint8_t>(w >> 24);
}

#define ELAES_B0(x) ((x)&0xFFu)
#define ELAES_B1(x) (((x) >> 8) & 0xFFu)
#define ELAES_B2(x) (((x) >> 16) & 0xFFu)
#define ELAES_B3(x) ((x) >> 24)

// One inner round of the equivalent inverse cipher: InvShiftRows picks byte k of column
// (c - k) mod 4; the table entry carries InvSubBytes and InvMixColumns.
[[gnu::always_inline]] inline void InvRound(const uint32_t* s, uint32_t* t, const uint32_t* rk) {
    const auto& T = kAesInvRoundTable;
    // s and t must be different arrays, because every output word reads all four input words.
    t[0] = T[ELAES_B0(s[0])] ^ std::rotl(T[ELAES_B1(s[3])], 8) ^ std::rotl(T[ELAES_B2(s[2])], 16) ^
           std::rotl(T[ELAES_B3(s[1])], 24) ^ rk[0];
    t[1] = T[ELAES_B0(s[1])] ^ std::rotl(T[ELAES_B1(s[0])], 8) ^ std::rotl(T[ELAES_B2(s[3])], 16) ^
           std::rotl(T[ELAES_B3(s[2])], 24) ^ rk[1];
    t[2] = T[ELAES_B0(s[2])] ^ std::rotl(T[ELAES_B1(s[1])], 8) ^ std::rotl(T[ELAES_B2(s[0])], 16) ^
           std::rotl(T[ELAES_B3(s[3])], 24) ^ rk[2];
    t[3] = T[ELAES_B0(s[3])] ^ std::rotl(T[ELAES_B1(s[2])], 8) ^ std::rotl(T[ELAES_B2(s[1])], 16) ^
           std::rotl(T[ELAES_B3(s[0])], 24) ^ rk[3];
}

[[gnu::always_inline]] inline void LastRound(const uint32_t* s, AesBlock& out, const uint32_t* rk) {
    const auto& S = kAesInvSBox;
    // The last round has no InvMixColumns, so each byte goes through the inverse S-box alone, with
    // the same InvShiftRows picks, before round key 0 is added.
    Store(out, 0,
          (S[ELAES_B0(s[0])] | S[ELAES_B1(s[3])] << 8 | S[ELAES_B2(s[2])] << 16 |
           S[ELAES_B3(s[1])] << 24) ^
              rk[0]);
    Store(out, 1,
          (S[ELAES_B0(s[1])] | S[ELAES_B1(s[0])] << 8 | S[ELAES_B2(s[3])] << 16 |
           S[ELAES_B3(s[2])] << 24) ^
              rk[1]);
    Store(out, 2,
          (S[ELAES_B0(s[2])] | S[ELAES_B1(s[1])] << 8 | S[ELAES_B2(s[0])] << 16 |
           S[ELAES_B3(s[3])] << 24) ^
              rk[2]);
    Store(out, 3,
          (S[ELAES_B0(s[3])] | S[ELAES_B1(s[2])] << 8 | S[ELAES_B2(s[1])] << 16 |
           S[ELAES_B3(s[0])] << 24) ^
              rk[3]);
}

#undef ELAES_B0
#undef ELAES_B1
#undef ELAES_B2
#undef ELAES_B3

inline void FirstRound(const AesBlock& in, uint32_t* s, const uint32_t* rk) {
    // Adds the last round key, the first step of decryption.
    s[0] = Load(in, 0) ^ rk[0];
    s[1] = Load(in, 1) ^ rk[1];
    s[2] = Load(in, 2) ^ rk[2];
    s[3] = Load(in, 3) ^ rk[3];
}

qint64 ReadFully(QIODevice& device, char* data, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        // read may return fewer bytes than asked. The loop stops at 0 (no more data) or -1
        // (error), and the caller compares the returned count.
        const qint64 n = device.read(data + done, size - done);
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

qint64 WriteFully(QIODevice& device, const char* data, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        // The same loop as ReadFully for writes. A short total is reported through the returned
        // count.
        const qint64 n = device.write(data + done, size - done);
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

template <typename Schedule, void (*Decrypt)(const AesBlock&, const Schedule&, AesBlock&)>
void StreamLoop(QIODevice& source, uint32_t count, const Schedule& key, QIODevice& dest) {
    // Count 0 rewinds and takes the whole source. Any other count is cut to what remains; for
    // example, a count of 40 with 32 bytes left becomes 32.
    if (count == 0) {
        source.seek(0);
        count = static_cast<uint32_t>(source.size());
    } else {
        const auto remaining = static_cast<int32_t>(source.size() - source.pos());
        count = static_cast<uint32_t>(std::min(static_cast<int32_t>(count), remaining));
    }
    // Nothing to decrypt: dest is left untouched.
    if (count == 0)
        return;
    // Checked before any read, so a count of 40 throws with nothing written.
    if (count % sizeof(AesBlock) != 0)
        throw platform::EAESError(QStringLiteral("Invalid buffer size for decryption"));
    AesBlock in;
    AesBlock out;
    // count is a multiple of 16 here, so the loop ends at exactly 0.
    while (count >= sizeof(AesBlock)) {
        // A failed read or write throws after earlier blocks have already gone to dest.
        if (ReadFully(source, reinterpret_cast<char*>(in.data()), in.size()) <
            static_cast<qint64>(in.size()))
            throw platform::EStreamError(QStringLiteral("Stream read error"));
        Decrypt(in, key, out);
        if (WriteFully(dest, reinterpret_cast<const char*>(out.data()), out.size()) <
            static_cast<qint64>(out.size()))
            throw platform::EStreamError(QStringLiteral("Stream write error"));
        count -= sizeof(AesBlock);
    }
}

} // namespace

void ExpandAesKey128(const AesKey128& key, AesExpandedKey128& expanded) {
    ExpandKey<4>(key.data(), expanded);
}

void ExpandAesKey192(const AesKey192& key, AesExpandedKey192& expanded) {
    ExpandKey<6>(key.data(), expanded);
}

void ExpandAesKey256(const AesKey256& key, AesExpandedKey256& expanded) {
    ExpandKey<8>(key.data(), expanded);
}

void InvMixRoundKeys128(AesExpandedKey128& expanded) {
    InvMixRoundKeys<10>(expanded);
}
void InvMixRoundKeys192(AesExpandedKey192& expanded) {
    InvMixRoundKeys<12>(expanded);
}
void InvMixRoundKeys256(AesExpandedKey256& expanded) {
    InvMixRoundKeys<14>(expanded);
}

void ExpandAesKeyForDecryption128(const AesKey128& key, AesExpandedKey128& expanded) {
    ExpandAesKey128(key, expanded);
    InvMixRoundKeys128(expanded);
}

void ExpandAesKeyForDecryption192(const AesKey192& key, AesExpandedKey192& expanded) {
    ExpandAesKey192(key, expanded);
    InvMixRoundKeys192(expanded);
}

void ExpandAesKeyForDecryption256(const AesKey256& key, AesExpandedKey256& expanded) {
    ExpandAesKey256(key, expanded);
    InvMixRoundKeys256(expanded);
}

// The rounds are written out: this runs once per block with no loop overhead.
void DecryptAesBlock128(const AesBlock& in, const AesExpandedKey128& key, AesBlock& out) {
    uint32_t s[4];
    uint32_t t[4];
    const uint32_t* k = key.data();
    // Round keys are used from last to first. Words 40..43 hold round key 10, each InvRound steps
    // back 4 words, and LastRound uses round key 0. That makes 10 rounds: one FirstRound, nine
    // InvRounds and the LastRound.
    FirstRound(in, s, k + 40);
    InvRound(s, t, k + 36);
    InvRound(t, s, k + 32);
    InvRound(s, t, k + 28);
    InvRound(t, s, k + 24);
    InvRound(s, t, k + 20);
    InvRound(t, s, k + 16);
    InvRound(s, t, k + 12);
    InvRound(t, s, k + 8);
    InvRound(s, t, k + 4);
    LastRound(t, out, k);
}

void DecryptAesBlock192(const AesBlock& in, const AesExpandedKey192& key, AesBlock& out) {
    uint32_t s[4];
    uint32_t t[4];
    const uint32_t* k = key.data();
    // There are 12 rounds, starting from words 48..51. Words 52 and 53 of the expansion are never
    // read.
    FirstRound(in, s, k + 48);
    InvRound(s, t, k + 44);
    InvRound(t, s, k + 40);
    InvRound(s, t, k + 36);
    InvRound(t, s, k + 32);
    InvRound(s, t, k + 28);
    InvRound(t, s, k + 24);
    InvRound(s, t, k + 20);
    InvRound(t, s, k + 16);
    InvRound(s, t, k + 12);
    InvRound(t, s, k + 8);
    InvRound(s, t, k + 4);
    LastRound(t, out, k);
}

void DecryptAesBlock256(const AesBlock& in, const AesExpandedKey256& key, AesBlock& out) {
    uint32_t s[4];
    uint32_t t[4];
    const uint32_t* k = key.data();
    // There are 14 rounds, starting from words 56..59. Words 60 to 63 are never read.
    FirstRound(in, s, k + 56);
    InvRound(s, t, k + 52);
    InvRound(t, s, k + 48);
    InvRound(s, t, k + 44);
    InvRound(t, s, k + 40);
    InvRound(s, t, k + 36);
    InvRound(t, s, k + 32);
    InvRound(s, t, k + 28);
    InvRound(t, s, k + 24);
    InvRound(s, t, k + 20);
    InvRound(t, s, k + 16);
    InvRound(s, t, k + 12);
    InvRound(t, s, k + 8);
    InvRound(s, t, k + 4);
    LastRound(t, out, k);
}

void DecryptAesStreamEcbExpanded128(QIODevice& source, uint32_t count, const AesExpandedKey128& key,
                                    QIODevice& dest) {
    // key must already be converted by ExpandAesKeyForDecryption128. A plain expansion would give
    // wrong output without any error.
    StreamLoop<AesExpandedKey128, DecryptAesBlock128>(source, count, key, dest);
}

void DecryptAesStreamEcbExpanded192(QIODevice& source, uint32_t count, const AesExpandedKey192& key,
                                    QIODevice& dest) {
    StreamLoop<AesExpandedKey192, DecryptAesBlock192>(source, count, key, dest);
}

void DecryptAesStreamEcbExpanded256(QIODevice& source, uint32_t count, const AesExpandedKey256& key,
                                    QIODevice& dest) {
    StreamLoop<AesExpandedKey256, DecryptAesBlock256>(source, count, key, dest);
}

void DecryptAesStreamEcb128(QIODevice& source, uint32_t count, const AesKey128& key,
                            QIODevice& dest) {
    // The schedule is built on the stack for each call. Callers decrypting many streams with one
    // key can build it once and use the Expanded variants.
    AesExpandedKey128 schedule;
    ExpandAesKeyForDecryption128(key, schedule);
    DecryptAesStreamEcbExpanded128(source, count, schedule, dest);
}

void DecryptAesStreamEcb192(QIODevice& source, uint32_t count, const AesKey192& key,
                            QIODevice& dest) {
    AesExpandedKey192 schedule;
    ExpandAesKeyForDecryption192(key, schedule);
    DecryptAesStreamEcbExpanded192(source, count, schedule, dest);
}

void DecryptAesStreamEcb256(QIODevice& source, uint32_t count, const AesKey256& key,
                            QIODevice& dest) {
    AesExpandedKey256 schedule;
    ExpandAesKeyForDecryption256(key, schedule);
    DecryptAesStreamEcbExpanded256(source, count, schedule, dest);
}

} // namespace foundation
