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
        QString out;
        for (const QString& line : lines_)
            out += line + QStringLiteral("\r\n");
        return out;
    }

    // Splits at CR LF, LF or CR; a final line break adds no empty line.
    void SetText(const QString& text) {
        lines_.clear();
        QString line;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
                lines_.append(line);
                line.clear();
                if (c == QLatin1Char('\r') && i + 1 < text.size() &&
                    text[i + 1] == QLatin1Char('\n'))
                    ++i;
            } else {
                line += c;
            }
        }
        if (!line.isEmpty())
            lines_.append(line);
    }

    TStrings& operator=(const QString& text) {
        SetText(text);
        return *this;
    }

private:
    QStringList lines_;
};

} // namespace platform
