// How every operation reaches the driver: one synchronous request on the process's handle, the
// record serving as input and output.
#include "sdk/dspman/dspman_library.h"

namespace dspman {

bool device_call_raw(uint32_t code, void* in, uint32_t in_size, void* out, uint32_t out_size)
{
    DWORD returned = 0;
    try {
        // Windows promises only a nonzero value for success, so nothing but FALSE is a failure.
        return DeviceIoControl(library().driver, code, in, in_size, out, out_size, &returned, nullptr) !=
               FALSE;
    } catch (...) {
        return false;
    }
}

bool device_call(uint32_t code, void* record, uint32_t size)
{
    return device_call_raw(code, record, size, record, size);
}

uint32_t handle_request(uint32_t code, uint32_t handle)
{
    ioctl::HandleRecord r{};
    if (!handle_call(code, handle, r))
        return DSPMAN_STATUS_DEVICE_IOCTL_FAIL;
    return r.Status;
}

bool value_request(uint32_t code, uint32_t handle, uint32_t* value, uint32_t* status)
{
    ioctl::HandleValueRecord r{};
    if (!handle_call(code, handle, r))
        return false;
    if (value)
        *value = r.Value;
    *status = r.Status;
    return true;
}

bool copy_name(char (&field)[ioctl::kNameField], const char* name)
{
    std::memset(field, 0, sizeof field);
    if (!name)
        return true;
    const size_t length = strnlen(name, ioctl::kNameField);
    if (length > ioctl::kMaxName)
        return false;
    std::memcpy(field, name, length);
    return true;
}

uint32_t dsp_count(uint32_t* count)
{
    ioctl::DSPCountRecord r{};
    if (!device_call(ioctl::constIOCTLdspmanDSPCount, r))
        return DSPMAN_STATUS_DEVICE_IOCTL_FAIL;
    *count = r.Count;
    return r.Status;
}

} // namespace dspman
