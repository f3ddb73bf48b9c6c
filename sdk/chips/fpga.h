// The FPGA seen from the host: its registers over the DSP's I2C bus with the shadow copy of what
// was last written, and the two table builders, which plan a page (sdk/display) and put it into
// effect: the video decoders' scaler paths programmed, the encoder chip's own path scaled for the
// decoder's picture, the outputs that lose a path switched off, the table command sent to the DSP
// and the monitor output's upscale mode written.
#pragma once

#include <cstdint>

#include "sdk/board/fpga_registers.h"
#include "sdk/chips/display_board.h"
#include "sdk/core/log.h"
#include "sdk/display/display_state.h"

namespace qmb::chips {

inline constexpr int kFpgaPointColour = 0x62;
inline constexpr int kFpgaUpscale = 100; // + monitor output

// What the display code works on for one device.
struct DisplayContext
{
    const BoardShape& board;
    DisplayBoard& io;
    display::DisplayState& state;
    core::DebugLog& log;
};

display::FpgaBoard fpga_board(const BoardShape& board);

// fpgaRead: 0xFF on the audio-only board (no FPGA) and when the transfer fails.
uint8_t fpga_read(DisplayContext& c, int reg);
// fpgaWrite: the shadow (and, for the standard register, command block word 25) follows only a
// write the chip took, so that later read-modify-writes of the shadow never spread a value the
// FPGA does not hold. 0, or the transfer's status after an error line.
int fpga_write(DisplayContext& c, int reg, uint8_t value);

// The error line of a table builder's refusal: the busy input and width of the page builder, the
// state the full-screen builder cannot up-scale from.
void log_table_refusal(DisplayContext& c, int status, bool full_screen, int busy_input, int busy_width);

// One page of `count` windows of `output`, planned on the device's input
// records; the scaler paths it takes are programmed, the outputs that lose a path are switched
// off (types 0 and 2) and added to `*disable` (may be null: the outputs to rebuild), and with
// `send` the table goes to the DSP. A refusal (-9016, -9040, ...) changes and sends nothing.
// Otherwise every step is made; the result is the table command's (-9022, or the DSP's non-zero
// result word), else the first failing write's status (scaler paths, output enable, upscale
// mode), else 0.
int fpgaBuildMagicTable(DisplayContext& c, int output, int count, const int* inputs, uint32_t value,
                        uint32_t page, uint32_t val, bool send, uint32_t* disable);

// One full-screen window (count must be 1), up-scaled from a smaller path
// when the full width cannot be had; after the send the monitor output's upscale mode. Results as
// fpgaBuildMagicTable.
int fpgaBuildMagicTableEx(DisplayContext& c, int output, int count, const int* inputs, uint32_t value,
                          uint32_t page, uint32_t val, bool send);

} // namespace qmb::chips
