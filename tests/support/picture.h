#pragma once
// A picture of one colour, encoded as a photo column holds it ("JPEG", "PNG"), and how to
// tell it on the screen.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPixmap>

#include <cstdlib>

namespace testsupport {

inline QByteArray Picture(int width, int height, const QColor& colour, const char* format) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Whether a shown photo is the one-colour picture of that colour, at whatever size it is
// shown (JPEG moves a colour a little).
inline bool Shows(const QPixmap& shown, const QColor& colour) {
    if (shown.isNull())
        return false;
    const QImage image = shown.toImage();
    const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    return std::abs(c.red() - colour.red()) < 24 && std::abs(c.green() - colour.green()) < 24 &&
           std::abs(c.blue() - colour.blue()) < 24;
}

} // namespace testsupport
