// Runs HLKDAQ in this process as the system would: loads the driver with its registry, lets the
// Plug and Play manager add and start every board of the machine, and makes the control device
// reachable as "\\.\TalvoDAQ" through the Win32 layer. Destroying the host removes the boards and
// unloads the driver.
#pragma once

#include <memory>
#include <string>

#include "driver/daq/hlkdaq.h"
#include "platform/kernel/pnp.h"

namespace daq {

class DriverHost
{
public:
    struct Options
    {
        // Registry contents (the registry file's text); empty: the file QMB_KERNEL_REGISTRY names,
        // or an empty registry (every setting at its default).
        std::string registry_text;
        bool register_device_file = true;
    };

    // Null (and *status) when the driver does not load. Boards that fail to start are left
    // added but not started, as the system leaves them.
    static std::unique_ptr<DriverHost> start(const Options& options, kernel::NTSTATUS* status);
    ~DriverHost();
    DriverHost(const DriverHost&) = delete;
    DriverHost& operator=(const DriverHost&) = delete;

    kernel::PnpManager& pnp() { return *pnp_; }
    kernel::DRIVER_OBJECT* driver() const { return driver_; }
    size_t boards_started() const;

private:
    DriverHost() = default;
    kernel::DRIVER_OBJECT* driver_ = nullptr;
    std::unique_ptr<kernel::PnpManager> pnp_;
    bool device_file_ = false;
};

// The process's own instance, started on first use over the process's machine (the driver is
// part of the system that a client process attaches to). Null when it could not start.
DriverHost* system_driver();

} // namespace daq
