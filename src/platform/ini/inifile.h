#pragma once
// Read-only access to a configuration file in the Windows INI layout, stored in GBK, with
// the lookup rules of the Windows profile functions:
// - section and key names match without regard to letter case;
// - blanks around a value are dropped, and one pair of matching single or double quotes
//   around it is removed;
// - a missing file, section or key gives the caller's default;
// - at most 2047 characters of a value are returned.
// When a section or key appears twice, the first one counts (a repeated section is
// ignored as a whole, keys it alone has included). Lines starting with ';',
// blank lines and lines without '=' define nothing. CR LF and LF line ends both work; a
// file that starts with a UTF-8 or UTF-16 byte-order mark is read in that encoding.
// The file is read once, when the object is made; the station never writes it. A file
// larger than MaxFileSize (a wrong path, a link to a device that never ends) is refused
// with EReadError before more than that is read.

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace platform {

class TIniFile {
public:
    static constexpr qsizetype MaxValueLength = 2047;
    static constexpr qint64 MaxFileSize = 1024 * 1024;

    explicit TIniFile(const QString& fileName);

    const QString& FileName() const { return fileName_; }

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Lenient: empty text, a missing key or text that is no whole number give def.
    int32_t ReadInteger(const QString& section, const QString& key, int32_t def) const;
    // Nonzero is true; as lenient as ReadInteger.
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    // Key names of the section, in file order, without repeats.
    QStringList ReadSection(const QString& section) const;
    QStringList ReadSections() const;

private:
    struct Entry {
        QString key;
        QString value; // already trimmed, unquoted and cut
    };
    struct Section {
        QString name;
        QList<Entry> entries;
    };

    const Section* findSection(const QString& name) const;
    const Entry* findEntry(const QString& section, const QString& key) const;
    void parse(const QString& text);

    QString fileName_;
    QList<Section> sections_;
};

} // namespace platform
