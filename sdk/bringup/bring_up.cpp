#include "sdk/bringup/bring_up.h"

#include <cstdio>
#include <iterator>

#include "platform/kernel/memory.h"
#include "sdk/board/board_table.h"
#include "sdk/bringup/bring_up_steps.h"
#include "sdk/dspman/dspman.h"
#include "sdk/threads/command_semaphore.h"

namespace qmb::bringup {
namespace {

using namespace steps;

struct Step
{
    const char* name;
    int (*init)(Context&);
    void (*exit)(Context&);
};

// The bring-up order. The teardown runs the exits from the bottom up: the DSP is stopped (with the
// I2C engine drained) before the data buffers and shared blocks it writes go, those go before the
// DSP is closed, and the PLX windows and device go before the PCI access library's last use.
constexpr Step kSteps[] = {
    {"PCI access library", pci_init, pci_exit},
    {"board identity", identity_init, nullptr},
    {"upstream bridge", bridge_init, nullptr},
    {"PLX bridge", plx_init, plx_exit},
    {"latency and chipset", latency_init, nullptr},
    {"find and stop the DSP", dsp_init, dsp_exit},
    {"shared blocks", shared_init, shared_exit},
    {"data buffers", buffers_init, buffers_exit},
    // Made at the end of the bring-up, released once the DSP has stopped writing into them.
    {"display devices' release", nothing_to_init, display_exit},
    {"DSP start", start_init, start_exit},
    {"DSP version and blocks", version_init, version_exit},
    {"display state", display_state_init, display_state_exit},
    {"FPGA and I2C", fpga_init, nullptr},
    {"DSP clock", clock_init, nullptr},
    {"EEPROM", eeprom_init, nullptr},
    {"parameter defaults", defaults_init, nullptr},
    {"video inputs", vin_init, nullptr},
    {"encoder chips", chips_init, nullptr},
    {"encoder parameters", encoder_parameters_init, encoder_parameters_exit},
    {"counts for the DSP", counts_init, nullptr},
    {"video standard", standard_init, nullptr},
    {"display devices", display_init, nullptr},
    {"decoder ring and playback", playback_init, playback_exit},
    {"PC display path", pc_display_init, pc_display_exit},
    {"DSP events and streamer", events_init, events_exit},
    {"recorder", recorder_init, recorder_exit},
};

} // namespace

board::FpgaRegisters slot_fpga(int slot, const core::DeviceRecord& record, SlotState& state,
                               core::DebugLog& log)
{
    return {*state.mailbox,
            state.memory.command,
            state.display.fpga_shadow,
            log,
            slot,
            board::design_of(record.type) != board::kDesignAudioOnly};
}

// The driver maps the register window into the process as a register view, reached only through
// the register accessors (a register may start the DSP or take the hardware semaphore).
uint32_t MappedDspRegisters::read(uint32_t offset)
{
    return base ? kernel::READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(base + offset)) : 0xFFFFFFFFu;
}

void MappedDspRegisters::write(uint32_t offset, uint32_t value)
{
    if (base)
        kernel::WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(base + offset), value);
}

BoardBringUp::BoardBringUp(core::DeviceTable& table, core::DebugLog& log, core::LoadConfig config)
    : table_(table), log_(log), config_(std::move(config))
{
}

BoardBringUp::~BoardBringUp()
{
    for (int slot = 0; slot < core::kSlotCount; ++slot) {
        teardown(slot);
        destroy_command_semaphore(slot);
        release_board_mutex(slot);
    }
}

int BoardBringUp::take_board_mutex(int slot)
{
    const core::PciPosition& p = table_.slot(slot).position;
    char name[32];
    std::snprintf(name, sizeof name, "QMBBoard%02d%02d%02d", p.bus, p.device, p.function);
    HANDLE h = CreateMutexA(nullptr, FALSE, name);
    if (h == nullptr)
        return -1;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        return -1;
    }
    states_[slot].board_mutex = h;
    return 0;
}

void BoardBringUp::release_board_mutex(int slot)
{
    if (states_[slot].board_mutex != nullptr)
        CloseHandle(states_[slot].board_mutex);
    states_[slot].board_mutex = nullptr;
}

int BoardBringUp::create_command_semaphore(int slot)
{
    return threads::command_semaphore(slot, threads::CommandSemaphoreOp::create);
}

void BoardBringUp::destroy_command_semaphore(int slot)
{
    threads::command_semaphore(slot, threads::CommandSemaphoreOp::destroy);
}

int BoardBringUp::bring_up(int slot)
{
    bring_up_config_ = core::read_bring_up_config(log_);
    core::DeviceRecord& bd = table_.slot(slot);
    bd.command_timeout_ms = bring_up_config_.default_timeout_ms;
    Context c{*this, slot, bd, states_[slot], log_};
    for (const Step& step : kSteps) {
        const int result = step.init(c);
        if (result != 0) {
            log_.verbose("bring-up stopped at: %s\n", step.name);
            return result;
        }
    }
    return 0;
}

void BoardBringUp::teardown(int slot)
{
    Context c{*this, slot, table_.slot(slot), states_[slot], log_};
    for (auto step = std::rbegin(kSteps); step != std::rend(kSteps); ++step)
        if (step->exit != nullptr)
            step->exit(c);
}

void BoardBringUp::release_user_buffer(int slot)
{
    free_user_buffer(states_[slot], log_);
}

bool BoardBringUp::restart_required(int slot)
{
    return states_[slot].dsp != 0 && dspmanIsRestartReq(states_[slot].dsp) != 0;
}

bool BoardBringUp::in_callback(int slot)
{
    const SlotState& s = states_[slot];
    const DWORD id = s.streamer_thread.load();
    if (id != 0 && id == GetCurrentThreadId())
        return true;
    // A QMB_Encoder_Proc function runs on the thread that called Proc, with its packet in hand.
    return s.ring != nullptr && s.ring->held_by_calling_thread();
}

uint32_t DspmanEvents::create(const char* name, HANDLE os_event, uint32_t* event)
{
    return dspmanEventCreate(dsp, name, os_event, 2, event);
}

uint32_t DspmanEvents::destroy(uint32_t event)
{
    return dspmanEventDestroy(event);
}

uint32_t DspmanSgBuffers::create(const char* name, void* buffer, uint32_t size, uint32_t* handle)
{
    return dspmanSGBufferCreate(dsp, name, buffer, size, 0, handle);
}

uint32_t DspmanSgBuffers::destroy(uint32_t handle)
{
    return dspmanSGBufferDestroy(handle);
}

} // namespace qmb::bringup
