#include "driver/host/driver_host.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/kernel/io_manager.h"
#include "platform/kernel/registry.h"
#include "vboard/firmware/dsp_firmware.h"
#include "vboard/machine.h"

namespace daq {

using namespace kernel;

std::unique_ptr<DriverHost> DriverHost::start(const Options& options, NTSTATUS* status)
{
    if (!options.registry_text.empty()) {
        registry::load_text(options.registry_text);
    } else if (const char* file = std::getenv("QMB_KERNEL_REGISTRY")) {
        if (!registry::load_file(file))
            registry::clear();
    }
    std::unique_ptr<DriverHost> host(new DriverHost());
    host->driver_ = load_driver("HLKDAQ", DriverEntry, kServiceKey, status);
    if (!host->driver_)
        return nullptr;
    std::vector<PciIdentity> ids(board_identities().begin(), board_identities().end());
    host->pnp_ = std::make_unique<PnpManager>(host->driver_, ids);
    for (size_t i = 0; i < host->pnp_->count(); ++i)
        if (NT_SUCCESS(host->pnp_->add_device(i)))
            host->pnp_->start(i);
    if (options.register_device_file) {
        register_win32_device(kUserDeviceName);
        host->device_file_ = true;
    }
    *status = STATUS_SUCCESS;
    return host;
}

DriverHost::~DriverHost()
{
    if (device_file_)
        unregister_win32_device(kUserDeviceName);
    if (pnp_) {
        for (size_t i = 0; i < pnp_->count(); ++i)
            if (pnp_->fdo(i))
                pnp_->remove(i);
    }
    unload_driver(driver_);
    pnp_.reset();
}

size_t DriverHost::boards_started() const
{
    const DSPManGlobal* global = dspman_global();
    return global ? global->BoardCount : 0;
}

DriverHost* system_driver()
{
    // Started once and kept until the process ends, as a system driver lives until shutdown;
    // never torn down by static destruction, which would run after the kernel layer's own.
    static std::mutex& mutex = *new std::mutex;
    static DriverHost* host = nullptr;
    static bool tried = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (!tried) {
        tried = true;
        NTSTATUS status = STATUS_SUCCESS;
        // Nothing else tells the process why its driver is missing: the reason goes to stderr.
        try {
            // The process's machine gets its boards' behaviour first: register windows and
            // the firmware that runs when a DSP is started.
            vboard::firmware::ensure_installed(vboard::Machine::instance());
            host = DriverHost::start(DriverHost::Options{}, &status).release();
            if (!host)
                std::fprintf(stderr, "driver host: HLKDAQ did not load [%x]\n", unsigned(status));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "driver host: HLKDAQ not started: %s\n", e.what());
            host = nullptr;
        }
    }
    return host;
}

} // namespace daq
