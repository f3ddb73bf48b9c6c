// Device files: what CreateFileA reaches under "\\.\<name>". The driver's control device
// ("TalvoDAQ") and the serial ports ("COM1".."COM31") are objects of the process that register an
// opener here; every successful CreateFileA on the name asks the opener for one open's state,
// and CloseHandle destroys that state.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/win32/win32_types.h"

namespace win32 {

// One open of a device that CreateFile reached by name; CloseHandle destroys it.
class DeviceOpen
{
public:
    virtual ~DeviceOpen() = default;
    // As DeviceIoControl: TRUE on success; on FALSE the implementation has called SetLastError.
    virtual BOOL device_io_control(DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                                   DWORD* returned) = 0;
    virtual BOOL read_file(void* buffer, DWORD size, DWORD* done);        // default: ERROR_INVALID_FUNCTION
    virtual BOOL write_file(const void* buffer, DWORD size, DWORD* done); // default: ERROR_INVALID_FUNCTION
};

// Opens one handle's worth of state; returns null and sets *error (a Win32 error code) on failure.
using DeviceOpener = std::function<std::unique_ptr<DeviceOpen>(DWORD desired_access, DWORD* error)>;

// name without the "\\.\" prefix ("TalvoDAQ", "COM1"); case-insensitive. Re-registering replaces.
// Opens already made keep their state until they are closed.
void register_device(const std::string& name, DeviceOpener opener);
void unregister_device(const std::string& name);

} // namespace win32
