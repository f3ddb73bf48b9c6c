// The display exports' frame: the call frame of board_call.h, then the display code's context of
// the device.
#pragma once

#include "sdk/chips/fpga.h"
#include "sdk/chips/slot_display_board.h"
#include "sdk/exports/board_call.h"

namespace qmb::sdk::exports {

// Runs `body(chips::DisplayContext&)` inside the call frame.
template <class Body> int display_call(int device, Body&& body)
{
    return board_call(device, [&](BoardContext& board) {
        const chips::BoardShape shape = chips::board_shape(board.device, board.record, board.state);
        chips::SlotDisplayBoard io(board.device, board.record, board.state, board.log);
        chips::DisplayContext c{shape, io, board.state.display, board.log};
        return body(c);
    });
}

} // namespace qmb::sdk::exports
