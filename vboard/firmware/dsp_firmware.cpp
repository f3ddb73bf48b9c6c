/*
 * Runs the DSP's side of the host driver's protocols for one board. attach() hooks the register
 * window: a start launches a thread running run(), which sleeps until woken, stopped or the poll
 * interval passes, then calls poll_once(); a stop joins that thread. poll_once() first boots by
 * reading the image's slots and the host's shared tables, then each pass serves virtual
 * interrupts, event signals and the channel queue, and raises a channel interrupt when anything
 * was sent. Passes and upper-level calls hold dsp_mutex_, the thread's life is guarded by
 * thread_mutex_ and wake_mutex_, and the install functions keep one firmware per board in a set
 * held by the machine.
 */
#include "vboard/firmware/dsp_firmware.h"

#include "vboard/firmware/scatter_gather.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace vboard::firmware {

using namespace layout;

namespace {

// Behind a DEC 21554 the DSP sees its SDRAM here, and host memory through the window whose base
// the bridge's set-up writes at configuration offset 0x58.
constexpr uint32_t bridged_sdram_base = 0x01000000;
constexpr uint32_t bridge_window_base_register = 0x58;
// Taken when the bridge's window register reads 0 or 0xFFFFFFFF.
constexpr uint32_t default_system_base = 0x10000000;
// The debug record's distance from SDRAM's end when no offset is configured.
constexpr uint32_t debug_record_from_end = 0x40000;

// system_base stays 0 here; start() sets it for bridged boards.
DspAddressMap address_map(Machine& machine, unsigned index)
{
    const Board& board = *machine.boards().at(index);
    DspAddressMap map;
    map.sdram_phys = board.sdram_phys();
    map.sdram_size = board.sdram_size();
    // Bridged boards see SDRAM at a fixed base, other boards at its host physical address.
    map.sdram_base =
        board.description().variant == BoardVariant::dec21554 ? bridged_sdram_base : board.sdram_phys();
    return map;
}

// One slot per board, shared by install, ensure_installed and firmware_of, and guarded by its own
// mutex.
struct FirmwareSet
{
    std::mutex mutex;
    std::vector<std::shared_ptr<DspFirmware>> boards;
};

} // namespace

std::shared_ptr<DspFirmware> DspFirmware::create(Machine& machine, unsigned board_index,
                                                 std::shared_ptr<dsp::DspRegisters> registers,
                                                 FirmwareOptions options)
{
    // Built with new rather than make_shared because the constructor is private.
    return std::shared_ptr<DspFirmware>(new DspFirmware(machine, board_index, std::move(registers), options));
}

DspFirmware::DspFirmware(Machine& machine, unsigned board_index, std::shared_ptr<dsp::DspRegisters> registers,
                         FirmwareOptions options)
    : machine_(machine), board_index_(board_index), registers_(std::move(registers)), options_(options),
      bus_(machine.memory(), address_map(machine, board_index), options.swapped)
{
}

DspFirmware::~DspFirmware()
{
    // The hooks are cleared first so no register write reaches this object while the contender and
    // firmware threads are ended.
    detach();
    set_handshake_contention(false);
    join_thread();
}

void DspFirmware::attach()
{
    std::weak_ptr<DspFirmware> weak = weak_from_this();
    // The hooks hold a weak pointer, so they neither keep the firmware alive nor act once it is
    // gone.
    registers_->on_start([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        // The earlier thread ends before start() resets the state, so no pass runs against tables
        // that are being cleared.
        self->join_thread();
        self->start();
        // Held while the new thread is created, so a concurrent join_thread() cannot meet a thread
        // half made.
        std::lock_guard<std::mutex> lock(self->thread_mutex_);
        {
            std::lock_guard<std::mutex> wake(self->wake_mutex_);
            // join_thread() left stop_requested_ true; without clearing it the new loop would
            // return at its first wait.
            self->stop_requested_ = false;
        }
        // The hook runs inside the host's register write: a thread that cannot be had leaves a
        // DSP that never answers, as a board whose processor does not come up.
        try {
            // The thread holds a raw pointer, not a shared one; join_thread() in the destructor
            // ends it.
            self->thread_ = std::thread([raw = self.get()] { raw->run(); });
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "dspfw: board %u: no firmware thread: %s\n", self->board_index_, e.what());
        }
    });
    registers_->on_stop([weak] {
        if (auto self = weak.lock()) {
            // Joined before stop(), so no pass runs while the halt hook and the state reset
            // happen.
            self->join_thread();
            self->stop();
        }
    });
    registers_->on_dsp_interrupt([weak](uint32_t sources) {
        if (auto self = weak.lock()) {
            // Before boot peer is -1 and any interrupt wakes the thread; after it only the peer's
            // bit does, so peer 3 needs 0x8 set in sources.
            const int peer = self->peer_source_.load();
            if (peer < 0 || (sources & (1u << peer)))
                self->wake();
        }
    });
}

void DspFirmware::detach()
{
    registers_->on_start({});
    registers_->on_stop({});
    registers_->on_dsp_interrupt({});
}

void DspFirmware::join_thread()
{
    std::lock_guard<std::mutex> lock(thread_mutex_);
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> wake(wake_mutex_);
        stop_requested_ = true;
    }
    wake_cv_.notify_all();
    // Joining its own thread would throw; detached, run() sees stop_requested_ and returns by
    // itself.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach(); // a hook of our own stopped the DSP: the loop ends by itself
    else
        thread_.join();
}

void DspFirmware::wake()
{
    {
        std::lock_guard<std::mutex> lock(wake_mutex_);
        // Set under the lock, so a wake that lands just before the wait is not lost: the predicate
        // sees it.
        woken_ = true;
    }
    wake_cv_.notify_all();
}

void DspFirmware::run()
{
    // Nothing may leave the thread: a fault of the firmware is a DSP that stops answering.
    try {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(wake_mutex_);
                // Returns on a stop, on a wake or after poll_interval, so a host that never
                // interrupts is still served.
                wake_cv_.wait_for(lock, options_.poll_interval, [&] { return stop_requested_ || woken_; });
                if (stop_requested_)
                    return;
                // Cleared before the pass, so a wake that arrives during poll_once() brings one
                // more pass.
                woken_ = false;
            }
            poll_once();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dspfw: board %u: firmware stopped: %s\n", board_index_, e.what());
    }
}

void DspFirmware::start()
{
    // Recursive because hooks run under this lock with the firmware at hand, and calls such as
    // send_packet from them lock it again.
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    // A start begins the program again: whatever the last run had going ends first.
    if (halt_hook_)
        halt_hook_();
    running_ = true;
    peer_source_ = -1;
    tables_.reset();
    queues_.reset();
    debug_.reset();
    // Stays so until try_boot() records a table error or clears it.
    boot_error_ = "not started";
    last_note_.clear();
    parameters_ = {};
    host_event_signals_.clear();
    queue_was_corrupt_ = false;
    stalled_ = false;
    flag_held_ = raise_deferred_ = false;
    ++stats_.starts;
    // For a bridged board the host window's base is read from the bridge's configuration space at
    // every start.
    if (machine_.boards().at(board_index_)->description().variant == BoardVariant::dec21554) {
        const Board& board = *machine_.boards()[board_index_];
        const uint32_t base = machine_.pci().config_read(board.address().bus, board.address().device, 0,
                                                         bridge_window_base_register, 4);
        bus_.set_system_base(base == 0 || base == 0xFFFFFFFFu ? default_system_base : base);
    }
    // Wakes the thread so the first pass and its boot attempt run without waiting a poll interval.
    wake();
}

void DspFirmware::stop()
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    // With the tables gone, the next start boots again from the image's slots.
    running_ = false;
    tables_.reset();
    queues_.reset();
    debug_.reset();
    if (halt_hook_)
        halt_hook_();
}

void DspFirmware::note(const std::string& line)
{
    // A fault that persists is reported once, not on every pass.
    if (line == last_note_)
        return;
    // Only the last line is kept, so two faults that alternate are each printed every time.
    last_note_ = line;
    std::fprintf(stderr, "dspfw: board %u: %s\n", board_index_, line.c_str());
}

bool DspFirmware::try_boot()
{
    auto slot = [&](image::Parameter p) {
        // Each slot is one word at a fixed SDRAM offset; an unreadable slot counts as 0.
        return bus_.load(bus_.sdram_address(image::slot_offset(p))).value_or(0);
    };
    BootParameters p;
    p.dsp_man_shared = slot(image::Parameter::dsp_man_shared);
    p.clock_freq = slot(image::Parameter::clock_freq);
    p.node_number = slot(image::Parameter::node_number);
    p.number_of_nodes = slot(image::Parameter::number_of_nodes);
    p.host_type = slot(image::Parameter::host_type);
    p.mmio_base = slot(image::Parameter::mmio_base);
    parameters_ = p;
    std::string error;
    auto tables = read_shared_tables(bus_, p.dsp_man_shared, &error);
    // On failure nothing is kept, and poll_once() retries the boot on every pass.
    if (!tables) {
        boot_error_ = error;
        note("waiting for the host's tables: " + error);
        return false;
    }
    tables_ = *tables;
    // From here the interrupt hook wakes the thread only for the peer's source.
    peer_source_ = int(tables_->peer_interrupt);
    boot_error_.clear();
    queues_ = std::make_unique<ChannelQueues>(bus_, *tables_);
    host_event_signals_.assign(tables_->event_count, 0);
    const uint32_t sdram = bus_.map().sdram_size;
    // A configured offset wins; otherwise 256 KB before SDRAM's end, or 0 when SDRAM is no larger
    // than that.
    const uint32_t record = options_.debug_record_offset
                                ? options_.debug_record_offset
                                : (sdram > debug_record_from_end ? sdram - debug_record_from_end : 0);
    debug_ =
        std::make_unique<DebugPrint>(bus_, record, tables_->trace_buffer_size, options_.debug_marker_variant);
    // With a trace buffer size of 0 the record is not published.
    if (tables_->trace_buffer_size)
        debug_->publish();
    ++stats_.boots;
    char line[128];
    std::snprintf(line, sizeof line, "dspfw: tables at 0x%X, node %u of %u\n", p.dsp_man_shared,
                  p.node_number, p.number_of_nodes);
    debug_->print(line);
    return true;
}

bool DspFirmware::poll_once()
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    if (!running_)
        return false;
    // Nothing else is served until the tables have been read.
    if (!tables_ && !try_boot())
        return false;
    serve_vintrs();
    serve_events();
    const bool sent = serve_channels();
    if (poll_hook_)
        poll_hook_(*this);
    // tables_ is checked again: a hook running under the recursive lock can call stop(), which
    // clears them.
    if (sent && tables_)
        raise_vintr(vintr_channels);
    return true;
}

void DspFirmware::serve_vintrs()
{
    // Counts are taken as the difference and acknowledged in one write: a corrupt counter costs
    // one wrong count, never a loop.
    for (uint32_t n = 0; n < tables_->vintr_count; ++n) {
        const uint32_t pair = tables_->vintr_block + pairs::host_to_dsp(n);
        const auto request = bus_.load(pair + pairs::request);
        const auto ack = bus_.load(pair + pairs::acknowledge);
        // An unreadable word or an equal pair means nothing is pending.
        if (!request || !ack || *request == *ack)
            continue;
        bus_.store(pair + pairs::acknowledge, *request);
        // The unsigned difference survives wraparound: request 2 after acknowledge 0xFFFFFFFF
        // counts 3.
        stats_.host_vintr_requests += uint32_t(*request - *ack);
    }
}

void DspFirmware::serve_events()
{
    for (uint32_t n = 0; n < tables_->event_count; ++n) {
        const uint32_t pair = tables_->event_block + pairs::host_to_dsp(n);
        const auto signal = bus_.load(pair + pairs::request);
        const auto ack = bus_.load(pair + pairs::acknowledge);
        if (!signal || !ack || *signal == *ack)
            continue;
        bus_.store(pair + pairs::acknowledge, *signal);
        const uint32_t count = *signal - *ack;
        // Sized to event_count at boot, so n is always in range here.
        host_event_signals_[n] += count;
        if (host_event_hook_)
            host_event_hook_(n, count);
    }
}

bool DspFirmware::serve_channels()
{
    // While paused nothing is taken, the drained flag is not written and no interrupt is raised.
    if (receive_paused_)
        return false;
    bool sent = false;
    // Each pass takes at most mailbox_count - 1 packets: 8 mailboxes allow 7, and a count of 0 or
    // 1 allows none.
    NameSpaceView names(bus_, *tables_);
    // One pass takes at most a queue's worth, so a host that keeps posting cannot hold the DSP.
    for (uint32_t i = 0; i + 1 < tables_->mailbox_count; ++i) {
        // A packet is taken only while a reply would fit: a host that does not read makes its
        // own sends fail (back-pressure) instead of losing replies.
        if (!queues_->room_to_host()) {
            // Only the first pass that finds the queue full asks for an interrupt; later passes
            // stay quiet until there is room again and stalled_ clears.
            if (!stalled_)
                sent = true; // one more interrupt, so the host drains its queue
            stalled_ = true;
            return sent;
        }
        stalled_ = false;
        ReceivedPacket in;
        const auto taken = queues_->take(&in);
        if (taken == ChannelQueues::Take::corrupt) {
            ++stats_.queue_corrupt;
            // Reported once for a run of corrupt passes; the next good take clears
            // queue_was_corrupt_.
            if (!queue_was_corrupt_) {
                char line[96];
                std::snprintf(line, sizeof line, "queue to the DSP: write index 0x%X out of range",
                              queues_->last_bad_index());
                note(line);
            }
            queue_was_corrupt_ = true;
            // The pass stops here, because the index cannot be trusted to take further.
            return sent;
        }
        queue_was_corrupt_ = false;
        if (taken == ChannelQueues::Take::empty)
            break;
        ++stats_.packets_received;
        // Channel numbers at or past channel_count are dropped without a name lookup.
        const auto channel = in.channel < tables_->channel_count
                                 ? names.find_instance(NameType::channel, in.channel)
                                 : std::nullopt;
        if (!channel) {
            ++stats_.packets_dropped;
            continue;
        }
        // The handler sees every named channel first; only the packets it declines reach the echo.
        if (channel_handler_ && channel_handler_(in.channel, channel->name, in.packet))
            continue;
        if (channel->name.empty() || channel->name[0] != message_channel_prefix) {
            ++stats_.packets_dropped;
            continue;
        }
        // The echo: word 0 (little-endian, as the host's packets carry it) plus 1, so that a
        // reply is told apart from the host's own packet.
        Packet reply = in.packet;
        // Bytes FF FF 00 00 read as 0x0000FFFF, become 0x00010000, and go back as 00 00 01 00.
        uint32_t word0 = uint32_t(reply[0]) | uint32_t(reply[1]) << 8 | uint32_t(reply[2]) << 16 |
                         uint32_t(reply[3]) << 24;
        ++word0;
        for (int b = 0; b < 4; ++b)
            reply[b] = uint8_t(word0 >> (8 * b));
        const auto result = queues_->send(in.channel, reply);
        // Any result other than sent is counted as a full queue and the reply is dropped.
        if (result == ChannelQueues::Send::sent) {
            ++stats_.packets_echoed;
            ++stats_.packets_sent;
            sent = true;
        } else {
            ++stats_.send_full;
            ++stats_.packets_dropped;
        }
    }
    // Reached after a break on an empty queue or a full loop; the stall and corrupt returns skip
    // it.
    if (drained_flag_ && queues_->to_dsp_empty())
        queues_->set_to_dsp_flag(*drained_flag_);
    return sent;
}

bool DspFirmware::raise_vintr(uint32_t n)
{
    // tables_ may be absent when the upper level calls before boot.
    if (!tables_ || n >= tables_->vintr_count)
        return false;
    const uint32_t request =
        tables_->vintr_block + pairs::dsp_to_host(tables_->vintr_count, n) + pairs::request;
    // The DSP-to-host request counter goes up by one; the host counts by difference from its
    // acknowledge.
    bus_.store(request, bus_.load(request).value_or(0) + 1);
    return raise_host_interrupt();
}

bool DspFirmware::raise_host_interrupt()
{
    // While hold_handshake_flag holds the flag, the raise is remembered and goes out at the
    // release.
    if (flag_held_) {
        raise_deferred_ = true;
        return true;
    }
    // The whole HalShared block must be reachable; the register window does the handshake on it in
    // the image's byte order.
    uint8_t* hal = bus_.pointer(tables_->hal_shared, shared_data::hal_shared_size);
    if (!hal)
        return false;
    ++stats_.host_interrupts_raised;
    if (!registers_->dsp_raise_host_interrupt(tables_->self_interrupt, reinterpret_cast<uint32_t*>(hal),
                                              bus_.swapped())) {
        ++stats_.handshake_failures;
        note("host interrupt: the host's handshake flag never cleared");
        return false;
    }
    return true;
}

bool DspFirmware::running() const
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    return running_;
}

bool DspFirmware::booted() const
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    return tables_.has_value();
}

std::string DspFirmware::boot_error() const
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    return boot_error_;
}

// Returns a copy taken under the lock.
std::optional<SharedTables> DspFirmware::tables() const
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    return tables_;
}

BootParameters DspFirmware::parameters() const
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    return parameters_;
}

FirmwareStats DspFirmware::stats() const
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    return stats_;
}

uint64_t DspFirmware::host_event_signals(uint32_t event) const
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    return event < host_event_signals_.size() ? host_event_signals_[event] : 0;
}

uint16_t DspFirmware::next_sequence() const
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    return queues_ ? queues_->next_sequence() : 0;
}

bool DspFirmware::wait_booted(std::chrono::milliseconds timeout) const
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    // Polls booted() every 200 microseconds; each check takes the DSP lock only briefly, so the
    // firmware thread keeps running its passes.
    while (!booted()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

std::optional<BlockLocation> DspFirmware::find_block(std::string_view name) const
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    if (!tables_)
        return std::nullopt;
    return NameSpaceView(bus_, *tables_).find_block(name);
}

std::optional<NameEntry> DspFirmware::find_name(NameType type, std::string_view name) const
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    if (!tables_)
        return std::nullopt;
    return NameSpaceView(bus_, *tables_).find(type, name);
}

SignalResult DspFirmware::signal_host_event(std::string_view name, uint32_t times)
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    if (!running_ || !tables_)
        return SignalResult::not_running;
    const auto entry = NameSpaceView(bus_, *tables_).find(NameType::event, name);
    // A name whose instance is at or past event_count counts as no such event.
    if (!entry || entry->instance >= tables_->event_count)
        return SignalResult::no_such_event;
    const uint32_t signal =
        tables_->event_block + pairs::dsp_to_host(tables_->event_count, entry->instance) + pairs::request;
    // Adds times to the DSP-to-host signal counter; with times 0 the counter stays the same, but
    // the interrupt is still raised.
    bus_.store(signal, bus_.load(signal).value_or(0) + times);
    return raise_vintr(vintr_events) ? SignalResult::ok : SignalResult::interrupt_failed;
}

ChannelQueues::Send DspFirmware::send_packet(uint32_t channel, const Packet& packet)
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    // A stopped or unbooted DSP reports Send::corrupt.
    if (!running_ || !tables_)
        return ChannelQueues::Send::corrupt;
    const auto result = queues_->send(channel, packet);
    if (result == ChannelQueues::Send::sent) {
        ++stats_.packets_sent;
        raise_vintr(vintr_channels);
    } else if (result == ChannelQueues::Send::full) {
        ++stats_.send_full;
    }
    return result;
}

void DspFirmware::set_channel_handler(ChannelHandler handler)
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    channel_handler_ = std::move(handler);
}

void DspFirmware::set_poll_hook(PollHook hook)
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    poll_hook_ = std::move(hook);
}

void DspFirmware::set_halt_hook(HaltHook hook)
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    halt_hook_ = std::move(hook);
}

void DspFirmware::set_host_event_hook(HostEventHook hook)
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    host_event_hook_ = std::move(hook);
}

void DspFirmware::print(std::string_view text)
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    if (debug_)
        debug_->print(text);
}

TransferResult DspFirmware::sg_write(std::string_view name, uint32_t offset, const uint8_t* data,
                                     size_t length)
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    if (!running_ || !tables_)
        return TransferResult::not_running;
    // Called per piece: da is the piece's DSP address, at its offset into data.
    return sg_transfer(bus_, *tables_, name, offset, length,
                       [&](uint32_t da, size_t at, size_t n) { return bus_.write_block(da, data + at, n); });
}

TransferResult DspFirmware::sg_read(std::string_view name, uint32_t offset, uint8_t* out, size_t length)
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    if (!running_ || !tables_)
        return TransferResult::not_running;
    return sg_transfer(bus_, *tables_, name, offset, length,
                       [&](uint32_t da, size_t at, size_t n) { return bus_.read_block(da, out + at, n); });
}

void DspFirmware::set_page_resolver(DspBus::PageResolver resolver)
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    bus_.set_page_resolver(std::move(resolver));
}

void DspFirmware::set_receive_paused(bool paused)
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    receive_paused_ = paused;
}

void DspFirmware::set_drained_flag(std::optional<uint32_t> value)
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    drained_flag_ = value;
}

bool DspFirmware::write_to_dsp_flag(uint32_t value)
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    return queues_ && queues_->set_to_dsp_flag(value);
}

void DspFirmware::set_handshake_contention(bool on, unsigned hold_yields)
{
    // Set before any thread starts, so the contender reads it; a second call with on only changes
    // the hold.
    hold_yields_ = hold_yields;
    if (on) {
        // exchange makes a second start a no-op apart from the new hold length.
        if (contention_.exchange(true))
            return;
        contender_ = std::thread([this] { contend(); });
    } else {
        // Clearing contention_ ends the contender's loops at their next check; join waits for
        // that.
        contention_ = false;
        if (contender_.joinable())
            contender_.join();
    }
}

void DspFirmware::hold_handshake_flag(bool hold)
{
    std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
    // Only a change of state writes the flag.
    if (!tables_ || hold == flag_held_)
        return;
    flag_held_ = hold;
    bus_.store(tables_->hal_shared + hal::dsp_flag, hold ? 1 : 0);
    if (!hold && raise_deferred_) {
        raise_deferred_ = false;
        // Any number of deferred raises go out as one host interrupt.
        raise_host_interrupt();
    }
}

void DspFirmware::contend()
{
    unsigned gap = 1;
    while (contention_) {
        std::optional<uint32_t> hal;
        {
            // Only the address is read under the DSP lock; the flag itself is taken outside it, so
            // the contender races the firmware as a second agent would.
            std::lock_guard<std::recursive_mutex> lock(dsp_mutex_);
            if (tables_)
                hal = tables_->hal_shared + hal::dsp_flag;
        }
        uint8_t* p = hal ? bus_.pointer(*hal, 4) : nullptr;
        if (p) {
            // Taken only while free and given back only while still ours: the DSP's own raise
            // keeps the flag's meaning.
            std::atomic_ref<uint32_t> flag(*reinterpret_cast<uint32_t*>(p));
            // The flag is compared in memory order, so 1 is byte-reversed when the image runs
            // swapped.
            const uint32_t one = bus_.swapped() ? byte_reversed(1) : 1;
            uint32_t expected = 0;
            if (flag.compare_exchange_strong(expected, one)) {
                for (unsigned i = 0; i < hold_yields_ && contention_; ++i)
                    std::this_thread::yield();
                expected = one;
                flag.compare_exchange_strong(expected, 0);
            }
        }
        // A varying gap, sometimes none, so the flag comes back at every point of the host's
        // acknowledge.
        gap = gap * 5 % 7;
        for (unsigned i = 0; i < gap && contention_; ++i)
            std::this_thread::yield();
    }
}

std::vector<std::shared_ptr<DspFirmware>>
install(Machine& machine, const std::vector<std::shared_ptr<dsp::DspRegisters>>& registers,
        FirmwareOptions options)
{
    auto& set = machine.attachment<FirmwareSet>();
    std::lock_guard<std::mutex> lock(set.mutex);
    // A firmware that nothing else holds is destroyed here, which detaches its hooks and joins its
    // threads.
    set.boards.clear();
    // Boards past the shorter of the two lists get no firmware.
    for (size_t i = 0; i < registers.size() && i < machine.boards().size(); ++i) {
        auto fw = DspFirmware::create(machine, unsigned(i), registers[i], options);
        fw->attach();
        set.boards.push_back(fw);
    }
    return set.boards;
}

std::vector<std::shared_ptr<DspFirmware>> ensure_installed(Machine& machine, FirmwareOptions options)
{
    const auto registers = dsp::ensure_installed(machine);
    auto& set = machine.attachment<FirmwareSet>();
    std::lock_guard<std::mutex> lock(set.mutex);
    // Resizing keeps the existing entries; new slots start null and are filled below.
    set.boards.resize(std::min(registers.size(), machine.boards().size()));
    for (size_t i = 0; i < set.boards.size(); ++i) {
        // A firmware is kept only while it serves the same register window; a new window gets a
        // new firmware.
        if (set.boards[i] && set.boards[i]->registers_ == registers[i])
            continue;
        set.boards[i] = DspFirmware::create(machine, unsigned(i), registers[i], options);
        set.boards[i]->attach();
    }
    return set.boards;
}

std::shared_ptr<DspFirmware> firmware_of(Machine& machine, unsigned index)
{
    auto& set = machine.attachment<FirmwareSet>();
    std::lock_guard<std::mutex> lock(set.mutex);
    // An index out of range gives null.
    return index < set.boards.size() ? set.boards[index] : nullptr;
}

} // namespace vboard::firmware
