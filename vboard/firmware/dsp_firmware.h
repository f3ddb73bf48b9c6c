// The simulated DSP's firmware, lower level: the DSP's side of the host driver's protocols. When
// the DSP is started it finds the driver's table DSPManShared through the word the loader patched
// into its image (_DSPManShared), then, on its own thread and until the DSP is stopped, polls the
// words it serves:
// - virtual interrupts from the host (acknowledged by difference, never by a loop of counts);
// - the channel queue to the DSP, each packet delivered by channel number: to the upper level's
//   handler, else the echo service of message channels ("7\<name>": the packet goes back on the
//   same channel with word 0 plus 1), else dropped; while the queue to the host is full the DSP
//   takes nothing, so the host's sends meet a full queue rather than replies being lost;
// - event signals from the host (acknowledged and counted per event);
// and it signals host events by name, sends packets to the host, moves data through the host's
// scatter-gather buffers and keeps the debug-print record. Every interrupt to the host goes
// through the HalShared handshake.
//
// The board firmware (upper level) sits on top through find_block / find_name, signal_host_event,
// send_packet, set_channel_handler and set_poll_hook; its hooks run on the firmware thread. Its
// halt hook (set_halt_hook) runs when a run of the DSP ends: at a stop, a power-down or a start
// that begins the program again, on the thread that ended it, once the firmware's thread is gone.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vboard/dsp/dsp_registers.h"
#include "vboard/firmware/channel_queues.h"
#include "vboard/firmware/debug_print.h"
#include "vboard/firmware/dsp_bus.h"
#include "vboard/firmware/scatter_gather.h"
#include "vboard/firmware/shared_tables.h"
#include "vboard/machine.h"

namespace vboard::firmware {

struct FirmwareOptions
{
    // How long the thread sleeps between passes when nothing wakes it (an interrupt from the
    // host wakes it at once).
    std::chrono::microseconds poll_interval{1000};
    // The image runs in the other byte order than the host's (the driver then swaps every word).
    bool swapped = false;
    // Debug-print record: marker variant (1 or 2) and SDRAM offset (0: 256 KB before the end).
    int debug_marker_variant = 1;
    uint32_t debug_record_offset = 0;
};

// Download parameters as the loader left them in the image's slots.
struct BootParameters
{
    uint32_t dsp_man_shared = 0;
    uint32_t clock_freq = 0;
    uint32_t node_number = 0;
    uint32_t number_of_nodes = 0;
    uint32_t host_type = 0;
    uint32_t mmio_base = 0;
};

struct FirmwareStats
{
    uint64_t starts = 0, boots = 0;
    uint64_t packets_received = 0, packets_dropped = 0, packets_echoed = 0, packets_sent = 0;
    uint64_t send_full = 0;           // replies or sends refused for a full queue to the host
    uint64_t queue_corrupt = 0;       // passes that met a host-owned queue index out of range
    uint64_t host_vintr_requests = 0; // host-to-DSP virtual interrupt requests served
    uint64_t host_interrupts_raised = 0;
    uint64_t handshake_failures = 0;
};

enum class SignalResult
{
    ok,
    not_running,
    no_such_event,
    interrupt_failed
};

class DspFirmware : public std::enable_shared_from_this<DspFirmware>
{
public:
    // Channel packets for the upper level: return true when the packet was handled.
    using ChannelHandler =
        std::function<bool(uint32_t channel, const std::string& name, const Packet& packet)>;
    using PollHook = std::function<void(DspFirmware&)>;
    using HaltHook = std::function<void()>;
    using HostEventHook = std::function<void(uint32_t event, uint32_t signals)>;

    static std::shared_ptr<DspFirmware> create(Machine& machine, unsigned board_index,
                                               std::shared_ptr<dsp::DspRegisters> registers,
                                               FirmwareOptions options = {});
    ~DspFirmware();
    DspFirmware(const DspFirmware&) = delete;
    DspFirmware& operator=(const DspFirmware&) = delete;

    // Threaded operation: the register window's start bit runs the firmware thread, the stop bit
    // (or a power-down) ends it, a DSP interrupt from the host wakes it.
    void attach();
    void detach();

    // Stepped operation (tests): what the start bit does, then one pass per call.
    void start();
    void stop();
    bool poll_once(); // true when the firmware has found the driver's tables

    bool running() const;
    bool booted() const;
    std::string boot_error() const;
    std::optional<SharedTables> tables() const;
    BootParameters parameters() const;
    FirmwareStats stats() const;
    uint64_t host_event_signals(uint32_t event) const; // signals the host sent to the DSP
    uint16_t next_sequence() const;
    // Waits (on the firmware's own progress, not a fixed sleep) until booted; false on time-out.
    bool wait_booted(std::chrono::milliseconds timeout) const;

    // Upper level.
    std::optional<BlockLocation> find_block(std::string_view name) const;
    std::optional<NameEntry> find_name(layout::NameType type, std::string_view name) const;
    DspBus& bus() { return bus_; }
    SignalResult signal_host_event(std::string_view name, uint32_t times = 1);
    ChannelQueues::Send send_packet(uint32_t channel, const Packet& packet);
    void set_channel_handler(ChannelHandler handler);
    void set_poll_hook(PollHook hook);
    // What runs beside the DSP for its program stops with it: the host may reuse its blocks as
    // soon as the stop returns.
    void set_halt_hook(HaltHook hook);
    void set_host_event_hook(HostEventHook hook);
    void print(std::string_view text);
    // Bus-master transfers through the scatter-gather buffer `name` (its record "5\<name>").
    TransferResult sg_write(std::string_view name, uint32_t offset, const uint8_t* data, size_t length);
    TransferResult sg_read(std::string_view name, uint32_t offset, uint8_t* out, size_t length);
    void set_page_resolver(DspBus::PageResolver resolver);

    // Test knobs.
    void set_receive_paused(bool paused);                 // leave the queue to the DSP alone
    void set_drained_flag(std::optional<uint32_t> value); // written after draining (none: nothing)
    bool write_to_dsp_flag(uint32_t value);               // writes the queue-to-DSP flag now
    // A second DSP agent keeps taking the DSP's handshake flag for a while and dropping it, so
    // the host meets the DSP's flag in its acknowledge.
    void set_handshake_contention(bool on, unsigned hold_yields = 200);
    // Holds the DSP's handshake flag up until released (the host's acknowledge then waits on it);
    // interrupts the firmware raises meanwhile go out at the release.
    void hold_handshake_flag(bool hold);
    const DebugPrint* debug_print() const { return debug_.get(); }

private:
    DspFirmware(Machine& machine, unsigned board_index, std::shared_ptr<dsp::DspRegisters> registers,
                FirmwareOptions options);

    void run();
    void wake();
    void join_thread();
    bool try_boot();
    void serve_vintrs();
    void serve_events();
    bool serve_channels();
    bool raise_vintr(uint32_t n);
    bool raise_host_interrupt();
    void contend();
    void note(const std::string& line);
    friend std::vector<std::shared_ptr<DspFirmware>> ensure_installed(Machine&, FirmwareOptions);

    Machine& machine_;
    const unsigned board_index_;
    std::shared_ptr<dsp::DspRegisters> registers_;
    const FirmwareOptions options_;
    DspBus bus_;

    // The DSP: one processor, so every pass and every upper-level call runs under this lock.
    mutable std::recursive_mutex dsp_mutex_;
    bool running_ = false;
    std::optional<SharedTables> tables_;
    std::string boot_error_;
    std::string last_note_;
    BootParameters parameters_;
    std::unique_ptr<ChannelQueues> queues_;
    std::unique_ptr<DebugPrint> debug_;
    std::vector<uint64_t> host_event_signals_;
    FirmwareStats stats_;
    bool receive_paused_ = false;
    std::optional<uint32_t> drained_flag_ = layout::channel::flag_drained;
    bool queue_was_corrupt_ = false;
    bool stalled_ = false;
    bool flag_held_ = false;
    bool raise_deferred_ = false;
    std::atomic<int> peer_source_{-1}; // read by the interrupt hook without the DSP's lock
    ChannelHandler channel_handler_;
    PollHook poll_hook_;
    HaltHook halt_hook_;
    HostEventHook host_event_hook_;

    // Thread.
    mutable std::mutex wake_mutex_;
    mutable std::condition_variable wake_cv_;
    bool woken_ = false;
    bool stop_requested_ = false;
    std::thread thread_;
    std::mutex thread_mutex_; // start and stop from the host's threads

    // Handshake contention.
    std::atomic<bool> contention_{false};
    std::atomic<unsigned> hold_yields_{200};
    std::thread contender_;
};

// Gives every board's DSP register window a firmware (attached), kept with the machine.
std::vector<std::shared_ptr<DspFirmware>>
install(Machine& machine, const std::vector<std::shared_ptr<dsp::DspRegisters>>& registers,
        FirmwareOptions options = {});
// The same for the machine's own register windows (dsp::ensure_installed): a board that has a
// firmware already keeps it. What a process that runs the driver on its machine calls.
std::vector<std::shared_ptr<DspFirmware>> ensure_installed(Machine& machine, FirmwareOptions options = {});
// The firmware install() gave board `index` of the machine, or null.
std::shared_ptr<DspFirmware> firmware_of(Machine& machine, unsigned index);

} // namespace vboard::firmware
