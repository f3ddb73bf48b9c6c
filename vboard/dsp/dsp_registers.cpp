/*
 * Models the DSP's register window as the host sees it. Accesses of 1 to 4 bytes are merged into a
 * map of aligned dwords, and a few offsets get special behaviour: the doorbell, bus-interface
 * start and stop, the semaphore, the read-only SDRAM base, the reset acknowledge, the I2C resets
 * and the host interrupt bits. Every piece of state is kept under mutex_. Hooks and the interrupt
 * line are only called after that lock is released, because they may re-enter the registers.
 * DSP-side methods raise host interrupts through a flag handshake in shared memory. install
 * creates one instance per board.
 */
#include "vboard/dsp/dsp_registers.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "vboard/dsp/dsp_register_map.h"

namespace vboard::dsp {
namespace {

uint32_t byte_reversed(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Widths 1, 2 and 3 give 0xFF, 0xFFFF and 0xFFFFFF. Width 0 gives 0, and any width of 4 or more
// gives all 32 bits.
uint32_t width_mask(unsigned width)
{
    return width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
}

// The word lives in memory that the host side also touches, hence the atomic access. swap reverses
// the bytes for the other side's byte order.
uint32_t load_word(uint32_t* word, bool swap)
{
    const uint32_t v = std::atomic_ref<uint32_t>(*word).load();
    return swap ? byte_reversed(v) : v;
}

void store_word(uint32_t* word, bool swap, uint32_t v)
{
    std::atomic_ref<uint32_t>(*word).store(swap ? byte_reversed(v) : v);
}

} // namespace

DspRegisters::DspRegisters(uint32_t sdram_dsp_base, InterruptLines* interrupts, unsigned line,
                           uint32_t source_id, uint8_t* sdram, size_t sdram_size)
    : sdram_dsp_base_(sdram_dsp_base), interrupts_(interrupts), line_(line), source_id_(source_id),
      sdram_(sdram), sdram_size_(sdram ? sdram_size : 0)
{
}

// A dword that was never written reads as 0. The reset-acknowledge bit ignores what is stored: it
// reads 1 only after an 0x80 write, and only while reset_ack_never_ is false.
uint32_t DspRegisters::read_dword_locked(uint32_t aligned) const
{
    if (aligned == reg::sdram_base)
        return sdram_dsp_base_;
    auto it = dwords_.find(aligned);
    uint32_t v = it == dwords_.end() ? 0 : it->second;
    if (aligned == (reg::peripheral_reset_ack & ~3u)) {
        const uint32_t bit = 1u << (8 * (reg::peripheral_reset_ack & 3));
        v = (reset_ack_written_ && !reset_ack_never_) ? (v | bit) : (v & ~bit);
    }
    return v;
}

uint32_t DspRegisters::read(uint32_t offset, unsigned width_bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // While the window is inaccessible, a read returns all ones at its width, for example 0xFF for
    // a byte.
    uint32_t value = width_mask(width_bytes);
    if (accessible_locked())
        value = (read_dword_locked(offset & ~3u) >> (8 * (offset & 3))) & width_mask(width_bytes);
    log_.push({offset, value, width_bytes, false});
    return value;
}

void DspRegisters::write(uint32_t offset, uint32_t value, unsigned width_bytes)
{
    std::function<void()> started, stopped;
    std::function<void(uint32_t)> interrupt_hook;
    uint32_t raised = 0;
    bool line_may_change = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        value &= width_mask(width_bytes);
        // Writes are logged even when the window is inaccessible and the write is dropped.
        log_.push({offset, value, width_bytes, true});
        if (!accessible_locked())
            return;
        const uint32_t aligned = offset & ~3u;
        const unsigned shift = 8 * (offset & 3);
        const uint32_t mask = width_mask(width_bytes) << shift;
        const uint32_t old = read_dword_locked(aligned);
        // Example: a 1-byte write at an offset with offset & 3 == 2 replaces only bits 16-23 of
        // the stored dword.
        uint32_t merged = (old & ~mask) | ((value << shift) & mask);

        switch (aligned) {
        case reg::dsp_interrupt_set:
            // A doorbell: nothing is kept.
            raised = merged;
            for (unsigned n = 0; n < 32; ++n)
                if (raised & (1u << n))
                    dsp_interrupts_[n]++;
            interrupt_hook = on_dsp_interrupt_;
            break;
        case reg::biu_control:
            // Before its first set-up the interface still runs in the other byte order.
            if ((old & reg::biu_setup_bits) == 0 && width_bytes == 4)
                merged = byte_reversed(value);
            dwords_[aligned] = merged;
            // Start and stop act only on a 0-to-1 edge of their bit, and only when running_ would
            // actually change. Rewriting a bit that is already set does nothing.
            if (!(old & reg::biu_start) && (merged & reg::biu_start) && !running_) {
                running_ = true;
                started = on_start_;
            }
            if (!(old & reg::biu_stop) && (merged & reg::biu_stop) && running_) {
                running_ = false;
                stopped = on_stop_;
            }
            break;
        case reg::hw_semaphore: {
            const uint32_t owner = old;
            // A write is taken only when it frees the semaphore or the semaphore is free. Any
            // other owner change is ignored.
            if (merged == 0 || owner == 0)
                dwords_[aligned] = merged;
            break;
        }
        case reg::sdram_base:
            break; // read-only
        default:
            if (aligned == (reg::peripheral_reset_ack & ~3u)) {
                const uint8_t byte = static_cast<uint8_t>(merged >> (8 * (reg::peripheral_reset_ack & 3)));
                if (byte & 0x80)
                    reset_ack_written_ = true;
            }
            dwords_[aligned] = merged;
            // An engine reset also clears that engine's busy bits in the status register.
            if ((aligned == reg::i2c_reset_a && (merged & 0x80000)) ||
                (aligned == reg::i2c_reset_b && (merged & 0x80000000u)))
                dwords_[reg::i2c_status] &= ~reg::i2c_busy_bits;
            line_may_change = aligned == reg::host_interrupt;
            break;
        }
    }
    // The hooks run outside the lock in this order: the line update, then stop, then start, then
    // the interrupt hook.
    if (line_may_change)
        update_line();
    if (stopped)
        stopped();
    if (started)
        started();
    if (interrupt_hook && raised)
        interrupt_hook(raised);
}

// The line is high when, for some n from 0 to 3, both bit n and bit n + 4 are set. Example: 0x11
// raises it, while 0x10 alone does not.
bool DspRegisters::level_locked() const
{
    if (!accessible_locked())
        return false;
    auto it = dwords_.find(reg::host_interrupt);
    const uint32_t v = it == dwords_.end() ? 0 : it->second;
    for (unsigned n = 0; n < 4; ++n)
        if ((v & (1u << n)) && (v & (0x10u << n)))
            return true;
    return false;
}

void DspRegisters::update_line()
{
    // The delivery runs the host's interrupt routine on this thread, which reads and writes
    // these registers: the register lock is not held across it.
    std::lock_guard<std::recursive_mutex> order(line_mutex_);
    bool level;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        level = level_locked();
        if (level == line_high_)
            return;
        line_high_ = level;
    }
    if (interrupts_)
        interrupts_->set_level(line_, source_id_, level);
}

// Clears every stored register, including the semaphore and host interrupt bits. reset_ack_never_,
// the doorbell counts and the power and presence settings are kept.
void DspRegisters::power_on_locked()
{
    dwords_.clear();
    running_ = false;
    reset_ack_written_ = false;
}

void DspRegisters::set_power_state(int device_state)
{
    std::function<void()> stopped;
    bool lose_sdram = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (device_state == power_)
            return;
        // States 4 and above count as power lost. Setting the state it already has changes
        // nothing.
        if (device_state >= 4) {
            if (running_)
                stopped = on_stop_;
            power_on_locked();
            lose_sdram = true;
        }
        power_ = device_state;
    }
    // The level is worked out again here, since the change of power can change it.
    update_line();
    if (stopped)
        stopped();
    // Only once the DSP has halted: the program it ran is gone with the SDRAM's contents.
    if (lose_sdram && sdram_)
        std::memset(sdram_, 0, sdram_size_);
}

void DspRegisters::set_present(bool present)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        present_ = present;
    }
    update_line();
}

void DspRegisters::on_start(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    on_start_ = std::move(hook);
}

void DspRegisters::on_stop(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    on_stop_ = std::move(hook);
}

void DspRegisters::on_dsp_interrupt(std::function<void(uint32_t)> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    on_dsp_interrupt_ = std::move(hook);
}

bool DspRegisters::running() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

int DspRegisters::power_state() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return power_;
}

uint32_t DspRegisters::dsp_interrupts_raised(unsigned source) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = dsp_interrupts_.find(source);
    return it == dsp_interrupts_.end() ? 0 : it->second;
}

uint32_t DspRegisters::stored(uint32_t offset) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return read_dword_locked(offset & ~3u);
}

// Setting both bit n and bit n + 4 raises the line. If n is above 3, or the window is
// inaccessible, nothing changes.
void DspRegisters::dsp_set_host_interrupt(unsigned n)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!accessible_locked() || n > 3)
            return;
        dwords_[reg::host_interrupt] |= (1u << n) | (0x10u << n);
    }
    update_line();
}

// Unlike setting, clearing is done even while the window is inaccessible.
void DspRegisters::dsp_clear_host_interrupt(unsigned n)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (n > 3)
            return;
        dwords_[reg::host_interrupt] &= ~((1u << n) | (0x10u << n));
    }
    update_line();
}

void DspRegisters::dsp_set_handshake_flag(uint32_t* hal_shared, bool swap, bool set)
{
    // Word 1 of the shared block is the DSP's flag and word 0 is the host's.
    store_word(hal_shared + 1, swap, set ? 1 : 0);
}

// Returns true once the flags show the host is not claiming the block at the same time. Returns
// false after 100000 attempts or 500 ms with no success.
bool DspRegisters::dsp_raise_host_interrupt(unsigned n, uint32_t* hal_shared, bool swap)
{
    uint32_t* host_flag = hal_shared;
    uint32_t* dsp_flag = hal_shared + 1;
    unsigned backoff = 1;
    // The attempts are yields, which a loaded machine makes last a time slice each: the give-up
    // also comes after half a second, whichever is first.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (unsigned attempt = 0; attempt < 100000 && std::chrono::steady_clock::now() < give_up; ++attempt) {
        if (load_word(host_flag, swap) != 0) {
            std::this_thread::yield();
            continue;
        }
        store_word(dsp_flag, swap, 1);
        if (load_word(host_flag, swap) != 0) {
            store_word(dsp_flag, swap, 0);
            // Back off for a varying time so that the two sides do not keep colliding.
            backoff = backoff * 5 % 17 + 1;
            for (unsigned i = 0; i < backoff; ++i)
                std::this_thread::yield();
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (accessible_locked() && n <= 3)
                dwords_[reg::host_interrupt] |= (1u << n) | (0x10u << n);
        }
        store_word(dsp_flag, swap, 0);
        // The host's interrupt routine runs on this thread as soon as the line rises, so the
        // line follows the bits only once the flag is down: on the board the DSP drops its flag
        // while the host is still entering its routine.
        update_line();
        return true;
    }
    return false;
}

// An owner of 0 means free. A caller that already holds the semaphore claims it again
// successfully.
bool DspRegisters::dsp_claim_semaphore(uint32_t id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t& owner = dwords_[reg::hw_semaphore];
    if (owner == 0)
        owner = id;
    return owner == id;
}

void DspRegisters::dsp_release_semaphore(uint32_t id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t& owner = dwords_[reg::hw_semaphore];
    // Only the current owner can release the semaphore.
    if (owner == id)
        owner = 0;
}

void DspRegisters::dsp_set_i2c_busy(bool busy)
{
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t& status = dwords_[reg::i2c_status];
    status = busy ? (status | reg::i2c_busy_bits) : (status & ~reg::i2c_busy_bits);
}

void DspRegisters::set_reset_ack_never(bool never)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reset_ack_never_ = never;
}

namespace {

// With keep_existing set, a board that already has a DspRegisters keeps it. Otherwise a new
// instance replaces whatever the board held.
std::vector<std::shared_ptr<DspRegisters>> install_boards(Machine& machine, bool keep_existing)
{
    std::vector<std::shared_ptr<DspRegisters>> installed;
    for (auto& board : machine.boards()) {
        if (keep_existing) {
            if (auto existing = std::dynamic_pointer_cast<DspRegisters>(board->dsp_registers())) {
                installed.push_back(existing);
                continue;
            }
        }
        // Behind the 21554 the DSP sees its SDRAM at the base the bridge set-up gives it.
        const uint32_t dsp_base =
            board->description().variant == BoardVariant::dec21554 ? 0x01000000u : board->sdram_phys();
        auto registers = std::make_shared<DspRegisters>(
            dsp_base, &machine.interrupts(), board->interrupt_line(), board->dsp_interrupt_source(),
            board->sdram(), board->sdram_size());
        board->set_dsp_registers(registers);
        installed.push_back(registers);
    }
    return installed;
}

} // namespace

// Always fits a fresh instance to every board, so earlier registers, hooks and counts are dropped.
std::vector<std::shared_ptr<DspRegisters>> install(Machine& machine)
{
    return install_boards(machine, false);
}
// Fits an instance only to boards that have none, and returns the existing and the new ones
// together.
std::vector<std::shared_ptr<DspRegisters>> ensure_installed(Machine& machine)
{
    return install_boards(machine, true);
}

} // namespace vboard::dsp
