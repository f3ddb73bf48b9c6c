// The library's process-wide state (one connection to the driver a process) and the one way
// requests reach the driver.
#pragma once

#include <cstdint>
#include <cstring>

#include "driver/daq/dspman_ioctl.h"
#include "platform/win32/windows.h"
#include "sdk/dspman/dspman.h"
#include "sdk/dspman/mapping_window.h"

namespace dspman {

inline constexpr uint32_t kDSPMappingRows = 10;
inline constexpr uint32_t kDefaultClockFrequency = 100000000;

// Platform codes: only 2 (Windows 9x after 95) and 3 (the NT family) get past attach.
inline constexpr uint32_t kPlatformUnsupported = 1;
inline constexpr uint32_t kPlatformWindows9x = 2;
inline constexpr uint32_t kPlatformNT = 3;

struct Library
{
    HANDLE driver = INVALID_HANDLE_VALUE;
    uint32_t platform = 0;
    uint32_t clock_frequency = kDefaultClockFrequency;
    MappingRow DSPMappingTable[kDSPMappingRows]{}; // the address windows of DSP indexes 0..9
    CRITICAL_SECTION message_lock{};
    bool message_lock_created = false;
    bool handler_installed = false;
};

Library& library();

uint32_t platform_code(const OSVERSIONINFOA& version);
// Attach from the platform check on (the platform code given), and detach. Both return 1 or 0.
BOOL attach(uint32_t platform);
BOOL detach();
BOOL WINAPI ControlHandler(DWORD control_type);

// Sends one request whose record is `record` (input and output alike). False when the device
// call itself failed.
bool device_call(uint32_t code, void* record, uint32_t size);
// The same with separate input and output buffers (either may be null with size 0).
bool device_call_raw(uint32_t code, void* in, uint32_t in_size, void* out, uint32_t out_size);
template <class Record> bool device_call(uint32_t code, Record& record)
{
    return device_call(code, &record, sizeof record);
}
// The same for a record whose second word is the handle of what the request is about.
template <class Record> bool handle_call(uint32_t code, uint32_t handle, Record& record)
{
    record.Handle = handle;
    return device_call(code, record);
}

// A request with nothing but the handle: the driver's status, or DSPMAN_STATUS_DEVICE_IOCTL_FAIL
// when the device call itself failed.
uint32_t handle_request(uint32_t code, uint32_t handle);
// A request that returns one word for the handle, stored in `*value` (when not null) as the
// driver left it. False when the device call itself failed; `*status` is the driver's status.
bool value_request(uint32_t code, uint32_t handle, uint32_t* value, uint32_t* status);
// A request that returns one record for the handle, stored in `*out` (when not null) as the
// driver left it: the driver's status, or DSPMAN_STATUS_DEVICE_IOCTL_FAIL.
template <class Request, class Record> uint32_t record_request(uint32_t code, uint32_t handle, Record* out)
{
    Request r{};
    if (!handle_call(code, handle, r))
        return DSPMAN_STATUS_DEVICE_IOCTL_FAIL;
    if (out)
        *out = r.Info;
    return r.Status;
}

// Copies a name into a record's 16-byte field; false (nothing copied) when it is longer than 15
// characters. A null name is sent as the empty name.
bool copy_name(char (&field)[ioctl::kNameField], const char* name);

// The DSP count with the device call's outcome kept apart from the count: 10 when it failed.
uint32_t dsp_count(uint32_t* count);

// The name of a DSP manager status code ("statusUnknownErrorCode" for codes without one).
const char* StatusName(uint32_t status);

} // namespace dspman
