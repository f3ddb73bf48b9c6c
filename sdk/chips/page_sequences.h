// The page sequence builder on a device: a sequence of (input, page) pairs for an encoder chip, a
// monitor output or the PC display checked whole (sdk/display plans it, refusals first, so that
// a refused sequence sends nothing), then put into effect: encoder channel regions, scaler paths,
// scaler thresholds, the FPGA's page tables, the DSP's page sequence block, the FPGA's window
// masks, and the monitor outputs whose path the sequence took, rebuilt from their last sequence.
#pragma once

#include "sdk/chips/fpga.h"
#include "sdk/display/sequence_tables.h"

namespace qmb::chips {

// Which output a number is: encoders first, then the monitor outputs, then the display.
display::OutputKind output_kind(const BoardShape& board, int output);

// The PC display output's number: after the board type's encoders and monitor outputs, however
// many of them the description lets the host use.
int display_output(const BoardShape& board);

// QMB_Vga_SetSequence after its frame: -9009 without the display path, -9017 for null inputs,
// else the builder's status for the display output (null pages: all on page 0); on the designs
// with an output enable the output is enabled once the sequence was taken.
int vga_set_sequence(DisplayContext& c, int count, const int* inputs, const int* pages);

// 0 or the first refusal; then a table builder's failure, which stops the sequence where it is;
// else the first failing command's status (an encoder chip command or FPGA register write that
// failed is logged and the work goes on; its status is returned at the end).
int build_page_sequence(DisplayContext& c, int output, int count, const int* inputs, const int* pages,
                        uint32_t flag, display::TableKind kind);

} // namespace qmb::chips
