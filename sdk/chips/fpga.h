// The FPGA seen from the host: its registers over the DSP's I2C bus with the shadow copy of what
// was last written, and the page tables built by the table builders (planned in sdk/display) put
// into effect: the video decoders' scaler paths programmed, the encoder chip's own path scaled
// for the decoder's picture, the table command sent to the DSP and the monitor output's upscale
// mode written.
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

// The scaler writes of a table plan (the video decoders, then encoder chip 0's own path). The
// first failure's status; every write is tried.
int program_scalers(DisplayContext& c, const std::vector<display::ScalerWrite>& scaler,
                    const std::vector<display::ChipCommand>& encoder_scale);

// The outputs a table plan switches off before its tables change (types 0 and 2 only).
int disable_outputs(DisplayContext& c, uint32_t mask);

// The error line of a table builder's refusal: the busy input and width of the page builder, the
// state the full-screen builder cannot up-scale from.
void log_table_refusal(DisplayContext& c, int status, bool full_screen, int busy_input, int busy_width);

// The table command of a planned page to the DSP, then the upscale mode of a monitor output.
// The DSP's result word, or -9022 after "device[%ld] timeout build magic table%s\n".
int send_table(DisplayContext& c, const display::PageTablePlan& plan, bool full_screen);

// fpgaBuildMagicTable and fpgaBuildMagicTableEx: plan one page on the device's records, program
// what it needs and, with `send`, send it. `disable` collects the outputs to rebuild.
int fpga_build_magic_table(DisplayContext& c, int output, int count, const int* inputs, uint32_t value,
                           uint32_t page, uint32_t val, bool send, uint32_t* disable);
int fpga_build_magic_table_ex(DisplayContext& c, int output, int count, const int* inputs, uint32_t value,
                              uint32_t page, uint32_t val, bool send);

} // namespace qmb::chips
