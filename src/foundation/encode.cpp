#include "foundation/encode.h"

#include "foundation/crc16.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace foundation {

namespace {

constexpr char kPlainSignature[] = "ReportMachine";
constexpr int kSignatureOffset = 2;
constexpr int kSignatureLength = 13;
constexpr int kPayloadOffset = 10;
constexpr int kFrameBytes = 12;

QString ZlibMessage(const z_stream& zs, int code) {
    return QString::fromLatin1(zs.msg ? zs.msg : zError(code));
}

TBytes Inflate(const char* payload, qsizetype length) {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    int rc = inflateInit(&zs);
    if (rc != Z_OK)
        throw EZDecompressionError(ZlibMessage(zs, rc));

    TBytes out;
    qsizetype produced = 0;
    qsizetype chunk = std::max<qsizetype>(length * 2, 4096);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload));
    zs.avail_in = static_cast<uInt>(length);
    try {
        for (;;) {
            if (produced == out.size()) {
                // Grow geometrically, but never beyond what a byte array can hold.
                const qsizetype limit = std::numeric_limits<int32_t>::max() - 64;
                if (out.size() >= limit)
                    throw EZDecompressionError(QString::fromLatin1(zError(Z_MEM_ERROR)));
                const qsizetype grow = std::min(std::max(chunk, out.size()), limit - out.size());
                out.resize(out.size() + grow);
            }
            zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
            zs.avail_out = static_cast<uInt>(out.size() - produced);
            rc = inflate(&zs, Z_NO_FLUSH);
            produced = out.size() - static_cast<qsizetype>(zs.avail_out);
            if (rc == Z_STREAM_END)
                break;
            if (rc == Z_OK)
                continue;
            // Z_BUF_ERROR with output space left means the input ended before the stream.
            throw EZDecompressionError(ZlibMessage(zs, rc));
        }
    } catch (...) {
        inflateEnd(&zs);
        throw;
    }
    inflateEnd(&zs);
    out.resize(produced);
    return out;
}

} // namespace

bool IsPackedDesign(QIODevice& stream) {
    // Seeking a writable buffer past its end would pad it; a short stream fails anyway.
    if (stream.size() < kSignatureOffset || !stream.seek(kSignatureOffset))
        throw platform::EReadError(QStringLiteral("Stream read error"));
    char head[kSignatureLength];
    qint64 got = 0;
    while (got < kSignatureLength) {
        const qint64 n = stream.read(head + got, kSignatureLength - got);
        if (n <= 0)
            break;
        got += n;
    }
    if (got < kSignatureLength)
        throw platform::EReadError(QStringLiteral("Stream read error"));
    return std::memcmp(head, kPlainSignature, kSignatureLength) != 0;
}

void UnpackDesign(const QByteArray& data, int32_t total, TBytes& plain) {
    plain.clear();
    // Total comes from the record itself; never read outside the bytes we hold.
    if (total < kFrameBytes || total > data.size())
        return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());

    // The stored CRC covers a 16-bit byte count: records longer than 65,537 bytes are
    // covered only up to the remainder. Writers of the format rely on that, so keep it.
    uint16_t crc = 0;
    Crc16Update(bytes, static_cast<uint16_t>((total - 2) & 0xFFFF), crc);
    const uint16_t stored = static_cast<uint16_t>(bytes[total - 2] | (bytes[total - 1] << 8));
    if (stored != crc)
        return;

    plain = Inflate(data.constData() + kPayloadOffset, total - kFrameBytes);
}

} // namespace foundation
