// The video encoder chip of each analog monitor output, on the DSP's I2C bus at 0x88 + 4k: its
// registers for the video standard in force.
#pragma once

#include "sdk/board/i2c_bus.h"

namespace qmb::bringup {

constexpr int monitor_encoder_address(int output)
{
    return 0x88 + 4 * output;
}

// Programs output `output`'s encoder for the standard (0 NTSC, 1 PAL): 0, or -1 at the first
// transfer that fails.
int program_monitor_encoder(board::I2cBus& bus, int output, int standard);

} // namespace qmb::bringup
