#pragma once
// The C interface of the two USB M1 reader libraries, libsymif.so and libmwrf32.so, as the
// station calls them. Every argument is 32 bits wide; handles are signed 32-bit (above 0 =
// open); statuses are 16-bit (0 = the reader answered, and for a card request: a card
// answered and its serial is in the cell). Usable from C and C++.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// libsymif.so
typedef int32_t (*m1_open_reader_fn)(int32_t port, int32_t baud);
typedef void (*m1_close_reader_fn)(int32_t handle);
typedef int16_t (*m1_check_card_fn)(int32_t handle, int32_t mode, uint32_t* serial);
typedef void (*m1_sleep_card_fn)(int32_t handle);
typedef void (*m1_mif_reset_fn)(int32_t handle, int32_t ms);
typedef int16_t (*m1_cmd_beep_fn)(int32_t handle, int32_t length, int32_t times);

// libmwrf32.so
typedef int32_t (*m1_rf_init_fn)(int32_t port, int32_t baud);
typedef void (*m1_rf_exit_fn)(int32_t handle);
typedef int16_t (*m1_rf_card_fn)(int32_t handle, int32_t mode, uint32_t* serial);
typedef void (*m1_rf_reset_fn)(int32_t handle, int32_t ms);
typedef void (*m1_rf_beep_fn)(int32_t handle, int32_t length);

#ifdef __cplusplus
}
#endif
