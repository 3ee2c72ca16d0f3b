#pragma once
// The USB M1 reader libraries, loaded at run time from a configured folder on the first call
// that needs one (a station without a USB reader needs neither file). Each function calls
// the library function of the same name; a library or function that cannot be found raises
// EM1ReaderError with the loader's reason.

#include "platform/errors.h"

#include <QString>

#include <cstdint>

namespace platform {

class TIniFile;

class EM1ReaderError : public Exception {
public:
    using Exception::Exception;
};

struct M1ReaderSettings {
    // Folder of libsymif.so and libmwrf32.so; empty = the executable's folder.
    QString libraryFolder;
};

// Process-wide; a library is loaded from the folder set when it is first needed.
void SetM1ReaderSettings(const M1ReaderSettings& settings);
M1ReaderSettings GetM1ReaderSettings();
// Key "M1ReaderLibFolder" of a section; a relative folder is taken from programFolder,
// which is also the folder when the key is missing or empty.
M1ReaderSettings ReadM1ReaderSettings(const TIniFile& ini, const QString& section,
                                      const QString& programFolder);

// Lets go of both libraries; the next call loads them again (from the folder then set).
void UnloadM1ReaderLibraries();

namespace symif {
inline const char* const kLibraryFile = "libsymif.so";
int32_t open_reader(int32_t port, int32_t baud);
void close_reader(int32_t handle);
int16_t check_card(int32_t handle, int32_t mode, uint32_t* serial);
void sleep_card(int32_t handle);
void mif_reset(int32_t handle, int32_t ms);
int16_t cmd_beep(int32_t handle, int32_t length, int32_t times);
} // namespace symif

namespace mwrf32 {
inline const char* const kLibraryFile = "libmwrf32.so";
int32_t rf_init(int32_t port, int32_t baud);
void rf_exit(int32_t handle);
int16_t rf_card(int32_t handle, int32_t mode, uint32_t* serial);
void rf_reset(int32_t handle, int32_t ms);
void rf_beep(int32_t handle, int32_t length);
} // namespace mwrf32

} // namespace platform
