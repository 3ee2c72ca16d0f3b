#pragma once
// Statements whose values are bound to their ":name" placeholders rather than pasted into
// the text: the text is the same at every call, so the connection keeps it prepared, and no
// value is ever read as SQL. Values are bound as given: a text as the same characters the
// quoted literal held, so that what is stored and compared does not change. Every value a
// statement of the station takes is bound here, and only here.

#include "platform/datetime.h"
#include "platform/db/db.h"

#include <QString>
#include <QVariant>

#include <initializer_list>
#include <vector>

namespace core {

// One placeholder's value: a QString binds as text, an int as a 32-bit integer, a double as
// a floating-point number; a date and time goes as DateTimeValue.
struct Bound {
    const char* name;
    QVariant value;
};
using BoundValues = std::initializer_list<Bound>;

// The query closed, its text set and the values bound. A name that is no placeholder of
// the text, or a placeholder without a value, raises EDatabaseError.
void SetStatement(platform::TADOQuery& query, const QString& sql, BoundValues values);
// The same, then opened (errors raise).
void OpenStatement(platform::TADOQuery& query, const QString& sql, BoundValues values);

// The command with a fresh parameter list for sql and the values bound, as strictly.
platform::TADOCommand& SetCommand(platform::TADOCommand& command, const QString& sql,
                                  BoundValues values);
// The same with values put together at run time (columns that vary with the statement).
platform::TADOCommand& SetCommand(platform::TADOCommand& command, const QString& sql,
                                  const std::vector<Bound>& values);

// The employee key as a bound value: decimal digits (checked, EConvertError otherwise) as
// the integer the unquoted key in a statement stood for (an int where it fits).
QVariant KeyValue(const QString& key);

// A date and time as a bound value, as a date-time column takes it. A TDateTime is a plain
// double: given bare, it would be bound as that number.
QVariant DateTimeValue(platform::TDateTime value);

} // namespace core
