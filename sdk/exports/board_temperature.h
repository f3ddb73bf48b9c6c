// The board's temperature sensor as the board parameter kind 1 reaches it.
#pragma once

#include "sdk/exports/board_call.h"

namespace qmb::sdk::exports {

// Degrees C from the sensor; QMB_ERR_NOT_SUPPORTED without the temperature feature.
int read_board_temperature(BoardContext& board, double* degrees);
// Programs the sensor's alarm threshold (-55..125 degrees C, else QMB_ERR_VALUE).
int set_board_temperature_alarm(BoardContext& board, double degrees);

} // namespace qmb::sdk::exports
