#include "terminal/rskaoqindaka.h"

namespace terminal {

// Stand-in until the attendance devices are built.
void TfrmRSKaoQinDaKa::tmKQTimer() {}

} // namespace terminal
