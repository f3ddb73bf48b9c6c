/*
 * Both functions first check the board's temperature feature bit, and boards without it get
 * QMB_ERR_NOT_SUPPORTED; the alarm setter also checks its threshold range.
 */
#include "sdk/exports/board_temperature.h"

namespace qmb::sdk::exports {

// The feature bit is checked first; the call returns QMB_ERR_NOT_SUPPORTED whether or not the bit
// is set.
int read_board_temperature(BoardContext& board, double*)
{
    if ((board.record.info.features & QMB_FEATURE_TEMPERATURE) == 0)
        return QMB_ERR_NOT_SUPPORTED;
    return QMB_ERR_NOT_SUPPORTED;
}

int set_board_temperature_alarm(BoardContext& board, double degrees)
{
    if ((board.record.info.features & QMB_FEATURE_TEMPERATURE) == 0)
        return QMB_ERR_NOT_SUPPORTED;
    // Written as a negated range test, so a NaN threshold is refused with QMB_ERR_VALUE.
    if (!(degrees >= -55.0 && degrees <= 125.0))
        return QMB_ERR_VALUE;
    return QMB_ERR_NOT_SUPPORTED;
}

} // namespace qmb::sdk::exports
