/* The C interface of an attendance-device driver library, loaded by the station at run
 * time (setting DeviceDriver). docs/devices.md describes every function.
 *
 * Results: 1 = yes / done, 0 = no / not done (the device said no, or has nothing),
 * a negative number = the driver itself failed (the station raises an error with it).
 * Texts are UTF-8 and NUL-terminated. One handle serves one device connection; the
 * station calls a handle from one thread at a time, not necessarily the one that opened
 * it. The event handler may run on any thread of the driver. */
#ifndef ATTDEV_ABI_H
#define ATTDEV_ABI_H

#ifdef __cplusplus
extern "C" {
#endif

#define ATTDEV_ABI_VERSION 1
#define ATTDEV_ENROLL_SIZE 64

typedef struct attdev_device attdev_device;

typedef struct attdev_record {
    char enroll_number[ATTDEV_ENROLL_SIZE];
    int verify_method;
    int att_state;
    int year, month, day, hour, minute, second;
    int work_code;
} attdev_record;

/* One attendance reported as it happens. The record is valid during the call only. */
typedef void (*attdev_event_fn)(void* context, const attdev_record* record, int is_invalid);

int attdev_abi_version(void);
attdev_device* attdev_open(void);
/* After it returns, the event handler is not running and never runs again. */
void attdev_close(attdev_device* device);
int attdev_connect(attdev_device* device, const char* address, int port);
int attdev_enable(attdev_device* device, int machine, int enabled);
/* NULL fn removes the handler; after that returns, the old handler is not running. */
int attdev_set_event_handler(attdev_device* device, attdev_event_fn fn, void* context);
int attdev_register_events(attdev_device* device, int machine, int mask);
int attdev_last_error(attdev_device* device, int* code);
int attdev_status(attdev_device* device, int machine, int status, int* value);
int attdev_read_all(attdev_device* device, int machine);
int attdev_next_record(attdev_device* device, int machine, attdev_record* record);
int attdev_clear(attdev_device* device, int machine);

#ifdef __cplusplus
}
#endif

#endif
