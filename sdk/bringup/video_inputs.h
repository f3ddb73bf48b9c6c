// The video inputs: four-channel video decoder chips on the DSP's I2C bus, chip k serving inputs
// 4k..4k+3 at address 0x70 + 2k, input n on the channel block (n % 4) x 0x40 of its chip. The
// register images of the two standards, the picture parameters of one input, the signal status
// read and the standard detection of the bring-up.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "sdk/board/i2c_bus.h"
#include "sdk/core/log.h"

namespace qmb::bringup {

inline constexpr int kVideoInputs = 16;
// The picture parameter kinds QMB_VIN_PARM_BRIGHTNESS..QMB_VIN_PARM_PLL_RATE, of the 32 kept per input.
inline constexpr int kVinParmKinds = 6;
inline constexpr int kVinParmSlots = 32;
inline constexpr int kChannelImageBytes = 0x37; // registers 0x01..0x37 of a channel block

// What the device keeps of its inputs' parameters (the values as the client gave them).
using VinParms = std::array<std::array<double, kVinParmSlots>, kVideoInputs>;

constexpr int vin_chip_address(int input)
{
    return 0x70 + 2 * (input / 4);
}
constexpr int vin_register(int input, int reg)
{
    return (input % 4) * 0x40 + reg;
}

// Registers 0x01..0x37 of each channel block for the standard (0 NTSC, 1 PAL).
std::array<uint8_t, kChannelImageBytes> vin_channel_image(int standard);

// Writes the standard's register image into one chip: the four channel blocks, then the common
// registers. The first failing transfer ends the load with its status.
int load_vin_image(board::I2cBus& bus, int chip_address, int standard);

// The highest value of each kind, and its name in error lines.
int vin_parm_max(int kind);
const char* vin_parm_name(int kind);

// Writes one picture parameter (already range-checked) into the input's chip. Sharpness and the
// PLL rate change parts of registers: a failed read ends the call (-1 or its status) before any
// write, so no value built from stale bytes reaches the chip.
int write_vin_parm(board::I2cBus& bus, int input, int kind, int value);

// Register 0x00 of the input's channel: the low four bits set when locked to a signal, bits 5-7
// at 0x80 or above for a 60 Hz (NTSC) signal.
int read_vin_status(board::I2cBus& bus, int input, uint8_t* status);

// The standard of the first input that has a signal (bit clear in `no_signal`) and is locked,
// or -1 when none is: 0 NTSC, 1 PAL.
int detect_standard(board::I2cBus& bus, int inputs, uint32_t no_signal);

// The inputs that have a signal (bit n = input n), from the DSP's word of inputs without one,
// limited to the inputs the board has.
uint32_t vin_signal_mask(uint32_t no_signal_word, int inputs);

} // namespace qmb::bringup
