// QMB_Board_GetInfo: the description of a numbered device, or of the board at a PCI location,
// brought up in slot 0 for the call. A board that cannot be brought up still yields the serial
// number the inventory QMBHW.ini keeps for its position, so a tool can name it; that answer is the
// bring-up's failure made positive (a record holding only the serial), so callers that test for
// `< 0` must also look at the record.
#pragma once

#include "qmb/QMBAPI.h"
#include "sdk/core/board_lifecycle.h"
#include "sdk/core/log.h"

namespace qmb::board {

inline constexpr unsigned kBoardInfoSize = sizeof(BoardInfo);

// By location, only the board at that location is described: while slot 0 holds another board
// the answer is -9013 and the slot is left as it is. Otherwise the slot is cleaned up before the
// call returns, whether this call brought it up or the client had it up before.
int get_board_info(core::BoardLifecycle& board, int device, BoardInfo* info, unsigned size,
                   core::DebugLog& log);

} // namespace qmb::board
