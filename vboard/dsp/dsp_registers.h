// The behaviour of a board DSP's register window:
// - the bus-interface control register comes out of power-on "virgin" (0): the first write is
//   taken byte-reversed, as the interface is still in the other byte order; its start bit (0x400)
//   runs the DSP and its stop bit (0x800) halts it;
// - a write of 1 << n to the DSP interrupt register raises the DSP's interrupt source n;
// - the host-interrupt register drives the board's shared, level-triggered line while, for some
//   n in 0..3, both bits n and n + 4 are set;
// - the peripheral-reset byte sets its bit 0 after the first 0x80 write (a knob makes it never);
// - the hardware semaphore register takes an owner id when free and is freed by writing 0;
// - the SDRAM base register reads the SDRAM's base as the DSP sees it;
// - the I2C engine's busy bits (23-25 of 0x103408) are the firmware's; the engine's reset writes
//   (0x80000 to 0x101404, 0x80000000 to 0x101804) clear them;
// - every other register keeps what was written.
// D3 loses all of it: the DSP halts, and its SDRAM, which holds the program the host loaded,
// comes back cleared, so a DSP started after a wake without a reload runs nothing. A function
// removed from the bus reads all ones. The last accesses are logged for tests (kept_accesses):
// the host's interrupt routine reads and writes registers at every interrupt, for as long as the
// board runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "vboard/bounded_log.h"
#include "vboard/dsp/powered_device.h"
#include "vboard/machine.h"
#include "vboard/register_handler.h"

namespace vboard::dsp {

struct RegisterAccess
{
    uint32_t offset;
    uint32_t value;
    unsigned width;
    bool write;
    friend bool operator==(const RegisterAccess&, const RegisterAccess&) = default;
};

class DspRegisters : public RegisterHandler, public PoweredDevice
{
public:
    // sdram_dsp_base: what the SDRAM base register answers. line/source: where the DSP raises
    // the host interrupt (null interrupts: no line, for tests of the register file alone).
    // sdram/sdram_size: the DSP's SDRAM, cleared when the function enters D3 (none: nothing).
    DspRegisters(uint32_t sdram_dsp_base, InterruptLines* interrupts, unsigned line, uint32_t source_id,
                 uint8_t* sdram = nullptr, size_t sdram_size = 0);

    uint32_t read(uint32_t offset, unsigned width_bytes) override;
    void write(uint32_t offset, uint32_t value, unsigned width_bytes) override;
    void set_power_state(int device_state) override;
    void set_present(bool present) override;

    // The firmware's hooks: the DSP was started or halted; a DSP interrupt source was raised.
    void on_start(std::function<void()> hook);
    void on_stop(std::function<void()> hook);
    void on_dsp_interrupt(std::function<void(uint32_t sources)> hook);

    bool running() const;
    int power_state() const;
    uint32_t dsp_interrupts_raised(unsigned source) const;
    uint32_t stored(uint32_t offset) const; // the stored dword, without behaviour or log

    // DSP side: set the host-interrupt bit pair n (no handshake), or clear it.
    void dsp_set_host_interrupt(unsigned n);
    void dsp_clear_host_interrupt(unsigned n);
    // DSP side of the handshake over the host's HalShared words (word 0 host flag, word 1 DSP
    // flag; `swap`: the words are in the other byte order). Bounded: false when the host flag
    // did not clear within 100000 attempts or half a second. A two-flag protocol without a turn
    // can make both sides back off together, so the DSP backs off for a varying time.
    bool dsp_raise_host_interrupt(unsigned n, uint32_t* hal_shared, bool swap);
    // Holds or drops the DSP's handshake flag (a test of the host's wait).
    static void dsp_set_handshake_flag(uint32_t* hal_shared, bool swap, bool set);
    // DSP side of the hardware semaphore.
    bool dsp_claim_semaphore(uint32_t id);
    void dsp_release_semaphore(uint32_t id); // frees it when `id` holds it
    // DSP side of the I2C engine: its busy bits (23-25 of the status register) while a transfer
    // runs. Writing 0x80000 to 0x101404 or 0x80000000 to 0x101804 resets the engine and clears them.
    void dsp_set_i2c_busy(bool busy);

    static constexpr size_t kept_accesses = 512; // a bring-up makes some 110

    // Knobs.
    void set_reset_ack_never(bool never);
    std::vector<RegisterAccess> log() const { return log_.entries(); }
    void clear_log() { log_.clear(); }

private:
    bool accessible_locked() const { return present_ && power_ == 1; }
    bool level_locked() const;
    void update_line();
    void power_on_locked();
    uint32_t read_dword_locked(uint32_t aligned) const;

    const uint32_t sdram_dsp_base_;
    InterruptLines* interrupts_;
    const unsigned line_;
    const uint32_t source_id_;
    uint8_t* const sdram_;
    const size_t sdram_size_;

    std::recursive_mutex line_mutex_; // orders level changes; held across the delivery
    mutable std::mutex mutex_;
    std::map<uint32_t, uint32_t> dwords_;
    bool running_ = false;
    bool present_ = true;
    bool line_high_ = false;
    int power_ = 1;
    bool reset_ack_never_ = false;
    bool reset_ack_written_ = false;
    std::map<unsigned, uint32_t> dsp_interrupts_;
    BoundedLog<RegisterAccess> log_{kept_accesses};
    std::function<void()> on_start_;
    std::function<void()> on_stop_;
    std::function<void(uint32_t)> on_dsp_interrupt_;
};

// Gives every board of the machine a DSP register window with behaviour; returns them by board.
std::vector<std::shared_ptr<DspRegisters>> install(Machine& machine);
// The same, but a board that has one already (the firmware's, say) keeps it.
std::vector<std::shared_ptr<DspRegisters>> ensure_installed(Machine& machine);

} // namespace vboard::dsp
