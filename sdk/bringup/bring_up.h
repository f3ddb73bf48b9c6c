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
#include "sdk/board/fpga_registers.h"
#include "sdk/board/mailbox.h"
#include "sdk/board/sg_buffer.h"
#include "sdk/bringup/video_inputs.h"
#include "sdk/core/board_lifecycle.h"
#include "sdk/core/config.h"
#include "sdk/display/device_display.h"
#include "sdk/display/display_state.h"
#include "sdk/display/page_table.h"
#include "sdk/stream/device_playback.h"
#include "sdk/stream/device_repair.h"
#include "sdk/stream/encoder_parameters.h"
#include "sdk/stream/encoder_ring.h"
#include "sdk/stream/event_registration.h"
#include "sdk/stream/events.h"
#include "sdk/stream/recorder.h"
#include "sdk/stream/streamer.h"

namespace qmb::bringup {

inline constexpr int kSharedBlockCount = 5;
inline constexpr int kLocalBusChips = 4;
inline constexpr uint32_t kPlxRegisterBytes = 256; // the PLX bridge's register window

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
    uint32_t length = 0; // bytes of the window the DSP manager mapped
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

// The DSP manager's scatter-gather buffers of one device's DSP.
class DspmanSgBuffers : public board::SgBufferApi
{
public:
    uint32_t dsp = 0;
    uint32_t create(const char* name, void* buffer, uint32_t size, uint32_t* handle) override;
    uint32_t destroy(uint32_t handle) override;
};

// What the streamer asks of the device: the encoder ring, the recorder and the temperature sensor
// once the bring-up has made them (device_streams.cpp). While an encoder records, the streamer
// drains the ring into the recorder.
class DeviceEventHost : public stream::EventHost
{
public:
    board::WordBlock shared_block;
    uint32_t feature_flags = 0;
    int device = 0;
    stream::EncoderRing* ring = nullptr;
    board::I2cBus* i2c = nullptr;
    core::DebugLog* log = nullptr;
    const board::WordBlock& shared() override { return shared_block; }
    uint32_t features() override { return feature_flags; }
    bool recording() override;
    int packets_waiting() override;
    void drain_encoder() override;
    // The recorder the drain feeds; set once it is made, cleared after the streamer stopped.
    std::atomic<stream::Recorder*> recorder{nullptr};
    // Copies the recorder's record mask into the ring, so a client's Copy is refused while the
    // recorder owns the stream; called after every record start and stop, and by the drain.
    void follow_record_mask();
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
    int read_temperature(int* celsius) override;
    // The device's PC display path.
    std::atomic<display::DeviceDisplay*> display{nullptr};
    void display_frames() override
    {
        if (display::DeviceDisplay* d = display.load())
            d->frame_event();
    }
};

// The encoder ring's questions to its device: the command time-out (board parameter kind 0) and
// the DSP clock.
class DeviceRing : public stream::RingDevice
{
public:
    const core::DeviceRecord* record = nullptr;
    board::WordBlock clock;
    core::DebugLog* log = nullptr;
    int command_timeout_ms() override;
    void set_clock() override;
};

// What the bring-up of one slot holds.
struct SlotState
{
    // A host physical address as the board's DSP reaches it.
    uint32_t board_view(uint32_t host_physical) const { return host_physical + system_base; }

    HANDLE board_mutex = nullptr;
    bool pci_used = false;
    uint32_t board_address = 0;  // configuration address of the DSP function
    uint32_t bar0 = 0, bar1 = 0; // the DSP's SDRAM and register windows as the host reaches them
    // A DEC 21554 in the DSP's place: the DSP sees host memory at `system_base` (the bridge's
    // downstream window), so every host physical address handed to it for its own writes is
    // shifted by that base.
    bool behind_21554 = false;
    uint32_t system_base = 0;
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
    // Each encoder's last start or stop: set by whichever thread starts or stops it, read by every
    // chip command of the encoder for its spacing.
    std::array<std::atomic<DWORD>, kLocalBusChips> encoder_start_stop_ms{};
    std::array<int, kLocalBusChips> encoder_channels{};
    uint32_t vin_pll_bits = 0;  // vinPllRateBitfield of the device's section
    VinParms vin{};             // the inputs' picture parameters as the client gave them
    bool display_taken = false; // this device holds a use of the process's display devices
    DspmanEvents event_api;
    stream::DeviceEvents events;
    bool events_registered = false;
    std::unique_ptr<stream::DevicePlayback> playback;
    std::unique_ptr<display::DeviceDisplay> pc_display;
    DeviceEventHost event_host;
    packet::RepairState repair_state;
    std::unique_ptr<stream::DeviceRepairContext> repair;
    DeviceRing ring_device;
    std::unique_ptr<stream::EncoderRing> ring;
    DmaBufferRecord user_dma{}; // the client's buffer of QMB_Board_AllocateBuffer
    stream::Callbacks callbacks;
    std::unique_ptr<stream::EventDispatcher> dispatcher;
    std::unique_ptr<stream::PolledEvents> polled_events; // the EvtSigSM ring's reader, in polled mode
    std::unique_ptr<stream::Streamer> streamer;
    std::atomic<DWORD> streamer_thread{0};
    display::DisplayState display; // FPGA shadow, input records, page sequences
    // Encoder and record parameters from the defaults step, the recorder once the streamer runs.
    std::unique_ptr<stream::EncoderParameters> encoder_parameters;
    std::unique_ptr<stream::RecordParameters> record_parameters;
    std::unique_ptr<stream::Recorder> recorder;
};

// The encoder ring with its header repair over the device's own settings, and the streamer's
// view of both; made before the streamer starts, released after it stopped.
void attach_device_streams(int slot, core::DeviceRecord& record, SlotState& state, core::DebugLog& log);
void detach_device_streams(SlotState& state);
// The device's FPGA registers and their shadow, over its mailbox (which must exist).
board::FpgaRegisters slot_fpga(int slot, const core::DeviceRecord& record, SlotState& state,
                               core::DebugLog& log);
// Frees the client's DMA buffer when one is held.
void free_user_buffer(SlotState& state, core::DebugLog& log);

// Final, because its destructor tears every slot down through these hooks: a subclass's own
// versions would already be gone by then.
class BoardBringUp final : public core::BoardHooks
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
    bool in_callback(int slot) override;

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
