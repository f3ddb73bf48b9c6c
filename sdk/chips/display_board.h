// What the display code asks of a board: I2C transfers to its chips, the monitor output command
// (voutCommand) with its arguments in the command block, encoder chip commands, and the three
// blocks it writes directly. The device's slot gives the real one (over the mailbox); tests may
// give the virtual board's chips directly.
#pragma once

#include <cstdint>
#include <functional>

#include "sdk/board/board_table.h"
#include "sdk/board/dsp_memory.h"
#include "sdk/board/i2c_bus.h"
#include "sdk/board/mailbox.h"

namespace qmb::chips {

// The facts of the board that the display code reads.
struct BoardShape
{
    int slot = 0;
    uint16_t type = 0x100;
    int revision = 0;
    int encoders = 0;            // the board type row's encoder count: the first monitor output's number
    int monitors = 0;            // monitor outputs (the description's count)
    int row_monitors = 0;        // the board type row's monitor outputs: the display output follows them
    int display_count = 0;       // display outputs handed to the DSP
    bool display_output = false; // the PC display path
    int video_inputs = 16;
    int type_video_inputs = 16;
    bool decoder = false;
    bool audio_only = false;
    int standard = 0; // 0 NTSC, 1 PAL
    int encoder_channels[4] = {16, 16, 16, 16};
    int design() const { return board::design_of(type); }
};

class DisplayBoard : public board::I2cBus
{
public:
    // voutCommand `command` once `arguments` has filled the command block; waits with the
    // device's command time-out, pausing between polls as `pause` says. 0 with *result, or -9022.
    virtual int vout(uint32_t command, const std::function<void(const board::WordBlock&)>& arguments,
                     board::Pause pause, uint32_t* result) = 0;
    // One command to encoder chip `encoder` (code and data words): 0 or the failure.
    virtual int chip_command(int encoder, const uint16_t* words, int count) = 0;
    virtual board::WordBlock command_block() = 0;
    virtual board::WordBlock page_sequence_block() = 0;
    // The DSP's display frame table of the PC display path (an invalid block without one).
    virtual board::WordBlock display_frame_table() = 0;
};

} // namespace qmb::chips
