// The DSP's register window: offsets from the start of the window
// (BAR1) and the bits with behaviour. Kept apart from the host driver's own table on purpose: a
// mistake made on one side then shows up as a failing test instead of a silent agreement.
#pragma once

#include <cstdint>

namespace vboard::dsp::reg {

inline constexpr uint32_t window_size = 0x200000;

inline constexpr uint32_t sdram_base = 0x100000; // reads the SDRAM base as the DSP sees it
inline constexpr uint32_t sdram_limit_a = 0x100004;
inline constexpr uint32_t sdram_limit_b = 0x100008;
inline constexpr uint32_t load_control = 0x100010;      // bits 5-6: speculative-load setting
inline constexpr uint32_t hw_semaphore = 0x100500;      // owner id; 0 = free
inline constexpr uint32_t dsp_interrupt_set = 0x100820; // writing 1 << n raises DSP source n
inline constexpr uint32_t dsp_interrupt_enable = 0x100824;
inline constexpr uint32_t dsp_interrupt_mask = 0x100828;
inline constexpr uint32_t peripheral_reset_ack = 0x102414; // byte: bit 0 follows a 0x80 write
inline constexpr uint32_t biu_control = 0x103008;
inline constexpr uint32_t host_interrupt = 0x103038; // bits n and n + 4 raise the host line
inline constexpr uint32_t i2c_status = 0x103408;
inline constexpr uint32_t i2c_busy_bits = 0x03800000; // bits 23-25
inline constexpr uint32_t i2c_reset_a = 0x101404;     // 0x80000 resets the engine
inline constexpr uint32_t i2c_reset_b = 0x101804;     // 0x80000000 resets the engine

// Bus-interface control bits.
inline constexpr uint32_t biu_setup_bits = 0x203; // all clear: not set up since power-on
inline constexpr uint32_t biu_start = 0x400;
inline constexpr uint32_t biu_stop = 0x800;

static_assert(host_interrupt == 0x103038 && biu_control == 0x103008 && dsp_interrupt_set == 0x100820);
static_assert(sdram_base + 0x6040 < window_size, "the window reaches past the last peripheral register");

} // namespace vboard::dsp::reg
