#include "terminal/m1card.h"

#include "platform/m1reader/library.h"

namespace terminal {

int32_t ReaderHandle = 0;

namespace {

bool usesSymif(int16_t model) {
    return model == 0 || model == 2;
}

void resetAfterRequest(int16_t model, int32_t handle) {
    if (model == 1) {
        platform::mwrf32::rf_reset(handle, 10);
    } else {
        platform::symif::sleep_card(handle);
        platform::symif::mif_reset(handle, 10);
    }
}

} // namespace

bool OpenReader(int16_t Model, int32_t Port, int32_t& Handle) {
    switch (Model) {
    case 0:
        Handle = platform::symif::open_reader(Port, 57600);
        break;
    case 1:
        Handle = platform::mwrf32::rf_init(Port, 115200);
        break;
    case 2:
        // The test beep tells whether the reader speaks 19200 baud. The first handle stays
        // open: the library keeps one per port and the reader is asked again on it.
        Handle = platform::symif::open_reader(Port, 19200);
        if (platform::symif::cmd_beep(Handle, 10, 1) != 0)
            Handle = platform::symif::open_reader(Port, 57600);
        break;
    default:
        break;
    }
    return Handle > 0;
}

void CloseReader(int16_t Model, int32_t Handle) {
    if (Handle <= 0)
        return;
    if (usesSymif(Model))
        platform::symif::close_reader(Handle);
    else if (Model == 1)
        platform::mwrf32::rf_exit(Handle);
}

void ReadCardNo(int16_t Model, int32_t Handle, QString& CardNo) {
    CardNo.clear();
    if (!usesSymif(Model) && Model != 1)
        return;

    uint32_t serial = 0;
    int16_t status = 0;
    try {
        status = Model == 1 ? platform::mwrf32::rf_card(Handle, 0, &serial)
                            : platform::symif::check_card(Handle, 0, &serial);
    } catch (...) {
        // The reader is put back to rest after every request; the request's error is the
        // one that counts.
        try {
            resetAfterRequest(Model, Handle);
        } catch (...) {
        }
        throw;
    }
    resetAfterRequest(Model, Handle);
    if (status == 0)
        CardNo = CardNoOfSerial(serial);
}

void BeepAfterClockIn(int16_t Model, int32_t Handle) {
    if (usesSymif(Model))
        platform::symif::cmd_beep(Handle, 30, 1);
    else if (Model == 1)
        platform::mwrf32::rf_beep(Handle, 30);
}

QString CardNoOfSerial(uint32_t Serial) {
    return QStringLiteral("%1").arg(Serial, 10, 10, QLatin1Char('0'));
}

} // namespace terminal
