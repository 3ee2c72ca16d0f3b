#pragma once
// Helpers every part of the station calls: connection strings, message boxes, the busy
// cursor and a few string and time helpers.

#include "platform/datetime.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace platform {
class TADOQuery;
}

namespace foundation {

using platform::TDateTime;
using TSplitArray = QStringList;

// The caption of every box the station shows through ShowMsg.
inline const QString kMsgCaption = QStringLiteral("系统提示");

QString GetConnectionString(const QString& server, const QString& catalog, const QString& kind,
                            const QString& passwordText);
TSplitArray SplitString(const QString& text, QChar sep);
int ShowMsg(const QString& text, int style = 0);
// Opens the query unless its connection is closed. A connection-level failure (E_FAIL)
// writes the statement to SQLError.log in the current directory and disconnects; other
// database errors give false silently; other errors of the station are shown.
bool OpenQuery(platform::TADOQuery& query);
// Opens the query; every error raises. A connection-level failure (E_FAIL) first writes the
// statement to SQLError.log and disconnects, as OpenQuery does.
void OpenQueryOrRaise(platform::TADOQuery& query);
void SetBusyCursor(bool busy);
QString LeftStr(const QString& text, int n);
// Waits while the main thread's events keep running, asleep between them. The wait ends
// early when done (asked after each batch of events) answers true.
void Delay(int32_t ms, const std::function<bool()>& done = {});
TDateTime MinutesToTime(int32_t n);
int64_t RoundHalfUp(double x);
TDateTime FirstDayOfMonth(TDateTime d);

} // namespace foundation
