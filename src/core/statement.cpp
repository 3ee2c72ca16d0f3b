#include "core/statement.h"

#include <algorithm>
#include <limits>

namespace core {

namespace {

// Every placeholder gets its value here, so that none keeps one of an earlier call.
template <typename Statement>
void Bind(Statement& statement, const Bound* first, const Bound* last) {
    platform::TParameters& parameters = statement.Parameters();
    for (const Bound* v = first; v != last; ++v)
        parameters.ParamByName(QString::fromLatin1(v->name)).SetValue(v->value);
    for (int i = 0; i < parameters.Count(); ++i) {
        const QString& name = parameters[i].Name();
        const bool given = std::any_of(first, last, [&](const Bound& v) {
            return name.compare(QLatin1String(v.name), Qt::CaseInsensitive) == 0;
        });
        if (!given)
            throw platform::EDatabaseError(QStringLiteral("No value for parameter '%1'").arg(name));
    }
}

} // namespace

void SetStatement(platform::TADOQuery& query, const QString& sql, BoundValues values) {
    query.Close();
    query.SQL().SetText(sql);
    Bind(query, values.begin(), values.end());
}

void OpenStatement(platform::TADOQuery& query, const QString& sql, BoundValues values) {
    SetStatement(query, sql, values);
    query.Open();
}

platform::TADOCommand& SetCommand(platform::TADOCommand& command, const QString& sql,
                                  BoundValues values) {
    command.Parameters().Clear();
    command.SetCommandText(sql);
    Bind(command, values.begin(), values.end());
    return command;
}

platform::TADOCommand& SetCommand(platform::TADOCommand& command, const QString& sql,
                                  const std::vector<Bound>& values) {
    command.Parameters().Clear();
    command.SetCommandText(sql);
    Bind(command, values.data(), values.data() + values.size());
    return command;
}

QVariant KeyValue(const QString& key) {
    const qlonglong value = platform::SqlInt(key).toLongLong();
    // Typed as the unquoted number was: an int where it fits, so that SQL Server compares
    // an INT key column with an INT and seeks its index as before.
    if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
        return static_cast<int>(value);
    return value;
}

QVariant DateTimeValue(platform::TDateTime value) {
    // What TParameter::SetAsDateTime keeps: the column gets the same value either way.
    return platform::ToQDateTime(value);
}

} // namespace core
