// The Plug and Play and power manager with the PCI bus driver under it. The bus driver gives
// every PCI function of the machine that the function driver serves a physical device object,
// completes the requests that reach the bottom of the stack (a start may be failed or left
// pending on purpose), builds the raw and translated resource lists from the function's BARs
// and interrupt line, and powers the function: in D3 it loses its configuration and its state.
//
// A test plays the system's Plug and Play manager: it adds devices, sends start, stop, remove,
// surprise removal and query requests, and system or device power requests, each on the calling
// thread, which is a system thread at passive level for the time of the request.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/kernel/io.h"

namespace kernel {

struct PciIdentity
{
    uint16_t vendor;
    uint16_t device;
};

class PnpManager
{
public:
    // Enumerates the installed machine's PCI functions that match `ids`, in bus order.
    PnpManager(DRIVER_OBJECT* function_driver, std::vector<PciIdentity> ids);
    ~PnpManager();
    PnpManager(const PnpManager&) = delete;
    PnpManager& operator=(const PnpManager&) = delete;

    size_t count() const { return pdos_.size(); }
    DEVICE_OBJECT* fdo(size_t index) const; // the top of the stack, null before add_device

    NTSTATUS add_device(size_t index);
    NTSTATUS start(size_t index);
    NTSTATUS query_remove(size_t index);
    NTSTATUS cancel_remove(size_t index);
    NTSTATUS remove(size_t index);
    NTSTATUS query_stop(size_t index);
    NTSTATUS cancel_stop(size_t index);
    NTSTATUS stop(size_t index);
    // The device is gone from the bus before the request (reads answer all ones).
    NTSTATUS surprise_removal(size_t index);
    NTSTATUS set_device_power(size_t index, DEVICE_POWER_STATE state);
    // To every device that has a stack, in order (power-up) or reverse order (power-down).
    NTSTATUS set_system_power(SYSTEM_POWER_STATE state);

    // Knobs of the bus driver for the next start request of a device.
    void fail_next_start(size_t index, NTSTATUS status);
    void pend_next_start(size_t index);

private:
    NTSTATUS send(size_t index, UCHAR major, UCHAR minor, const IO_STACK_LOCATION* parameters);

    DRIVER_OBJECT* function_driver_;
    DRIVER_OBJECT* bus_driver_ = nullptr;
    std::vector<DEVICE_OBJECT*> pdos_;
    std::vector<bool> added_;
};

// Interrupt level the bus driver assigns to a machine line.
inline KIRQL device_irql(ULONG line)
{
    return static_cast<KIRQL>(4 + line % 24);
}

} // namespace kernel
