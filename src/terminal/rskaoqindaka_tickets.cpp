#include "terminal/rskaoqindaka.h"

namespace terminal {

// Stand-ins until fines and tickets are built.
void TfrmRSKaoQinDaKa::ApplyLateFine(const QString&, const QString&, platform::TDateTime, bool,
                                     int32_t, const QString&) {}
void TfrmRSKaoQinDaKa::BuyTableTicket(const QString&, const QString&, int32_t, int32_t,
                                      const QString&, platform::TDateTime) {}
void TfrmRSKaoQinDaKa::RefundTableTicket(const QString&, const QString&, const QString&,
                                         platform::TDateTime) {}

} // namespace terminal
