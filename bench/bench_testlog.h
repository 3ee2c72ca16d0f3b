#pragma once
// The moments the station writes a line of its test log (platform::SetTestLog, the file
// STATION_TEST_LOG names): each line is written by opening the file, appending the line
// and closing it, and the opening is seen here as it happens (this executable's open64
// comes before the C library's). The lines themselves are read from the file afterwards,
// in the order of the openings.

#include <QString>

#include <functional>

namespace bench {

// Calls written() on the writing thread each time the file is opened; an empty file name
// stops it.
void WatchTestLog(const QString& file, std::function<void()> written);

} // namespace bench
