// Arbitrary blobs through the design-blob path: the packed/plain test, then the record's
// own Total and the unpacker.
//
// Input byte 0, bit 0 set: the harness first repairs the record (Total moved into range
// and a correct CRC written) so that the inflater sees the payload; otherwise the blob is
// used exactly as given. Successful output is checked against zlib's one-shot inflater.

#include "foundation/crc16.h"
#include "foundation/encode.h"
#include "platform/errors.h"

#include <QBuffer>

#include <zlib.h>

#include <cstdint>
#include <cstdlib>

namespace {

int32_t ReadTotal(const QByteArray& blob) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(blob[1])) |
                                static_cast<uint32_t>(static_cast<uint8_t>(blob[2])) << 8 |
                                static_cast<uint32_t>(static_cast<uint8_t>(blob[3])) << 16 |
                                static_cast<uint32_t>(static_cast<uint8_t>(blob[4])) << 24);
}

void Repair(QByteArray& blob) {
    const auto size = static_cast<uint32_t>(blob.size());
    const uint32_t total = 12 + static_cast<uint32_t>(ReadTotal(blob)) % (size - 11);
    for (int i = 0; i < 4; ++i)
        blob[1 + i] = static_cast<char>(total >> (8 * i));
    uint16_t crc = 0;
    foundation::Crc16Update(reinterpret_cast<const uint8_t*>(blob.constData()),
                            static_cast<uint16_t>((total - 2) & 0xFFFF), crc);
    blob[total - 2] = static_cast<char>(crc & 0xFF);
    blob[total - 1] = static_cast<char>(crc >> 8);
}

void CheckAgainstZlib(const QByteArray& blob, int32_t total, const QByteArray& plain) {
    QByteArray expected(plain.size() + 1, '\0');
    uLongf outLen = static_cast<uLongf>(expected.size());
    uLong inLen = static_cast<uLong>(total - 12);
    const int rc = uncompress2(reinterpret_cast<Bytef*>(expected.data()), &outLen,
                               reinterpret_cast<const Bytef*>(blob.constData() + 10), &inLen);
    if (rc != Z_OK || outLen != static_cast<uLongf>(plain.size()) ||
        expected.left(plain.size()) != plain)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray blob(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&blob);
    buffer.open(QIODevice::ReadOnly);
    bool packed = false;
    try {
        packed = foundation::IsPackedDesign(buffer);
    } catch (const platform::EReadError&) {
        if (size >= 15)
            std::abort(); // only short blobs may fail
        return 0;
    }
    if (buffer.pos() != 15)
        std::abort();
    if (!packed)
        return 0;
    buffer.close();

    if (blob[0] & 1)
        Repair(blob);
    const int32_t total = ReadTotal(blob);
    foundation::TBytes plain;
    try {
        foundation::UnpackDesign(blob, total, plain);
    } catch (const foundation::EZDecompressionError&) {
        return 0;
    }
    if (!plain.isEmpty())
        CheckAgainstZlib(blob, total, plain);
    return 0;
}
