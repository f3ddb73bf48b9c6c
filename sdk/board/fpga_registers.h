// The FPGA's registers over the DSP's I2C bus, with the shadow of what each register was last
// written. Read-modify-writes (the output enable mask above all) start from the shadow and the
// DSP reads the standard from command block word 25, so every register write of the library goes
// through fpga_write: a write made beside it would leave the shadow and the mirror behind the chip.
#pragma once

#include <cstdint>
#include <span>

#include "sdk/board/dsp_memory.h"
#include "sdk/board/i2c_bus.h"
#include "sdk/core/log.h"

namespace qmb::board {

inline constexpr int kFpgaAddress = 0x50;
inline constexpr int kFpgaVersionRegister = 0;
inline constexpr int kFpgaStandardRegister = 1; // 0 NTSC, 1 PAL; mirrored in command block word 25
inline constexpr int kFpgaWatchdogRegister = 9;
inline constexpr int kFpgaOutputEnableRegister = 0x63; // a bit per monitor output

// One device's FPGA: its bus, its command block, its shadow (registers 0..256).
struct FpgaRegisters
{
    I2cBus& bus;
    WordBlock command;
    std::span<uint8_t> shadow;
    core::DebugLog& log;
    int slot = 0;
    bool present = true; // the audio-only board has no FPGA
};

// One register: 0xFF without an FPGA and when the transfer fails.
uint8_t fpga_read(const FpgaRegisters& fpga, int reg);

// One register (the number taken as a byte on the wire). The shadow, and for the standard
// register command block word 25, follow only a write the chip took. 0 (also without an FPGA), or
// the transfer's status after an error line.
int fpga_write(const FpgaRegisters& fpga, int reg, uint8_t value);

} // namespace qmb::board
