// QMB_Board_Locate: the base address registers 0 of a board's DSP, PLX and UART functions, read
// from configuration space after each function's identity was checked; nothing is brought up.
#pragma once

#include <array>
#include <cstdint>

#include "sdk/core/device_table.h"
#include "sdk/core/log.h"

namespace qmb::bringup {

// The board's own function: its DSP, or a DEC 21554 that stands in the DSP's place and carries
// the board's subsystem identity; the DSP behind it is reached through the bridge's third and
// fourth base address registers instead of the first two.
struct BoardFunction
{
    bool matches = false;
    bool behind_21554 = false;
    uint32_t sdram_bar = 0, registers_bar = 0; // the DSP's SDRAM and register windows
};
BoardFunction board_function(const std::array<uint32_t, 16>& header, uint16_t type);

// The three lines of an identity that differs; -9006.
int identity_mismatch(int slot, core::DebugLog& log, const char* what, const core::PciPosition& position,
                      unsigned device, const std::array<uint32_t, 16>& header, uint16_t vendor,
                      uint16_t dev_id, uint32_t subsystem);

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
