/*
 * Scans SQL text one character at a time, stepping over comments, quoted literals and bracketed or
 * double-quoted names, so that only the bare statement text is read or rewritten. ParseParameters
 * turns ":name" placeholders into "?" markers and keeps a bounded per-thread cache of the results.
 * WithNationalLiterals and InlineNationalText add an N prefix to text holding characters outside
 * ASCII. SingleTableOf works on a token list from tokenize instead of raw characters. Apart from
 * the SQL work, the file formats and parses the backend's date texts and splits connection strings
 * into the parts the layer uses.
 */
#include "platform/db/sqltext.h"

#include "platform/errors.h"

#include <QDate>
#include <QHash>
#include <QTime>

#include <algorithm>

namespace platform {

namespace {

// True for an empty view; otherwise every code unit must be below 0x80.
bool isAscii(QStringView s) {
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Uses Unicode categories, so non-ASCII letters and digits also count as name characters.
bool isNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Index just past a quoted run that starts at i with the given closing character;
// a doubled closing character stays inside.
qsizetype skipQuoted(const QString& s, qsizetype i, QChar close) {
    // i points at the opening delimiter, so the first step passes over it. With ']' as the closer
    // a doubled ']' is not an escape, and the first one ends the run. An unterminated run returns
    // s.size(). Example: in 'it''s' the doubled quote at 3–4 is stepped over and the result is 7.
    ++i;
    while (i < s.size()) {
        if (s[i] == close) {
            if (i + 1 < s.size() && s[i + 1] == close && close != QLatin1Char(']')) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return i;
}

// Index just past a comment starting at i, or i when none starts there. Runs at every
// character of every statement: a view, so that no copy is made.
qsizetype skipComment(const QString& s, qsizetype i) {
    // A cheap test on one character before building a view, because callers ask at every position.
    // The caller must ensure i < s.size().
    if (s[i] != QLatin1Char('-') && s[i] != QLatin1Char('/'))
        return i;
    const QStringView two = QStringView(s).mid(i, 2);
    if (two == QLatin1String("--")) {
        qsizetype end = s.indexOf(QLatin1Char('\n'), i);
        // A line comment ends before its '\n', so the newline is left for the caller to copy or
        // skip. An unterminated block comment runs to the end of the text.
        return end < 0 ? s.size() : end;
    }
    if (two == QLatin1String("/*")) {
        qsizetype end = s.indexOf(QLatin1String("*/"), i + 2);
        return end < 0 ? s.size() : end + 2;
    }
    return i;
}

// Reads at least minDigits and at most maxDigits ASCII digits. It stops at maxDigits even when
// more follow, so the caller's next expect or end check rejects the extra. With at most 9 digits
// the value stays below 10^9 and fits in an int.
bool readDigits(const QString& s, qsizetype& pos, int minDigits, int maxDigits, int& value) {
    qsizetype start = pos;
    value = 0;
    while (pos < s.size() && pos - start < maxDigits && s[pos] >= QLatin1Char('0') &&
           s[pos] <= QLatin1Char('9')) {
        value = value * 10 + (s[pos].unicode() - '0');
        ++pos;
    }
    return pos - start >= minDigits;
}

bool expect(const QString& s, qsizetype& pos, char c) {
    if (pos < s.size() && s[pos] == QLatin1Char(c)) {
        ++pos;
        return true;
    }
    return false;
}

// hh:mm[:ss[.zzz]] at pos.
bool readTime(const QString& s, qsizetype& pos, QTime& out) {
    // The hour takes one or two digits and the minute exactly two, so "7:05" and "07:05" are read
    // but "7:5" is not.
    int h, m, sec = 0, ms = 0;
    if (!readDigits(s, pos, 1, 2, h) || !expect(s, pos, ':') || !readDigits(s, pos, 2, 2, m))
        return false;
    if (expect(s, pos, ':')) {
        if (!readDigits(s, pos, 2, 2, sec))
            return false;
        if (expect(s, pos, '.')) {
            qsizetype start = pos;
            int frac;
            // The fraction takes up to nine digits, but only the first three give milliseconds:
            // "5" becomes "500" (500 ms) and "1234" becomes "123".
            if (!readDigits(s, pos, 1, 9, frac))
                return false;
            qsizetype digits = pos - start;
            // Milliseconds from the first three digits.
            QString three = s.mid(start, qMin<qsizetype>(digits, 3)).leftJustified(3, '0');
            ms = three.toInt();
        }
    }
    // These checks reject values such as "24:00" or "12:60" explicitly before the QTime is built.
    if (h > 23 || m > 59 || sec > 59)
        return false;
    out = QTime(h, m, sec, ms);
    return out.isValid();
}

// Tokens of a statement for finding its table: words (dotted and bracketed names
// joined), single punctuation characters, and a placeholder for quoted literals.
struct Token {
    // depth is the number of parentheses open before the token. A '(' and its matching ')' both
    // carry the outer depth.
    enum Kind { Word, Punct, Literal } kind;
    QString text;
    int depth;
};

// Literal tokens drop their text. Bracketed and double-quoted names become Word tokens with their
// delimiters removed.
QList<Token> tokenize(const QString& s) {
    QList<Token> out;
    int depth = 0;
    qsizetype i = 0;
    while (i < s.size()) {
        QChar c = s[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        qsizetype afterComment = skipComment(s, i);
        if (afterComment != i) {
            i = afterComment;
            continue;
        }
        if (c == QLatin1Char('\'')) {
            i = skipQuoted(s, i, c);
            out.append({Token::Literal, QString(), depth});
            continue;
        }
        if (isNameChar(c) || c == QLatin1Char('[') || c == QLatin1Char('"')) {
            QString name;
            for (;;) {
                if (i < s.size() && (s[i] == QLatin1Char('[') || s[i] == QLatin1Char('"'))) {
                    QChar close = s[i] == QLatin1Char('[') ? QLatin1Char(']') : QLatin1Char('"');
                    qsizetype end = skipQuoted(s, i, close);
                    // end - i - 2 drops both delimiters, so "[dbo].[T]" joins to "dbo.T".
                    name += s.mid(i + 1, end - i - 2);
                    i = end;
                } else {
                    while (i < s.size() && isNameChar(s[i]))
                        name += s[i++];
                }
                // A dot joins two parts only when another name starts right after it. "T."
                // followed by a blank ends the word at "T".
                if (i + 1 < s.size() && s[i] == QLatin1Char('.') &&
                    (isNameChar(s[i + 1]) || s[i + 1] == QLatin1Char('[') ||
                     s[i + 1] == QLatin1Char('"'))) {
                    name += QLatin1Char('.');
                    ++i;
                    continue;
                }
                break;
            }
            out.append({Token::Word, name, depth});
            continue;
        }
        // The depth drops before the append so that ')' gets the same depth as its '('.
        if (c == QLatin1Char(')'))
            --depth;
        out.append({Token::Punct, QString(c), depth});
        if (c == QLatin1Char('('))
            ++depth;
        ++i;
    }
    return out;
}

bool isWord(const Token& t, const char* word) {
    return t.kind == Token::Word && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// These are the tokens that may follow the table reference, and its alias or hint, in a
// single-table SELECT.
bool isClauseEnd(const Token& t) {
    static const char* const words[] = {"where", "order", "group", "having", "for", "option"};
    for (const char* w : words)
        if (isWord(t, w))
            return true;
    return t.kind == Token::Punct && t.text == QLatin1String(";");
}

// Words that can be neither a table name nor an alias.
bool isReserved(const Token& t) {
    static const char* const words[] = {"where", "order", "group", "having", "with",   "union",
                                        "join",  "inner", "left",  "right",  "full",   "cross",
                                        "outer", "on",    "for",   "option", "except", "intersect"};
    for (const char* w : words)
        if (isWord(t, w))
            return true;
    return false;
}

// Only a segment whose key is on this list starts a new pair. Any other segment is added to the
// value of the pair before it.
const char* const kKnownKeys[] = {"provider",
                                  "password",
                                  "pwd",
                                  "persist security info",
                                  "user id",
                                  "uid",
                                  "initial catalog",
                                  "database",
                                  "data source",
                                  "server",
                                  "address",
                                  "connect timeout",
                                  "integrated security",
                                  "trusted_connection",
                                  "workstation id",
                                  "application name",
                                  "extended properties",
                                  "mode",
                                  "location",
                                  "packet size",
                                  "use encryption for data",
                                  "auto translate",
                                  "current language",
                                  "network library",
                                  "network address",
                                  "use procedure for prepare"};

bool isKnownKey(const QString& key) {
    for (const char* k : kKnownKeys)
        if (key.compare(QLatin1String(k), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Trims the value, then removes matching outer quotes and halves the doubled ones inside: 'a''b'
// becomes a'b. Text with mismatched ends is returned trimmed but still quoted.
QString unquote(const QString& value) {
    QString v = value.trimmed();
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) &&
        v.back() == v.front()) {
        QString quote(v.front());
        return v.mid(1, v.size() - 2).replace(quote + quote, quote);
    }
    return v;
}

} // namespace

// "-" alone or empty text has zero digits and throws, as does "+5". With at most 18 digits the
// magnitude stays below 10^18, inside the int64 range.
QString SqlInt(const QString& value) {
    qsizetype i = 0;
    if (value.startsWith(QLatin1Char('-')))
        i = 1;
    const qsizetype digits = value.size() - i;
    bool ok = digits > 0 && digits <= 18;
    for (; ok && i < value.size(); ++i)
        ok = value[i] >= QLatin1Char('0') && value[i] <= QLatin1Char('9');
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(value));
    return value;
}

QString SqlInt(int64_t value) {
    return QString::number(value);
}

// O'Neil becomes 'O''Neil'.
QString QuotedStr(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

QString CanonicalDateTime(const QDateTime& value) {
    // Milliseconds are dropped from the text.
    return value.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString CanonicalDateTime(TDateTime value) {
    return CanonicalDateTime(ToQDateTime(value));
}

QString CanonicalDate(const QDate& value) {
    return value.toString(QStringLiteral("yyyy-MM-dd"));
}

bool ParseDbDateTime(const QString& text, QDateTime& out) {
    const QString s = text.trimmed();
    qsizetype pos = 0;
    QTime time(0, 0);
    // A time alone has its colon at index 1 or 2 ("7:30", "07:30"). A date starts with a
    // four-digit year, so it has digits there.
    if (s.size() >= 3 && (s[1] == QLatin1Char(':') || s[2] == QLatin1Char(':'))) {
        if (!readTime(s, pos, time) || pos != s.size())
            return false;
        out = QDateTime(QDate(1899, 12, 30), time, Qt::UTC);
        return true;
    }
    int y, m, d;
    if (!readDigits(s, pos, 4, 4, y) || !expect(s, pos, '-') || !readDigits(s, pos, 1, 2, m) ||
        !expect(s, pos, '-') || !readDigits(s, pos, 1, 2, d))
        return false;
    // QDate rejects impossible dates, such as month 13 or day 31 in a 30-day month.
    const QDate date(y, m, d);
    if (!date.isValid())
        return false;
    if (pos < s.size()) {
        if (s[pos] != QLatin1Char(' ') && s[pos] != QLatin1Char('T'))
            return false;
        ++pos;
        // Extra blanks after the separator are allowed before the time.
        while (pos < s.size() && s[pos] == QLatin1Char(' '))
            ++pos;
        if (!readTime(s, pos, time) || pos != s.size())
            return false;
    }
    // A wall-clock reading: a local time inside a daylight-saving gap would be void.
    out = QDateTime(date, time, Qt::UTC);
    return out.isValid();
}

namespace {

// Example: "a = :id and b = :ID" gives the text "a = ? and b = ?", occurrences [id, ID] and names
// [id]. Names are de-duplicated without regard to case, and the first spelling is kept.
ParsedStatement parseParameters(const QString& sql) {
    ParsedStatement out;
    out.text.reserve(sql.size());
    qsizetype i = 0;
    while (i < sql.size()) {
        const QChar c = sql[i];
        qsizetype afterComment = skipComment(sql, i);
        if (afterComment != i) {
            out.text += sql.mid(i, afterComment - i);
            i = afterComment;
            continue;
        }
        // Quoted runs are copied unchanged, so a colon inside a literal or a bracketed name is
        // never taken as a placeholder.
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('[')) {
            QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            qsizetype end = skipQuoted(sql, i, close);
            out.text += sql.mid(i, end - i);
            i = end;
            continue;
        }
        if (c == QLatin1Char(':')) {
            // "::" collapses to one ':'. A ':' with no name character after it falls through and
            // is copied as it is.
            if (i + 1 < sql.size() && sql[i + 1] == QLatin1Char(':')) {
                out.text += QLatin1Char(':');
                i += 2;
                continue;
            }
            qsizetype end = i + 1;
            while (end < sql.size() && isNameChar(sql[end]))
                ++end;
            if (end > i + 1) {
                const QString name = sql.mid(i + 1, end - i - 1);
                out.occurrences.append(name);
                bool known = false;
                for (const QString& n : std::as_const(out.names))
                    if (n.compare(name, Qt::CaseInsensitive) == 0)
                        known = true;
                if (!known)
                    out.names.append(name);
                out.text += QLatin1Char('?');
                i = end;
                continue;
            }
        }
        out.text += c;
        ++i;
    }
    return out;
}

} // namespace

ParsedStatement ParseParameters(const QString& sql) {
    // Only a colon is ever rewritten: text without one stands as it is.
    if (!sql.contains(QLatin1Char(':')))
        return ParsedStatement{sql, {}, {}};
    // The station runs the same texts again and again, each thread its own.
    thread_local QHash<QString, ParsedStatement> parsed;
    // The cached entry is keyed by the exact text, so a difference in case or spacing is parsed
    // again.
    const auto found = parsed.constFind(sql);
    if (found != parsed.constEnd())
        return *found;
    // At 256 entries the whole table is dropped instead of one entry being evicted. Later texts
    // then refill it.
    if (parsed.size() >= 256)
        parsed.clear();
    return *parsed.insert(sql, parseParameters(sql));
}

QString WithNationalLiterals(const QString& sql) {
    // Text that is entirely ASCII cannot hold a wide literal, so it is returned without a scan.
    if (isAscii(sql))
        return sql;
    QString out;
    out.reserve(sql.size() + 8);
    qsizetype i = 0;
    while (i < sql.size()) {
        const QChar c = sql[i];
        const qsizetype afterComment = skipComment(sql, i);
        if (afterComment != i) {
            out += QStringView(sql).mid(i, afterComment - i);
            i = afterComment;
            continue;
        }
        // Names are copied whole, so an apostrophe inside a bracketed or double-quoted name never
        // opens a literal.
        if (c == QLatin1Char('"') || c == QLatin1Char('[')) {
            const qsizetype end = skipQuoted(sql, i, c == QLatin1Char('[') ? QLatin1Char(']') : c);
            out += QStringView(sql).mid(i, end - i);
            i = end;
            continue;
        }
        if (c == QLatin1Char('\'')) {
            const qsizetype end = skipQuoted(sql, i, c);
            const QStringView literal = QStringView(sql).mid(i, end - i);
            const bool wide = !isAscii(literal);
            // Already national: an N that ends no longer name.
            const bool marked =
                i > 0 && (sql[i - 1] == QLatin1Char('N') || sql[i - 1] == QLatin1Char('n')) &&
                (i == 1 || !isNameChar(sql[i - 2]));
            if (wide && !marked) {
                // The blank keeps the added N from joining a name written right before the quote:
                // abc'é' becomes abc N'é'.
                if (i > 0 && isNameChar(sql[i - 1]))
                    out += QLatin1Char(' ');
                out += QLatin1Char('N');
            }
            out += literal;
            i = end;
            continue;
        }
        // Names run whole, so that a quote right after one is seen as above.
        if (isNameChar(c)) {
            qsizetype end = i + 1;
            while (end < sql.size() && isNameChar(sql[end]))
                ++end;
            out += QStringView(sql).mid(i, end - i);
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// Pairs each "?" outside quotes and comments with the next value. Example: "a=? and b=?" with
// values [1, "é"] gives "a=? and b=N'é'", and values becomes [1].
QString InlineNationalText(const QString& sql, QList<QVariant>& values) {
    auto isWideText = [](const QVariant& v) {
        // Only a non-null QString holding a character outside ASCII counts. A list with none
        // returns the statement untouched.
        return v.metaType().id() == QMetaType::QString && !v.isNull() && !isAscii(v.toString());
    };
    if (std::none_of(values.cbegin(), values.cend(), isWideText))
        return sql;
    QString out;
    QList<QVariant> kept;
    qsizetype marker = 0;
    qsizetype i = 0;
    while (i < sql.size()) {
        const QChar c = sql[i];
        const qsizetype afterComment = skipComment(sql, i);
        if (afterComment != i) {
            out += QStringView(sql).mid(i, afterComment - i);
            i = afterComment;
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('[')) {
            const qsizetype end = skipQuoted(sql, i, c == QLatin1Char('[') ? QLatin1Char(']') : c);
            out += QStringView(sql).mid(i, end - i);
            i = end;
            continue;
        }
        // Markers beyond the number of values are copied unchanged.
        if (c == QLatin1Char('?') && marker < values.size()) {
            const QVariant& v = values[marker++];
            if (isWideText(v)) {
                if (i > 0 && isNameChar(sql[i - 1]))
                    out += QLatin1Char(' ');
                out += QLatin1Char('N') + QuotedStr(v.toString());
            } else {
                out += c;
                kept.append(v);
            }
            ++i;
            continue;
        }
        out += c;
        ++i;
    }
    // Values with no marker left for them stay at the end of the list, in their order.
    while (marker < values.size())
        kept.append(values[marker++]);
    values = kept;
    return out;
}

// Example: "Select * from dbo.T t with(nolock) Where x=1" gives "dbo.T".
QString SingleTableOf(const QString& sql) {
    const QList<Token> t = tokenize(sql);
    if (t.isEmpty() || !isWord(t[0], "select"))
        return QString();
    qsizetype i = 1;
    // Only a FROM at depth 0 counts. The FROM of a sub-select in the column list sits inside
    // parentheses.
    while (i < t.size() && !(t[i].depth == 0 && isWord(t[i], "from")))
        ++i;
    // A '(' after FROM (a sub-select) or a reserved word gives empty text.
    if (i + 1 >= t.size() || t[i + 1].kind != Token::Word || isReserved(t[i + 1]))
        return QString();
    const QString table = t[i + 1].text;
    i += 2;
    if (i < t.size() && isWord(t[i], "as"))
        ++i;
    if (i < t.size() && t[i].kind == Token::Word && !isReserved(t[i]))
        ++i; // alias
    // Tokens inside the hint have depth above 0. The loop stops on the depth-0 ')', and the
    // increment then steps past it.
    if (i < t.size() && isWord(t[i], "with") && i + 1 < t.size() && t[i + 1].text == "(") {
        i += 2;
        while (i < t.size() && t[i].depth > 0)
            ++i;
        ++i; // the closing parenthesis
    }
    // Anything else after the table, such as a comma before a second table, means the result is
    // empty.
    if (i < t.size() && !isClauseEnd(t[i]))
        return QString();
    // A second FROM or a UNION at the top level means more than one table.
    for (qsizetype j = i; j < t.size(); ++j)
        if (t[j].depth == 0 &&
            (isWord(t[j], "from") || isWord(t[j], "union") || isWord(t[j], "join")))
            return QString();
    return table;
}

// Example: "Password=a;b;User ID=u" splits into "Password=a", "b" and "User ID=u". "b" has no '=',
// so the password becomes "a;b". Segments before the first known key are dropped, and a later
// repeat of a key overrides an earlier one.
ConnectionParts ParseConnectionString(const QString& text) {
    QList<QPair<QString, QString>> pairs;
    QStringList segments = text.split(QLatin1Char(';'));
    // A final ';' leaves an empty last segment, which is removed so that it adds no ";" to the
    // last value.
    if (!segments.isEmpty() && segments.last().trimmed().isEmpty())
        segments.removeLast();
    for (const QString& seg : segments) {
        const qsizetype eq = seg.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? QString() : seg.left(eq).trimmed();
        if (eq >= 0 && isKnownKey(key)) {
            // The key is lowercased for the comparisons below. The value stays raw, untrimmed and
            // possibly quoted.
            pairs.append({key.toLower(), seg.mid(eq + 1)});
        } else if (!pairs.isEmpty()) {
            // A segment that is empty in the middle, as in "a;;b", still adds its ';', so the
            // value keeps both semicolons.
            pairs.last().second += QLatin1Char(';') + seg;
        }
    }
    ConnectionParts out;
    for (auto& [key, raw] : pairs) {
        QString value = raw;
        // An unquoted password keeps its blanks, because the trim in unquote runs only when the
        // password is quoted.
        if (key == QLatin1String("password") || key == QLatin1String("pwd")) {
            // Blanks may belong to a password; only quotes are taken off.
            out.password =
                value.size() >= 2 &&
                        (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
                        value.back() == value.front()
                    ? unquote(value)
                    : value;
            continue;
        }
        value = unquote(value);
        if (key == QLatin1String("provider"))
            out.provider = value;
        else if (key == QLatin1String("user id") || key == QLatin1String("uid"))
            out.login = value;
        else if (key == QLatin1String("initial catalog") || key == QLatin1String("database"))
            out.catalog = value;
        else if (key == QLatin1String("data source") || key == QLatin1String("server") ||
                 key == QLatin1String("address"))
            out.dataSource = value;
    }
    return out;
}

} // namespace platform
