// QMB_Board_Locate: the base address registers 0 of a board's DSP, PLX and UART functions, read
// from configuration space after each function's identity was checked; nothing is brought up.
#pragma once

#include <cstdint>

#include "sdk/core/device_table.h"
#include "sdk/core/log.h"

namespace qmb::bringup {

struct BoardWindows
{
    uint32_t board = 0, bridge = 0, uart = 0;
};

// `type` is the board type code the slot knows (0xFFFF: take it from the DSP function's header,
// as for a board named by location). The bitwise OR of the three checks: 0 or -9006 (the row of
// a type outside 0x100..0x104 counts as a mismatch); -1 when the PCI access library cannot be
// opened. `plx_open`: the slot's PLX device holds configuration access.
int locate_board(int slot, const core::PciPosition& position, uint16_t type, bool plx_open,
                 core::DebugLog& log, BoardWindows* windows);

} // namespace qmb::bringup
