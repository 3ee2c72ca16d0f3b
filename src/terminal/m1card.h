#pragma once
// The USB M1 card readers: open, close, ask for the card on the reader (its serial as the
// 10-digit card number) and the beep after a clock-in, for the three reader models.
//
//   model 0: libsymif.so at 57600 baud
//   model 1: libmwrf32.so at 115200 baud
//   model 2: libsymif.so at 19200 baud, or at 57600 when the reader does not answer at 19200
//
// Errors of the reader libraries (a library or function that cannot be loaded) reach the
// caller as platform::EM1ReaderError.

#include <QString>

#include <cstdint>

namespace terminal {

// The open reader's handle; above 0 = open. Written by OpenReader alone.
extern int32_t ReaderHandle;

// True when Handle is above 0 afterwards. A model outside 0 to 2 leaves Handle as it is.
bool OpenReader(int16_t Model, int32_t Port, int32_t& Handle);
// Nothing for a handle of 0 or below.
void CloseReader(int16_t Model, int32_t Handle);
// The card number of the card on the reader, or empty text when none answered. The reader
// is reset after every request, also when it fails.
void ReadCardNo(int16_t Model, int32_t Handle, QString& CardNo);
// The beep that follows a clock-in.
void BeepAfterClockIn(int16_t Model, int32_t Handle);

// A card serial as the card number: unsigned decimal, zero-padded to 10 digits.
QString CardNoOfSerial(uint32_t Serial);

} // namespace terminal
