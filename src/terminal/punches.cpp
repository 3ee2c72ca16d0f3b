#include "terminal/punches.h"

#include "core/statement.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"

namespace terminal {

namespace {

// clang-format off

// The punch a clock-in of this employee at this time writes. The SQLite schema keeps
// punch times in canonical text.
const platform::DialectSql kPunchExistsSql{
    QStringLiteral(R"(Select Count(*)
From RS_KaoQinMingXi
Where DA_ID=:DA_ID
  And KQMX_Time=:KQMX_Time)"),
    QStringLiteral(R"(Select Count(*)
From RS_KaoQinMingXi
Where DA_ID=:DA_ID
  And KQMX_Time=datetime(:KQMX_Time))")};

// clang-format on

} // namespace

bool PunchExists(platform::TADOConnection& db, const QString& dangAnId, platform::TDateTime time) {
    platform::TADOQuery query;
    query.SetConnection(&db);
    core::OpenStatement(query, kPunchExistsSql.For(db),
                        {{"DA_ID", dangAnId}, {"KQMX_Time", core::DateTimeValue(time)}});
    return query.Fields(0).AsInteger() > 0;
}

} // namespace terminal
