#pragma once
// Statements of the card lookup and the clock-in that the benchmark also runs on their own,
// as the station sends them. Each is defined, with what its arguments stand for, in the
// file that sends it.

#include "platform/db/connection.h"

#include <QString>

namespace terminal {

// rskaoqindaka_intake_card.cpp
extern const QString kCardLookup;

namespace clockin {

// rskaoqindaka_clockin_employee.cpp
extern const QString kMonthFigures;

// rskaoqindaka_clockin_windows.cpp
extern const platform::DialectSql kArrivalWindow;
extern const QString kClockInMark;

} // namespace clockin

} // namespace terminal
