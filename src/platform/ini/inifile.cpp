/*
 * Reads an INI file once, at construction, decoding it by its byte-order mark or else as GBK, and
 * parses it into an ordered list of sections, each holding ordered key/value entries. Every read
 * afterwards is a linear, case-insensitive search of that list through findSection and findEntry,
 * with no further file access. Only the first occurrence of a section or key is stored, so every
 * lookup agrees with ReadSections and ReadSection.
 */
#include "platform/ini/inifile.h"

#include "platform/convert.h"
#include "platform/errors.h"
#include "platform/text/encoding.h"

#include <QFile>
#include <QStringDecoder>

namespace platform {

namespace {

// CR and LF are not blanks here because parse has already split lines on them.
bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f';
}

QStringView trimBlanks(QStringView s) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// A UTF-8 byte-order mark is dropped and the rest decoded as UTF-8; FF FE and FE FF select little-
// or big-endian UTF-16, minus those two bytes. Anything else, including UTF-8 without a mark, goes
// through FromGbk.
QString decode(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE
                                                            : QStringDecoder::Utf16BE);
        return decoder.decode(bytes.mid(2));
    }
    return FromGbk(bytes);
}

// One pair of equal quotes around the whole value goes; a lone or unbalanced quote stays.
QString unquote(QStringView value) {
    // Quotes are stripped before the length cut: "ab" in double quotes becomes ab, while a value
    // opened with a double quote and closed with a single quote stays unchanged.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    // A value longer than 2047 characters is cut to 2047, or to 2046 when character 2047 is a high
    // surrogate, so the pair is dropped whole.
    if (value.size() > TIniFile::MaxValueLength) {
        qsizetype cut = TIniFile::MaxValueLength;
        // Never leave half a surrogate pair behind.
        if (value[cut - 1].isHighSurrogate())
            --cut;
        value = value.left(cut);
    }
    return value.toString();
}

bool sameName(const QString& a, QStringView b) {
    return QStringView(a).compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

TIniFile::TIniFile(const QString& fileName) : fileName_(fileName) {
    QFile file(fileName);
    // An unreadable file is treated like a missing one: every read gives its default.
    if (!file.open(QIODevice::ReadOnly))
        return;
    // The size a file reports says nothing for devices and pipes: read one byte past the
    // bound at most.
    const QByteArray bytes = file.read(MaxFileSize + 1);
    if (bytes.size() > MaxFileSize)
        throw EReadError(QStringLiteral("%1 is larger than %2 bytes and was not read")
                             .arg(fileName)
                             .arg(MaxFileSize));
    parse(decode(bytes));
}

void TIniFile::parse(const QString& text) {
    qsizetype current = -1; // lines before the first header belong to no section
    // Splitting on LF and then on CR gives CR LF an empty piece, which is then skipped as a blank
    // line.
    const auto lines = QStringView(text).tokenize(u'\n');
    for (QStringView raw : lines) {
        // A lone CR also ends a line.
        for (QStringView line : raw.tokenize(u'\r')) {
            line = trimBlanks(line);
            if (line.isEmpty() || line.front() == u';')
                continue;
            // A header needs a ']' after the first character; "[]" makes a section with an empty
            // name. A '[' line with no ']' falls through and defines a key if it holds '='.
            if (line.front() == u'[') {
                const qsizetype close = line.lastIndexOf(u']');
                if (close > 0) {
                    QStringView name = trimBlanks(line.mid(1, close - 1));
                    // A repeated section sets current to -1, so all of its keys are dropped, even
                    // ones the first section lacks.
                    if (findSection(name.toString())) {
                        // A repeated section adds nothing: the first one is the one read.
                        current = -1;
                    } else {
                        sections_.append({name.toString(), {}});
                        current = sections_.size() - 1;
                    }
                    continue;
                }
            }
            // Lines before the first header and lines without '=' are skipped. "=x" gives an empty
            // key.
            const qsizetype eq = line.indexOf(u'=');
            if (eq < 0 || current < 0)
                continue;
            QList<Entry>& entries = sections_[current].entries;
            const QStringView key = trimBlanks(line.left(eq));
            bool seen = false;
            for (const Entry& e : entries)
                if (sameName(e.key, key)) {
                    seen = true;
                    break;
                }
            if (!seen)
                entries.append({key.toString(), unquote(trimBlanks(line.mid(eq + 1)))});
        }
    }
}

const TIniFile::Section* TIniFile::findSection(const QString& name) const {
    for (const Section& s : sections_)
        if (sameName(s.name, name))
            return &s;
    return nullptr;
}

const TIniFile::Entry* TIniFile::findEntry(const QString& section, const QString& key) const {
    const Section* s = findSection(section);
    if (!s)
        return nullptr;
    for (const Entry& e : s->entries)
        if (sameName(e.key, key))
            return &e;
    return nullptr;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    const Entry* e = findEntry(section, key);
    return e ? e->value : def;
}

// A missing key gives an empty string, which StrToIntDef turns into def.
int32_t TIniFile::ReadInteger(const QString& section, const QString& key, int32_t def) const {
    return StrToIntDef(ReadString(section, key, QString()), def);
}

// def is passed on as 1 or 0: "2" reads true, "0" false, and "abc" returns def.
bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(const QString& section) const {
    return findSection(section) != nullptr;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
    return findEntry(section, key) != nullptr;
}

// An unknown section gives an empty list.
QStringList TIniFile::ReadSection(const QString& section) const {
    QStringList keys;
    if (const Section* s = findSection(section))
        for (const Entry& e : s->entries)
            keys.append(e.key);
    return keys;
}

QStringList TIniFile::ReadSections() const {
    QStringList names;
    for (const Section& s : sections_)
        names.append(s.name);
    return names;
}

} // namespace platform
