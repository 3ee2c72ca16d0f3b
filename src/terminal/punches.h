#pragma once
// The punch record of an identification. A clock-in that wrote it has finished, so a record
// replayed or tried again (a device record after a crash, a gate record whose mark did not
// go through) is recognised by it and not clocked in twice.

#include "platform/datetime.h"

#include <QString>

namespace platform {
class TADOConnection;
}

namespace terminal {

// Whether the employee has a punch at exactly this time. Raises the database's errors; the
// connection must be open (a statement on a closed one would log in on the caller's thread).
bool PunchExists(platform::TADOConnection& db, const QString& dangAnId, platform::TDateTime time);

} // namespace terminal
