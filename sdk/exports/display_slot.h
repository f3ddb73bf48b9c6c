// The display exports' frame: the call frame of board_call.h, then the display code's context of
// the device.
#pragma once

#include <type_traits>

#include "sdk/chips/fpga.h"
#include "sdk/chips/slot_display_board.h"
#include "sdk/exports/board_call.h"

namespace qmb::sdk::exports {

// Runs `body(chips::DisplayContext&)`, or `body(chips::DisplayContext&, BoardContext&)` for a body
// that also needs the slot, inside the call frame.
template <class Body> int display_call(int device, Body&& body)
{
    return board_call(device, [&](BoardContext& board) {
        const chips::BoardShape shape = chips::board_shape(board.device, board.record, board.state);
        chips::SlotDisplayBoard io(board.device, board.record, board.state, board.log);
        chips::DisplayContext c{shape, io, board.state.display, board.log};
        if constexpr (std::is_invocable_v<Body&, chips::DisplayContext&, BoardContext&>)
            return body(c, board);
        else
            return body(c);
    });
}

} // namespace qmb::sdk::exports
