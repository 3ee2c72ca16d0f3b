#include "terminal/rskaoqindaka.h"

namespace terminal {

// Stand-ins until the intake paths are built.
void TfrmRSKaoQinDaKa::Timer1Timer() {}
void TfrmRSKaoQinDaKa::Comm1ReceiveData(const QByteArray&) {}

} // namespace terminal
