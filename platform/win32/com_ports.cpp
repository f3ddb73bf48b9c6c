/*
 * Offers serial ports as device files that answer the driver's base-address request. install works
 * under one lock: it unregisters every name it registered before, then registers each in-range
 * port with an opener that captures its own copy of the Port, and sorts the list by number. Each
 * successful open becomes a PortOpen holding yet another copy, so a later install changes neither
 * the answers nor the failure flags of opens already made. installed returns a copy of the list
 * taken under the same lock.
 */
#include "platform/win32/com_ports.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/win32/device_files.h"
#include "platform/win32/errors.h"

namespace win32::com_ports {
namespace {

std::mutex& lock()
{
    static std::mutex m;
    return m;
}

std::vector<Port>& registered()
{
    static std::vector<Port> ports;
    return ports;
}

class PortOpen : public DeviceOpen
{
public:
    explicit PortOpen(Port port) : port_(port) {}

    BOOL device_io_control(DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                           DWORD* returned) override
    {
        // The count is zeroed first so that every failure below reports no bytes.
        if (returned)
            *returned = 0;
        // The checks run in this order: an unknown code fails before request_fails is looked at,
        // and a failing port gives ERROR_GEN_FAILURE even with short buffers.
        if (code != IOCTL_SERIAL_BASE_ADDRESS) {
            SetLastError(ERROR_INVALID_FUNCTION);
            return FALSE;
        }
        if (port_.request_fails) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        if (!in || in_size < 8 || !out || out_size < 8) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // The base goes low byte first into bytes 0 to 3 whatever the host's byte order, and bytes
        // 4 to 7 stay zero: base 0x3F8 gives F8 03 00 00 00 00 00 00.
        uint8_t answer[8] = {};
        for (int i = 0; i < 4; ++i)
            answer[i] = static_cast<uint8_t>(port_.base >> (8 * i));
        std::memcpy(out, answer, sizeof answer);
        if (returned)
            *returned = sizeof answer;
        return TRUE;
    }

private:
    Port port_;
};

std::string device_name(unsigned number)
{
    return "COM" + std::to_string(number);
}

} // namespace

void install(const std::vector<Port>& ports)
{
    std::lock_guard l(lock());
    // Every earlier name is removed before re-registering, so a port left out of the new list can
    // no longer be opened.
    for (const Port& old : registered())
        unregister_device(device_name(old.number));
    registered().clear();
    for (const Port& port : ports) {
        // Out-of-range numbers are skipped silently. With duplicate numbers both go into the list,
        // but the later opener replaces the earlier one's registration.
        if (port.number < first_number || port.number > last_number)
            continue;
        registered().push_back(port);
        register_device(device_name(port.number), [port](DWORD, DWORD* error) -> std::unique_ptr<DeviceOpen> {
            if (port.open_fails) {
                *error = ERROR_ACCESS_DENIED;
                return nullptr;
            }
            return std::make_unique<PortOpen>(port);
        });
    }
    std::sort(registered().begin(), registered().end(),
              [](const Port& a, const Port& b) { return a.number < b.number; });
}

std::vector<Port> installed()
{
    std::lock_guard l(lock());
    return registered();
}

} // namespace win32::com_ports
