#pragma once
// A list of text lines as the platform's string lists hold a statement: Text ends every
// line with CR LF.

#include <QString>
#include <QStringList>

namespace platform {

class TStrings {
public:
    void Clear() { lines_.clear(); }
    void Add(const QString& line) { lines_.append(line); }
    int Count() const { return static_cast<int>(lines_.size()); }
    const QString& operator[](int index) const { return lines_.at(index); }
    const QStringList& Lines() const { return lines_; }

    QString Text() const {
        qsizetype size = 0;
        for (const QString& line : lines_)
            size += line.size() + 2;
        QString out;
        out.reserve(size);
        for (const QString& line : lines_) {
            out += line;
            out += QLatin1String("\r\n");
        }
        return out;
    }

    // Splits at CR LF, LF or CR; a final line break adds no empty line.
    void SetText(const QString& text) {
        lines_.clear();
        const qsizetype size = text.size();
        qsizetype start = 0;
        for (qsizetype i = 0; i < size; ++i) {
            const QChar c = text[i];
            if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
                continue;
            lines_.append(i == start ? QString() : text.mid(start, i - start));
            if (c == QLatin1Char('\r') && i + 1 < size && text[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
        if (start < size)
            lines_.append(text.mid(start)); // a text of one line is shared, not copied
    }

    TStrings& operator=(const QString& text) {
        SetText(text);
        return *this;
    }

private:
    QStringList lines_;
};

} // namespace platform
