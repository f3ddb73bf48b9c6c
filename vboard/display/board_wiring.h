// How a board's FPGA is wired to the screens it feeds, where that differs from the order of a
// table's windows. The S9 design (the TOKAR7's) builds the first page of its first monitor
// output in the FPGA's split-screen stage, whose two half-width columns reach the monitor
// crossed: the window a table lists first in a row of quarters is seen in the other column. The
// host's table builder lists those windows exchanged for that reason, so that the screen shows
// them where the client asked; a composition that ignored the wiring would show them swapped.
#pragma once

#include "vboard/display/fpga_table.h"

namespace vboard::display {

// The table as the screen shows it: window i of the result is what appears at window i of the
// layout (its input, path and width).
FpgaTable as_wired(const BoardFacts& board, const FpgaTable& table);

} // namespace vboard::display
