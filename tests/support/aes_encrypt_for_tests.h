#pragma once
// AES encryption (FIPS-197 Cipher, byte-oriented) for building stored passwords in tests.
// The station itself only decrypts; this is kept deliberately simple and independent of
// the station's table-driven code so that the two check each other.

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

namespace testsupport {

namespace aes_detail {

inline uint8_t Xtime(uint8_t a) {
    return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
}

inline uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t p = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1)
            p ^= a;
        a = Xtime(a);
        b >>= 1;
    }
    return p;
}

// S-box by brute-force inverse search, then the affine map written bit by bit.
inline const std::array<uint8_t, 256>& SBox() {
    static const std::array<uint8_t, 256> box = [] {
        std::array<uint8_t, 256> b{};
        for (int x = 0; x < 256; ++x) {
            uint8_t inv = 0;
            for (int y = 1; y < 256 && x != 0; ++y)
                if (Mul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) {
                    inv = static_cast<uint8_t>(y);
                    break;
                }
            uint8_t s = 0;
            for (int i = 0; i < 8; ++i) {
                const int bit = ((inv >> i) ^ (inv >> ((i + 4) % 8)) ^ (inv >> ((i + 5) % 8)) ^
                                 (inv >> ((i + 6) % 8)) ^ (inv >> ((i + 7) % 8)) ^ (0x63 >> i)) &
                                1;
                s = static_cast<uint8_t>(s | (bit << i));
            }
            b[x] = s;
        }
        return b;
    }();
    return box;
}

} // namespace aes_detail

// Encrypts whole 16-byte blocks in ECB mode with a 16-, 24- or 32-byte key.
inline QByteArray AesEncryptEcbForTests(const QByteArray& key, const QByteArray& plain) {
    using namespace aes_detail;
    const int nk = static_cast<int>(key.size()) / 4;
    if ((nk != 4 && nk != 6 && nk != 8) || key.size() % 4 || plain.size() % 16)
        throw std::invalid_argument("bad key or plaintext size");
    const int nr = nk + 6;
    const auto& sbox = SBox();

    std::array<std::array<uint8_t, 4>, 60> w{};
    for (int i = 0; i < nk; ++i)
        for (int j = 0; j < 4; ++j)
            w[i][j] = static_cast<uint8_t>(key[4 * i + j]);
    uint8_t rcon = 1;
    for (int i = nk; i < 4 * (nr + 1); ++i) {
        std::array<uint8_t, 4> t = w[i - 1];
        if (i % nk == 0) {
            t = {sbox[t[1]], sbox[t[2]], sbox[t[3]], sbox[t[0]]};
            t[0] ^= rcon;
            rcon = Xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            for (auto& b : t)
                b = sbox[b];
        }
        for (int j = 0; j < 4; ++j)
            w[i][j] = w[i - nk][j] ^ t[j];
    }

    QByteArray out;
    for (qsizetype off = 0; off < plain.size(); off += 16) {
        uint8_t st[4][4]; // st[row][col]
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                st[r][c] = static_cast<uint8_t>(plain[off + 4 * c + r]) ^ w[c][r];
        for (int round = 1; round <= nr; ++round) {
            for (auto& row : st)
                for (auto& b : row)
                    b = sbox[b];
            for (int r = 1; r < 4; ++r) {
                uint8_t tmp[4];
                for (int c = 0; c < 4; ++c)
                    tmp[c] = st[r][(c + r) % 4];
                for (int c = 0; c < 4; ++c)
                    st[r][c] = tmp[c];
            }
            if (round != nr) {
                for (int c = 0; c < 4; ++c) {
                    const uint8_t a0 = st[0][c], a1 = st[1][c], a2 = st[2][c], a3 = st[3][c];
                    st[0][c] = Mul(a0, 2) ^ Mul(a1, 3) ^ a2 ^ a3;
                    st[1][c] = a0 ^ Mul(a1, 2) ^ Mul(a2, 3) ^ a3;
                    st[2][c] = a0 ^ a1 ^ Mul(a2, 2) ^ Mul(a3, 3);
                    st[3][c] = Mul(a0, 3) ^ a1 ^ a2 ^ Mul(a3, 2);
                }
            }
            for (int c = 0; c < 4; ++c)
                for (int r = 0; r < 4; ++r)
                    st[r][c] ^= w[4 * round + c][r];
        }
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                out.append(static_cast<char>(st[r][c]));
    }
    return out;
}

// A stored password value: hex of header (8 bytes) + ECB cipher text of the plaintext,
// padded with zero bytes to whole blocks (at least one). The key is the key text cut or
// zero-padded to 16, 24 or 32 bytes for key kind 0, 1 or 2.
inline QString MakeStoredPasswordForTests(const QByteArray& plain, const QByteArray& keyText,
                                          int keyKind = 0,
                                          const QByteArray& header = QByteArray(8, '\x5A')) {
    const int keySize = 16 + 8 * keyKind;
    QByteArray key = keyText.left(keySize);
    key.append(QByteArray(keySize - key.size(), '\0'));
    QByteArray padded = plain;
    const qsizetype blocks = std::max<qsizetype>(1, (plain.size() + 15) / 16);
    padded.append(QByteArray(blocks * 16 - plain.size(), '\0'));
    return QString::fromLatin1((header.left(8) + AesEncryptEcbForTests(key, padded)).toHex());
}

} // namespace testsupport
