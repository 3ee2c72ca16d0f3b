#include "terminal/rskaoqindaka.h"

namespace terminal {

// Stand-in until the clock-in is built.
bool TfrmRSKaoQinDaKa::ClockIn(const QString&, platform::TDateTime) {
    return false;
}

} // namespace terminal
