#include "platform/text/encoding.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace platform {

namespace {

// Converts with iconv, replacing what cannot be converted, one input unit at a time.
QByteArray convert(const char* to, const char* from, const QByteArray& in, int unit,
                   const QByteArray& replacement) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return QByteArray();
    QByteArray out;
    out.reserve(in.size() * 2 + 16);
    char* src = const_cast<char*>(in.constData());
    size_t srcLeft = static_cast<size_t>(in.size());
    char buf[4096];
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf, static_cast<int>(dst - buf));
        if (rc == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL: skip the offending unit and put the replacement instead.
            size_t skip = std::min(srcLeft, static_cast<size_t>(unit));
            src += skip;
            srcLeft -= skip;
            out.append(replacement);
        }
    }
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buf, static_cast<int>(dst - buf));
    iconv_close(cd);
    return out;
}

} // namespace

QByteArray ToGbk(const QString& text) {
    // UTF-32 input gives a fixed unit, so one unconvertible character is skipped exactly.
    QList<uint> ucs4 = text.toUcs4();
    QByteArray in(reinterpret_cast<const char*>(ucs4.constData()),
                  static_cast<int>(ucs4.size() * sizeof(uint)));
    return convert("GBK", "UTF-32LE", in, 4, QByteArrayLiteral("?"));
}

QString FromGbk(const QByteArray& bytes) {
    QByteArray utf8 = convert("UTF-8", "GBK", bytes, 1, QByteArrayLiteral("\xEF\xBF\xBD"));
    return QString::fromUtf8(utf8);
}

} // namespace platform
