#pragma once
// Builders for report-design blobs: plain design streams and packed records
// (byte 0, Total LE at 1, five free bytes, zlib payload, CRC-16/ARC LE).

#include <QByteArray>

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace testsupport {

// CRC-16/ARC bit by bit, independent of the station's table.
inline uint16_t Crc16ArcForTests(const char* data, qsizetype n) {
    uint16_t crc = 0;
    for (qsizetype i = 0; i < n; ++i) {
        crc ^= static_cast<uint8_t>(data[i]);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : (crc >> 1);
    }
    return crc;
}

inline QByteArray ZlibCompressForTests(const QByteArray& plain, int level = Z_BEST_COMPRESSION) {
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    QByteArray out(static_cast<qsizetype>(size), '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(plain.constData()),
                  static_cast<uLong>(plain.size()), level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(static_cast<qsizetype>(size));
    return out;
}

// A zlib stream of exactly `size` bytes made of stored blocks (size >= 11). The content it
// inflates to goes to *plain.
inline QByteArray ZlibStoredStreamOfSizeForTests(qsizetype size, QByteArray* plain) {
    qsizetype blocks = 1;
    while (size - 6 - 5 * blocks > 65535 * blocks)
        ++blocks;
    const qsizetype dataLen = size - 6 - 5 * blocks;
    if (dataLen < 0)
        throw std::invalid_argument("stored stream too short");
    QByteArray data(dataLen, '\0');
    uint32_t x = 0x12345678u;
    for (auto& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    QByteArray out("\x78\x01", 2);
    qsizetype off = 0;
    for (qsizetype b = 0; b < blocks; ++b) {
        const qsizetype len = (dataLen - off) / (blocks - b);
        out.append(static_cast<char>(b + 1 == blocks ? 1 : 0));
        out.append(static_cast<char>(len & 0xFF));
        out.append(static_cast<char>(len >> 8));
        out.append(static_cast<char>(~len & 0xFF));
        out.append(static_cast<char>((~len >> 8) & 0xFF));
        out.append(data.mid(off, len));
        off += len;
    }
    const uLong adler =
        adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.constData()),
                static_cast<uInt>(data.size()));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(static_cast<char>((adler >> shift) & 0xFF));
    if (plain)
        *plain = data;
    return out;
}

// The CRC of a record of the given Total: over the first (Total - 2) mod 65536 bytes.
inline uint16_t PackedRecordCrcForTests(const QByteArray& record, int32_t total) {
    return Crc16ArcForTests(record.constData(), (total - 2) & 0xFFFF);
}

inline void SetStoredCrcForTests(QByteArray& record, int32_t total, uint16_t crc) {
    record[total - 2] = static_cast<char>(crc & 0xFF);
    record[total - 1] = static_cast<char>(crc >> 8);
}

// A packed record around a zlib payload, with a correct CRC unless crcOverride is given.
inline QByteArray BuildPackedRecordForTests(const QByteArray& payload, char byte0 = '\x07',
                                            const QByteArray& freeBytes = "\x11\x22\x33\x44\x55",
                                            std::optional<uint16_t> crcOverride = {}) {
    const auto total = static_cast<int32_t>(payload.size() + 12);
    QByteArray record;
    record.append(byte0);
    for (int i = 0; i < 4; ++i)
        record.append(static_cast<char>((static_cast<uint32_t>(total) >> (8 * i)) & 0xFF));
    record.append(freeBytes.left(5).leftJustified(5, '\0'));
    record.append(payload);
    record.append(2, '\0');
    SetStoredCrcForTests(record, total,
                         crcOverride.value_or(PackedRecordCrcForTests(record, total)));
    return record;
}

// A plain design stream: a 16-bit length, then a header text starting with the engine's
// signature, then the body.
inline QByteArray BuildPlainDesignForTests(const QByteArray& body) {
    QByteArray header("ReportMachine 6.0");
    QByteArray out;
    out.append(static_cast<char>(header.size() & 0xFF));
    out.append(static_cast<char>(header.size() >> 8));
    out.append(header);
    out.append(body);
    return out;
}

} // namespace testsupport
