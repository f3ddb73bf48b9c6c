// The board bring-up and teardown, as the hooks of QMB_Board_Init and QMB_Board_Cleanup.
//
// The bring-up is a list of sub-initialisations run in order (bring_up.cpp, kSteps); each has an
// exit that releases what its init made, tests what exists and zeroes what it released, so the
// one teardown path (every exit, in reverse order) serves a board that is up, a bring-up that
// stopped anywhere, and a second teardown, which releases nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/hlkpci/hlkpci.h"
#include "platform/plx/plx.h"
#include "platform/win32/windows.h"
#include "sdk/board/dsp_addresses.h"
#include "sdk/board/dsp_memory.h"
#include "sdk/board/mailbox.h"
#include "sdk/core/board_lifecycle.h"
#include "sdk/core/config.h"
#include "sdk/display/device_display.h"
#include "sdk/stream/device_playback.h"
#include "sdk/stream/event_registration.h"
#include "sdk/stream/events.h"
#include "sdk/stream/streamer.h"

namespace qmb::bringup {

inline constexpr int kSharedBlockCount = 5;
inline constexpr int kLocalBusChips = 4;

enum class BufferSource
{
    none,
    shared_block,
    plx,
    pci_library,
};

struct DataBuffer
{
    BufferSource source = BufferSource::none;
    uint32_t size = 0;
    uint32_t physical = 0;
    uint8_t* address = nullptr;
    uint32_t memory = 0;      // the shared block's handle
    PlxPhysicalMemory plx{};  // PLX physical memory
    DmaBufferRecord record{}; // the PCI access library's buffer
};

// The DSP's register window, reached only through the machine's I/O accessors.
class MappedDspRegisters : public board::DspRegisters
{
public:
    uint8_t* base = nullptr;
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
};

// The DSP manager's events of one device's DSP.
class DspmanEvents : public stream::DspEventApi
{
public:
    uint32_t dsp = 0;
    uint32_t create(const char* name, HANDLE os_event, uint32_t* event) override;
    uint32_t destroy(uint32_t event) override;
};

// What the streamer asks of the device. The recorder, playback and display paths join it as they
// land; until then they report nothing waiting.
class DeviceEventHost : public stream::EventHost
{
public:
    board::WordBlock shared_block;
    uint32_t feature_flags = 0;
    const board::WordBlock& shared() override { return shared_block; }
    uint32_t features() override { return feature_flags; }
    bool recording() override { return false; }
    int packets_waiting() override { return 0; }
    void drain_encoder() override {}
    // The device's decoder and playback, while the device has them.
    std::atomic<stream::DevicePlayback*> playback{nullptr};
    bool playing() override
    {
        stream::DevicePlayback* p = playback.load();
        return p && p->playback().playing();
    }
    int decoder_slots_filled() override
    {
        stream::DevicePlayback* p = playback.load();
        return p ? int((p->ring().write_index() - p->ring().read_index()) & (stream::kDecoderSlots - 1)) : 0;
    }
    void play_step() override
    {
        if (stream::DevicePlayback* p = playback.load())
            p->playback().step();
    }
    int read_temperature(int*) override { return -1; }
    // The device's PC display path.
    std::atomic<display::DeviceDisplay*> display{nullptr};
    void display_frames() override
    {
        if (display::DeviceDisplay* d = display.load())
            d->frame_event();
    }
};

// What the bring-up of one slot holds.
struct SlotState
{
    HANDLE board_mutex = nullptr;
    bool pci_used = false;
    uint32_t board_address = 0; // configuration address of the DSP function
    uint32_t bar0 = 0, bar1 = 0;
    uint32_t bridge_address = 0;
    uint16_t bridge_device = 0;
    bool plx_open = false; // configuration access goes through the PLX library
    PlxDeviceObject plx{};
    uint32_t plx_registers_physical = 0;
    uint8_t* plx_registers = nullptr;
    uint32_t local_bus_physical = 0;
    uint8_t* local_bus = nullptr;
    std::array<uint8_t*, kLocalBusChips> chip_window{};
    uint32_t dsp = 0;
    MappedDspRegisters registers;
    board::SdramMapping sdram;
    std::array<uint32_t, kSharedBlockCount> shared_memory{};
    std::array<void*, kSharedBlockCount> shared_address{};
    DataBuffer enc, dec;
    board::DspMemory memory; // SharedMem, command and clock blocks at the published addresses
    std::unique_ptr<board::Mailbox> mailbox;
    int polled = 0;
    uint32_t fpga_out_enable = 0;
    std::array<DWORD, kLocalBusChips> encoder_start_stop_ms{};
    std::array<int, kLocalBusChips> encoder_channels{};
    DspmanEvents event_api;
    stream::DeviceEvents events;
    bool events_registered = false;
    std::unique_ptr<stream::DevicePlayback> playback;
    std::unique_ptr<display::DeviceDisplay> display;
    DeviceEventHost event_host;
    stream::Callbacks callbacks;
    std::unique_ptr<stream::EventDispatcher> dispatcher;
    std::unique_ptr<stream::Streamer> streamer;
    std::atomic<DWORD> streamer_thread{0};
};

class BoardBringUp : public core::BoardHooks
{
public:
    BoardBringUp(core::DeviceTable& table, core::DebugLog& log, core::LoadConfig config);
    ~BoardBringUp() override;

    int take_board_mutex(int slot) override;
    void release_board_mutex(int slot) override;
    int create_command_semaphore(int slot) override;
    void destroy_command_semaphore(int slot) override;
    int bring_up(int slot) override;
    void teardown(int slot) override;
    void release_user_buffer(int slot) override;
    bool restart_required(int slot) override;
    bool on_event_thread(int slot) override;

    const SlotState& state(int slot) const { return states_[slot]; }
    SlotState& state(int slot) { return states_[slot]; }
    core::DeviceTable& table() { return table_; }
    core::DebugLog& log() { return log_; }
    const core::LoadConfig& config() const { return config_; }
    const core::BringUpConfig& bring_up_config() const { return bring_up_config_; }

private:
    core::DeviceTable& table_;
    core::DebugLog& log_;
    core::LoadConfig config_;
    core::BringUpConfig bring_up_config_;
    std::array<SlotState, core::kSlotCount> states_;
};

} // namespace qmb::bringup
