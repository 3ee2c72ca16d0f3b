#pragma once
// SQL text helpers: safe pasting of values into statements, the canonical date-time
// texts of the SQLite backend, and the parsing the layer does on statements and on
// connection strings.

#include "platform/datetime.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>

namespace platform {

// A value pasted into SQL text without quotes (employee key, plan id, record id):
// an optional minus sign and decimal digits, nothing else (no blanks), at most 18
// digits. Raises EConvertError otherwise; returns the text unchanged.
QString SqlInt(const QString& value);
QString SqlInt(int64_t value);

// Text as a quoted SQL literal: single quotes around, inner quotes doubled.
QString QuotedStr(const QString& text);

// The canonical texts of date-times and dates in the SQLite backend.
QString CanonicalDateTime(const QDateTime& value); // "yyyy-MM-dd hh:mm:ss"
QString CanonicalDateTime(TDateTime value);
QString CanonicalDate(const QDate& value); // "yyyy-MM-dd"

// Reads "yyyy-MM-dd", "yyyy-MM-dd hh:mm", "yyyy-MM-dd hh:mm:ss[.zzz]" (also with 'T'
// between date and time) and a time alone "hh:mm[:ss]" (day 0 of the platform,
// 1899-12-30). Surrounding blanks are ignored. False when the text is none of them or
// names an impossible date or time.
bool ParseDbDateTime(const QString& text, QDateTime& out);

// A statement whose ":name" placeholders became "?" markers, with the name of each
// marker in order and the distinct names in order of first appearance. Quoted texts,
// bracketed or double-quoted names and comments are left alone; "::" stands for ":".
struct ParsedStatement {
    QString text;
    QStringList occurrences;
    QStringList names;
};
ParsedStatement ParseParameters(const QString& sql);

// The statement with every quoted literal that holds a character outside ASCII written
// as a national one (N'...'), for SQL Server. Names, comments and literals marked already
// are left alone.
QString WithNationalLiterals(const QString& sql);

// The statement with each "?" marker whose value (values, in marker order) is text
// holding a character outside ASCII replaced by that text as a national literal; those
// values leave the list.
QString InlineNationalText(const QString& sql, QList<QVariant>& values);

// The one table a SELECT reads ("Select * from T [alias] [with(...)] Where ..."), or
// empty text when it reads none, several, a join or a sub-select.
QString SingleTableOf(const QString& sql);

// The parts of an OLE DB connection string that the layer uses. Keys are compared
// without regard to case; a value may be quoted ("..." or '...'); a segment that is not
// a known key continues the value before it, so a password may hold a semicolon.
struct ConnectionParts {
    QString provider;
    QString dataSource;
    QString catalog;
    QString login;
    QString password;
};
ConnectionParts ParseConnectionString(const QString& text);

} // namespace platform
