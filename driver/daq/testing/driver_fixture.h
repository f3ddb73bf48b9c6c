// A test machine with boards, the driver loaded on it and a Plug and Play manager, and the
// counts of every live resource taken before, to be compared after.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "driver/daq/hal_object.h"
#include "driver/daq/handle_table.h"
#include "driver/daq/hlkdaq.h"
#include "platform/kernel/debugger.h"
#include "platform/kernel/pnp.h"
#include "vboard/dsp/dsp_registers.h"
#include "vboard/machine.h"

namespace daq::testing {

// A snapshot of every live resource the driver can take. The defaulted == compares all fields, so
// teardown catches a leak in any one of them.
struct LiveCounts
{
    uint64_t pool_blocks, contiguous, io_mappings, mdls, locked_pages, user_views, devices, links, irps,
        interrupts, adapters, handles, keys, dma_blocks, files, bad_frees;
    bool operator==(const LiveCounts&) const = default;
};

// Names each count, so a failed comparison shows which resource differs.
inline std::ostream& operator<<(std::ostream& out, const LiveCounts& c)
{
    return out << "pool " << c.pool_blocks << " contiguous " << c.contiguous << " io " << c.io_mappings
               << " mdls " << c.mdls << " locked " << c.locked_pages << " views " << c.user_views
               << " devices " << c.devices << " links " << c.links << " irps " << c.irps << " interrupts "
               << c.interrupts << " adapters " << c.adapters << " handles " << c.handles << " keys " << c.keys
               << " dma " << c.dma_blocks << " files " << c.files << " bad frees " << c.bad_frees;
}

// Gathers the counts from the kernel counters, the handle table, the open registry keys and the
// machine's DMA memory. Bad frees are included, so a bad free also shows as a difference.
inline LiveCounts live_counts(vboard::Machine& machine)
{
    const kernel::MappingCounts m = kernel::mapping_live();
    return LiveCounts{kernel::pool_live().blocks,
                      m.contiguous_blocks,
                      m.io_mappings,
                      m.mdls,
                      m.locked_pages,
                      m.user_views,
                      kernel::devices_live(),
                      kernel::symbolic_links_live(),
                      kernel::irps_live(),
                      kernel::interrupts_connected(),
                      kernel::adapters_live(),
                      handle_table().live(),
                      kernel::registry::open_keys(),
                      machine.memory().live_dma_blocks(),
                      kernel::files_live(),
                      kernel::pool_bad_frees()};
}

// Sets trace type 2 and bitmap 3 (TRACE_FAIL and TRACE_INFO) under the service key, so failure and
// info lines reach the debugger, where traced() can find them.
inline const std::string kTraceToDebugger = std::string("[") + kServiceKey +
                                            "]\n\"HostTraceType\"=dword:00000002\n"
                                            "\"HostTraceLevelBitmap\"=dword:00000003\n";

class DriverFixture : public ::testing::Test
{
protected:
    // Builds the machine, gives its boards DSP registers with behaviour, loads the registry and
    // the driver, and enumerates the boards (nothing added or started yet).
    void boot(const std::string& machine_text, const std::string& registry_text = kTraceToDebugger)
    {
        // These are cleared first, so nothing left by an earlier test is counted against this one.
        kernel::reset_irql_violations();
        kernel::fault::reset();
        kernel::debugger::clear();
        machine_ = std::make_unique<vboard::Machine>(vboard::MachineDescription::parse(machine_text));
        guard_.emplace(*machine_);
        regs_ = vboard::dsp::install(*machine_);
        kernel::registry::load_text(registry_text);
        // Taken after the registry is loaded but before the driver loads. Anything the driver
        // takes and keeps after unload then differs in TearDown.
        before_ = live_counts(*machine_);
        kernel::NTSTATUS status = kernel::STATUS_UNSUCCESSFUL;
        driver_ = kernel::load_driver("HLKDAQ", DriverEntry, kServiceKey, &status);
        // A failed ASSERT only returns from boot, leaving pnp_ null. TearDown checks pnp_ and
        // driver_ before using them.
        ASSERT_EQ(status, kernel::STATUS_SUCCESS);
        ASSERT_NE(driver_, nullptr);
        std::vector<kernel::PciIdentity> ids(board_identities().begin(), board_identities().end());
        pnp_ = std::make_unique<kernel::PnpManager>(driver_, ids);
    }

    void start_all()
    {
        for (size_t i = 0; i < pnp_->count(); ++i) {
            ASSERT_EQ(pnp_->add_device(i), kernel::STATUS_SUCCESS) << i;
            // The debugger text is added to the failure message to show what the driver traced
            // while starting.
            ASSERT_EQ(pnp_->start(i), kernel::STATUS_SUCCESS) << i << " " << debugger_text();
        }
    }

    // Boards with an FDO are removed first, then the driver is unloaded and the manager dropped.
    // Only then are the counts compared, so everything the driver freed on the way out is counted.
    // The registry and the machine guard go last.
    void TearDown() override
    {
        if (pnp_) {
            for (size_t i = 0; i < pnp_->count(); ++i)
                if (pnp_->fdo(i))
                    pnp_->remove(i);
        }
        if (driver_)
            kernel::unload_driver(driver_);
        pnp_.reset();
        if (machine_) {
            // Skipped when boot failed before building the machine, since before_ was never taken.
            EXPECT_EQ(live_counts(*machine_), before_);
        }
        EXPECT_EQ(kernel::irql_violation_count(), 0u) << kernel::last_irql_violation();
        kernel::registry::clear();
        guard_.reset();
    }

    DSPManDevice* board(uint32_t n) { return board_device(n); }
    // Needs an FDO for board i, which exists only after add_device(i).
    DSPManDevice* fdo_device(size_t i) { return static_cast<DSPManDevice*>(pnp_->fdo(i)->DeviceExtension); }

    static std::string debugger_text()
    {
        std::string all;
        for (const auto& line : kernel::debugger::lines())
            all += line;
        return all;
    }
    // Searches the joined text, so a string that spans two debugger lines still matches.
    static bool traced(const std::string& text) { return debugger_text().find(text) != std::string::npos; }

    std::unique_ptr<vboard::Machine> machine_;
    std::optional<vboard::Machine::Install> guard_;
    std::vector<std::shared_ptr<vboard::dsp::DspRegisters>> regs_;
    kernel::DRIVER_OBJECT* driver_ = nullptr;
    std::unique_ptr<kernel::PnpManager> pnp_;
    LiveCounts before_{};
};

} // namespace daq::testing
