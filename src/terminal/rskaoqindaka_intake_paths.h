#pragma once
// What the intake paths share (rskaoqindaka_intake*.cpp): the clock-in hand-over, error
// classes and small guards. The paths live one per file:
//   rskaoqindaka_intake.cpp       the intake's state and the window's timer tick
//   rskaoqindaka_intake_card.cpp  the serial and USB card readers
//   rskaoqindaka_intake_gate.cpp  the fingerprint system's gate records
// Only these files include this header.

#include "terminal/rskaoqindaka.h"
#include "terminal/rskaoqindaka_intake.h"

#include <QString>

#include <exception>

namespace terminal::intake {

extern const QString kNotRecordedHint;
extern const QString kOutage;

// Clears a flag when the scope ends, whichever way.
struct FlagGuard {
    bool& flag;
    ~FlagGuard() { flag = false; }
};

// The busy cursor while a clock-in runs, off again on every path.
struct BusyCursor {
    BusyCursor();
    ~BusyCursor();
};

bool isConnectionFailure(const std::exception& e);
QString messageOf(const std::exception& e);
// Text from another system as a log line can show it.
QString printable(QString text);
TIntake& intakeOf(TfrmRSKaoQinDaKa& w);
TClockInResult CallClockIn(TfrmRSKaoQinDaKa& w, const QString& dangAnId,
                           platform::TDateTime clockTime,
                           TClockInSource source = TClockInSource::Card);

// The paths the timer tick polls.
void PollGateRecords(TfrmRSKaoQinDaKa& w, platform::TDateTime now);
void PollUsbReader(TfrmRSKaoQinDaKa& w);

} // namespace terminal::intake
