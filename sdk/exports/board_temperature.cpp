#include "sdk/exports/board_temperature.h"

#include <cmath>

#include "sdk/board/board_io.h"

namespace qmb::sdk::exports {

int read_board_temperature(BoardContext& board, double* degrees)
{
    if ((board.record.info.features & QMB_FEATURE_TEMPERATURE) == 0)
        return QMB_ERR_NOT_SUPPORTED;
    int celsius = 0;
    const int status = board::read_temperature(*board.state.mailbox, board.record.info.features, board.device,
                                               board.log, &celsius);
    if (status != 0)
        return status;
    *degrees = celsius;
    return 0;
}

int set_board_temperature_alarm(BoardContext& board, double degrees)
{
    if ((board.record.info.features & QMB_FEATURE_TEMPERATURE) == 0)
        return QMB_ERR_NOT_SUPPORTED;
    if (!(degrees >= -55.0 && degrees <= 125.0))
        return QMB_ERR_VALUE;
    const int whole = static_cast<int>(std::trunc(degrees));
    const int status =
        board::set_temperature_threshold(*board.state.mailbox, board.record.info.features, whole);
    if (status == 0)
        board.record.board_parms[QMB_BOARD_PARM_TEMPERATURE] = degrees;
    return status;
}

} // namespace qmb::sdk::exports
