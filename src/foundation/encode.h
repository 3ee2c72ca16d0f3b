#pragma once
// Report designs are stored either as the report engine's own stream or as a packed
// record: that stream deflated with zlib, framed and protected by a CRC-16.
//
//   offset 0          1 byte    not interpreted (CRC-covered)
//   offset 1          4 bytes   Total, signed little-endian: record length, CRC included
//   offset 5          5 bytes   not interpreted (CRC-covered)
//   offset 10         Total-12  one zlib stream (header and Adler-32 trailer)
//   offset Total-2    2 bytes   CRC-16/ARC, little-endian, over the first (Total-2) mod 65536 bytes

#include "platform/errors.h"

#include <QByteArray>
#include <QIODevice>

#include <cstdint>

namespace foundation {

using TBytes = QByteArray;

// The payload of a packed record could not be inflated; carries zlib's message.
class EZDecompressionError : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// True for a packed record, false for a plain design (bytes 2..14 read "ReportMachine").
// Leaves the stream at position 15. Throws platform::EReadError("Stream read error") when
// fewer than 15 bytes are there.
bool IsPackedDesign(QIODevice& stream);

// Checks the CRC and inflates the payload into plain. A CRC mismatch, or a total that does
// not fit in data (below 12 or beyond its length), leaves plain empty without an error.
// A payload that does not inflate throws EZDecompressionError.
void UnpackDesign(const QByteArray& data, int32_t total, TBytes& plain);

} // namespace foundation
