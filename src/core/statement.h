#pragma once
// Statements whose values are bound to their ":name" placeholders rather than pasted into
// the text: the text is the same at every call, so the connection keeps it prepared, and no
// value is ever read as SQL. Values are bound as given: a text as the same characters the
// quoted literal held, so that what is stored and compared does not change.

#include "platform/db/db.h"

#include <QString>
#include <QVariant>

#include <initializer_list>

namespace core {

// One placeholder's value.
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

// The employee key as a bound value: decimal digits (checked, EConvertError otherwise) as
// the integer the unquoted key in a statement stood for (an int where it fits).
QVariant KeyValue(const QString& key);

} // namespace core
