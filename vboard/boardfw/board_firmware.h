// The board firmware's upper level: what the DSP program does for the host library once the
// lower level (vboard/firmware) has found the driver's tables. It runs on the firmware's thread
// through the poll hook, one pass after each of the lower level's, and owns what hangs off the
// DSP: the I2C bus and its chips, the FPGA's configuration, the board's clock and the mailbox.
//
// Boot, after every DSP start (stage by stage, one step a pass, so each can be held by a knob):
//   1. find SharedMem by name; place the command block, clock block, page-sequence block, two
//      spare blocks and the display block in a reserved SDRAM area clear of the loaded image and
//      of the debug-print record;
//   2. write the board revision, assembly number and the blocks' DSP addresses (SharedMem words
//      5..12) and, when EncDMA or DecDMA are shared blocks, their addresses and sizes (command
//      block words 18..21); then the version word (word 3), which tells the host the rest is there;
//   3. configure the FPGA from the image the host placed in EncDMA (length in SharedMem word 2,
//      address in command block word 18), then clear word 2; -1 there means the board has none;
//   4. set the I2C control area's ready word.
// Mailbox: the command words of the command block are served one command at a time. The firmware
// takes a command by clearing its word, runs it, writes the result word and then the acknowledge
// word. The acknowledgement is the tag the host wrote into SharedMem word 1 before the command
// word (1 when the host wrote none), so a late acknowledgement can never complete another command.
// The tag is read before and after the command word and the command taken only when both agree
// (tagged_command.h), so a timed-out command word is never paired with the next command's tag.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vboard/board_population.h"
#include "vboard/boardfw/at204x.h"
#include "vboard/boardfw/board_clock.h"
#include "vboard/boardfw/board_layout.h"
#include "vboard/boardfw/decoder_engine.h"
#include "vboard/boardfw/display_engine.h"
#include "vboard/boardfw/i2c_bus.h"
#include "vboard/boardfw/i2c_chips.h"
#include "vboard/boardfw/monitor_engine.h"
#include "vboard/boardfw/packet_ring_writer.h"
#include "vboard/boardfw/plx_bridge.h"
#include "vboard/boardfw/shared_words.h"
#include "vboard/bounded_log.h"
#include "vboard/dsp/dsp_registers.h"
#include "vboard/firmware/dsp_firmware.h"
#include "vboard/machine.h"

namespace vboard::boardfw {

enum class BootStage
{
    waiting_for_shared_mem,
    placed, // blocks placed and published, version not yet written
    fpga,   // version written; waiting for the FPGA image
    i2c,    // FPGA done; I2C ready next
    running,
};

// Mailbox families by their command word.
enum class Family : uint32_t
{
    i2c = layout::cb::i2c_request,
    sg = layout::cb::sg_command,
    vga = layout::cb::vga_command,
    encoder = layout::cb::encoder_command,
    decoder = layout::cb::decoder_command,
    event = layout::cb::event_command,
    at204x = layout::cb::at204x_command,
    vout = layout::cb::vout_command,
    audio = layout::cb::audio_command,
};
const char* family_name(Family family);

struct FamilyKnobs
{
    bool no_ack = false;
    uint32_t late_ack_ms = 0;      // the acknowledgement comes this long after the command ran
    std::optional<int32_t> result; // the result word, whatever the command did
    bool running_stuck = false;    // encoder: the running mask never changes
};

struct BootKnobs
{
    bool no_version = false;
    uint32_t version_delay_ms = 0;
    bool address_outside_sdram = false; // the command block's address is published outside SDRAM
    bool fpga_never_configures = false;
    bool fpga_rejects = false;
    bool i2c_never_ready = false;
};

struct CommandRecord
{
    Family family = Family::i2c;
    uint32_t command = 0;
    uint32_t argument = 0;
    uint32_t sequence = 0;
    int32_t result = 0;
    bool acknowledged = false;
    std::vector<uint16_t> words;  // at204x: the chip command words
    std::vector<uint32_t> values; // vout: the drawing or table arguments
    std::string text;             // vout: the text
};

struct BoardFirmwareOptions
{
    // Process time in milliseconds (default: the process clock). Tests give their own to step
    // time exactly.
    std::function<int64_t()> now_ms;
    // SDRAM offset of the area the firmware reserves for its blocks.
    uint32_t area_offset = 0x800000;
    // The chips beside the DSP (the decoder engine) run paced on threads of their own; without,
    // tests step them.
    bool engine_threads = false;
};

// What the firmware keeps in the SDRAM area, offsets from its start.
namespace area {
inline constexpr uint32_t command_block = 0x0000;
inline constexpr uint32_t clock_block = 0x0400;
inline constexpr uint32_t page_sequence_block = 0x1000;
inline constexpr uint32_t spare_block_a = 0x2000;
inline constexpr uint32_t spare_block_b = 0x2400;
inline constexpr uint32_t display_block = 0x3000;
inline constexpr uint32_t size = 0x13000;
static_assert(layout::cb::size_bytes <= clock_block - command_block);
} // namespace area

class BoardFirmware
{
public:
    BoardFirmware(Machine& machine, unsigned board_index, std::shared_ptr<firmware::DspFirmware> lower,
                  std::shared_ptr<dsp::DspRegisters> registers, BoardFirmwareOptions options = {});
    ~BoardFirmware();
    BoardFirmware(const BoardFirmware&) = delete;
    BoardFirmware& operator=(const BoardFirmware&) = delete;

    // Runs on the lower level's thread after each of its passes (the poll hook).
    void attach();
    void detach();
    // The DSP stopped, or started again (the lower level's halt hook): every engine of the board
    // stops and the last run's blocks are forgotten.
    void halt();
    // One pass (what the hook runs); tests that step the lower level call its poll_once().
    void pass(firmware::DspFirmware& lower);

    BootStage stage() const;
    std::string last_error() const;
    const BoardPopulation& population() const { return population_; }
    I2cBus& i2c() { return i2c_; }

    // Chips on the bus (null where the board has none).
    std::shared_ptr<EepromChip> eeprom() const { return i2c_.device_as<EepromChip>(i2c_address::eeprom); }
    std::shared_ptr<FpgaChip> fpga() const { return i2c_.device_as<FpgaChip>(i2c_address::fpga); }
    std::shared_ptr<TemperatureChip> temperature_chip() const
    {
        return i2c_.device_as<TemperatureChip>(i2c_address::temperature);
    }
    std::shared_ptr<RelayChip> relays() const
    {
        return i2c_.device_as<RelayChip>(i2c_address::relay_expander);
    }
    // The PLX bridge's registers and the encoder chips on its local bus (null on a board without
    // the bridge); the constructor installs them in the board's windows.
    std::shared_ptr<PlxBridge> plx() const { return plx_; }
    std::shared_ptr<LocalBus> local_bus() const { return local_bus_; }
    // The FPGA's composition and the monitor outputs (null on the board without an FPGA).
    std::shared_ptr<MonitorEngine> monitors() const { return monitors_; }

    // Knobs (also set from the machine description's fault lines when the firmware is made).
    void set_family_knobs(Family family, const FamilyKnobs& knobs);

    // The mailbox commands served, oldest first (the last kept_commands of them); how many in
    // all, and those from number `first` on.
    static constexpr size_t kept_commands = 1024; // a bring-up makes some 450
    std::vector<CommandRecord> commands() const { return commands_.entries(); }
    uint64_t command_count() const { return commands_.total(); }
    std::vector<CommandRecord> commands_since(uint64_t first) const { return commands_.since(first); }
    uint32_t running_encoders() const;
    bool decoder_running() const;
    uint32_t decoder_mode() const;
    // The host's "SGBuffer" is set up (command block word 1) and its record was sound then.
    bool sg_buffer_ready() const;
    bool vga_running() const;
    bool audio_running() const;
    uint64_t events_raised(layout::Event id) const;
    uint64_t fpga_rejections() const;

    // Board inputs (what the cameras, alarm contacts and sensors do): the run-time side of the
    // description's scripted happenings. Inputs count from 0.
    void set_camera(unsigned input, CameraSignal camera);
    CameraSignal camera(unsigned input) const;
    // What a camera sees move (the encoder chips report it as motion) and the tone an audio input
    // hears (Hz; the description's, else 440 + 110 per input after the first).
    void set_motion(unsigned camera, bool motion);
    bool motion(unsigned camera) const;
    void set_tone(unsigned audio_input, double hz);
    double tone(unsigned audio_input) const;
    void set_alarm(unsigned input, bool active);
    void set_button(bool pressed);
    void set_temperature(int celsius);
    // The identity chip at 0x46: fitted with its two bytes, or removed (none).
    void set_identity(std::optional<std::array<uint8_t, 2>> bytes);
    // The FPGA's bandwidth report (word 94, event 6) and a video input latency report (word 1378,
    // microseconds, event 8), delivered at the firmware's next pass.
    void report_fpga_bandwidth(uint32_t state);
    void report_latency(uint32_t microseconds);
    // Board outputs: an LED's state as the upstream bridge's general-purpose outputs drive it
    // (0 or 1; none when the two bits disagree or the board has no bridge).
    std::optional<int> led(unsigned n) const;
    // Watchdog expiries since the firmware was made (each one "resets" the PC).
    uint64_t watchdog_expiries() const;

    // A packet handed to the host as the encoder engine hands it: its bytes (raw header as the
    // engine writes it) placed in EncDMA after the last one (from the start again when it does
    // not fit), its descriptor, address, time, date and chip in the next EncSM entry, the
    // produced count moved on and event 0 raised, at the firmware's next pass, through the same
    // ring writer as the engine's. Refused (counted) when the packet cannot be placed (no EncDMA,
    // empty or larger than EncDMA); it waits while no EncSM is known yet, 1024 entries are
    // outstanding by the host's consumedPackets, or EncDMA has no room before unconsumed bytes.
    struct InjectedPacket
    {
        unsigned chip = 0;
        uint32_t descriptor = 0; // type bits 0-3, channel 4-7, motion 8, 32-byte units 16-30
        std::vector<uint8_t> bytes;
        uint32_t ticks = 0;
        uint16_t date_code = 0;
    };
    void inject_packet(InjectedPacket packet);
    // Packets refused.
    uint64_t packets_refused() const;
    // The decoder engine of chip 0 (null on a board without a decoder chip).
    std::shared_ptr<DecoderEngine> decoder_engine() const { return decoder_engine_; }
    // The display engine (the PC display path). Its frame source is the decoder's picture until
    // the FPGA's composition of the display output is there to take its place.
    std::shared_ptr<DisplayEngine> display_engine() const { return display_engine_; }

    // What the at204x relay hands on to an encoder chip's command FIFO; the result is the
    // command's result word (0 taken, non-zero rejected). Without one the commands are only logged.
    using ChipCommandSink = std::function<int32_t(unsigned chip, const std::vector<uint16_t>& words)>;
    void set_chip_command_sink(ChipCommandSink sink);

    // What the encoder engine (a separate chip with its own thread) reaches of the DSP's side:
    // the packet ring's blocks as this DSP run placed them, and the board's time. `run` counts
    // DSP starts, so the engine knows when the ring started over. Empty before the blocks exist.
    struct RingBlocks
    {
        SharedWords enc_sm;
        SharedWords command_block;
        const firmware::DspBus* bus = nullptr;
        uint64_t run = 0;
    };
    std::optional<RingBlocks> ring_blocks() const;
    // Puts a packet into the ring of DSP run `run` with the engine's writer. Refused (run_ended)
    // once that run has ended: the host may already have given its buffers to something else.
    RingPut put_packet(uint64_t run, PacketRingWriter& writer, std::span<const uint8_t> packet,
                       const RingEntry& entry);
    BoardTime board_time_at(int64_t ms) const;
    int64_t now_ms() const;

    // The audio-only board's ring in NEBAudioSM, as the last audio start laid it out: 16 slots,
    // slot k carrying audio input k modulo the channel count. `start` counts audio starts, so the
    // encoder engine knows when its blocks begin again. Empty while the block is not there.
    struct AudioRing
    {
        uint64_t start = 0;
        int64_t start_ms = 0; // process time of the start: the first block's first sample
        bool running = false;
        unsigned channels = 0;
        uint32_t block_bytes = 0; // (1 << rate) + 4, from the host's word (rate 8 when it is none)
        uint32_t enabled = 0;     // bit n: the host's enable flag of input n
    };
    std::optional<AudioRing> audio_ring() const;
    // One block per channel (empty: the channel is off, its slot is marked empty), all captured at
    // `time`, into the next `channels` slots; event 0 follows. Refused when the slots the host has
    // not passed leave no room for the whole round (ring_full: a DSP drops audio it cannot place),
    // and, writing nothing, once the round's run is over (run_ended: the audio or the DSP stopped,
    // or the ring was laid out again since `start`).
    RingPut put_audio_round(uint64_t start, BoardTime time, const std::vector<std::vector<uint8_t>>& blocks);
    // An event the firmware raises at its next pass, from another thread (the engines).
    void request_event(layout::Event id);

private:
    struct PendingAck
    {
        uint32_t tag = 0;
        int32_t result = 0;
        int64_t due_ms = 0;
    };
    struct PendingI2c
    {
        bool ok = false;
        int64_t due_ms = 0;
        bool never = false;
    };

    int64_t now() const;
    void read_knobs();
    void build_chips();
    void build_local_bus();
    void build_decoder_engine();
    void build_monitor_engine();
    void build_display_engine();
    void halt_locked();
    void restart();
    void boot_step(firmware::DspFirmware& lower);
    bool place_blocks(firmware::DspFirmware& lower);
    bool configure_fpga();
    void tick_clock();
    void serve_mailbox(firmware::DspFirmware& lower);
    std::optional<int32_t> run(Family family, uint32_t command, uint32_t argument, CommandRecord& record,
                               firmware::DspFirmware& lower);
    int32_t run_i2c(uint32_t command);
    void finish_i2c();
    int32_t run_event(uint32_t command, uint32_t argument, firmware::DspFirmware& lower);
    std::optional<int32_t> run_at204x(uint32_t command, CommandRecord& record);
    int32_t run_vout(uint32_t command, CommandRecord& record);
    int32_t run_audio(uint32_t command);
    uint32_t audio_block_bytes() const;
    void raise_event(layout::Event id, firmware::DspFirmware& lower);
    // The board's inputs and outputs (board_io.cpp).
    void publish_inputs();
    void serve_board_io(firmware::DspFirmware& lower);
    void run_script();
    void scan_alarms(firmware::DspFirmware& lower);
    void scan_cameras(firmware::DspFirmware& lower);
    void scan_temperature(firmware::DspFirmware& lower);
    void scan_watchdog();
    void deliver_reports(firmware::DspFirmware& lower);
    void deliver_packets(firmware::DspFirmware& lower);
    uint32_t vin_status() const;
    void error(const std::string& text);

    Machine& machine_;
    const unsigned board_index_;
    std::shared_ptr<firmware::DspFirmware> lower_;
    std::shared_ptr<dsp::DspRegisters> registers_;
    BoardFirmwareOptions options_;
    const BoardDescription description_;
    const BoardPopulation population_;
    I2cBus i2c_;
    std::shared_ptr<LocalBus> local_bus_;
    std::shared_ptr<PlxBridge> plx_;

    mutable std::mutex mutex_;
    uint64_t boots_seen_ = 0;
    BootStage stage_ = BootStage::waiting_for_shared_mem;
    int64_t placed_ms_ = 0;
    std::string last_error_;
    BootKnobs boot_knobs_;
    std::map<Family, FamilyKnobs> family_knobs_;
    SharedWords sm_, cb_, clock_, i2c_area_, evt_, enc_sm_, page_sequence_, neb_;
    uint64_t audio_starts_ = 0;
    int64_t audio_start_ms_ = 0;
    BoardClock clock_state_;
    std::optional<PendingAck> pending_ack_;
    std::optional<PendingI2c> pending_i2c_;
    BoundedLog<CommandRecord> commands_{kept_commands};
    uint32_t running_encoders_ = 0;
    bool decoder_running_ = false;
    uint32_t decoder_mode_ = 256;
    bool vga_running_ = false;
    bool sg_buffer_ready_ = false;
    bool audio_running_ = false;
    std::optional<uint32_t> event_slot_; // events created for this device slot
    uint32_t event_mute_mask_ = 0;       // ids the firmware never signals (a knob)
    std::map<uint32_t, uint64_t> events_raised_;
    uint64_t fpga_rejections_ = 0;
    std::optional<std::pair<uint32_t, uint32_t>> refused_image_; // length, address
    mutable std::mutex cameras_mutex_;
    std::vector<CameraSignal> cameras_;
    std::map<unsigned, bool> motion_;
    std::map<unsigned, double> tones_;
    // Board I/O.
    uint32_t alarm_raw_ = 0, alarm_pending_ = 0, alarm_state_ = 0;
    int64_t alarm_pending_since_ = 0;
    uint32_t button_raw_ = 0, button_state_ = 0;
    uint32_t vin_published_ = 0;
    bool hot_ = false;
    uint64_t watchdog_writes_seen_ = 0;
    std::optional<int64_t> watchdog_deadline_;
    uint64_t watchdog_expiries_ = 0;
    std::optional<uint32_t> bandwidth_report_, latency_report_;
    std::vector<InjectedPacket> injected_;
    PacketRingWriter injection_ring_;
    uint64_t packets_refused_ = 0;
    std::optional<int64_t> world_start_ms_; // the first DSP start: the script's time 0
    std::vector<bool> script_done_;
    ChipCommandSink chip_sink_;
    std::shared_ptr<MonitorEngine> monitors_;
    std::atomic<uint32_t> requested_events_{0};
    std::shared_ptr<DecoderEngine> decoder_engine_;
    std::shared_ptr<DisplayEngine> display_engine_;
    std::mutex board_time_mutex_; // the clock as the display engine's thread reads it
    BoardClock board_time_copy_;
};

// One board firmware per board of the machine, each on its board's lower level (installed with
// vboard::firmware::install or ensure_installed), attached; kept with the machine.
std::vector<std::shared_ptr<BoardFirmware>> install(Machine& machine);
std::shared_ptr<BoardFirmware> board_firmware_of(Machine& machine, unsigned index);

} // namespace vboard::boardfw
