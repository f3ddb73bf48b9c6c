/*
 * Reads and writes the board parameters that the device record holds. It keeps each set value as
 * the double the client gave, and, where other code needs one, as an integer copy. Kinds that need
 * no device are answered by board_parm_without_device. Kinds the board answers give
 * kBoardParmOnBoard, so the caller passes them on. Unknown kinds give QMB_ERR_PARM_KIND.
 */
#include "sdk/core/board_parms.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/win32/windows.h"
#include "sdk/core/config.h"

namespace qmb::core {

int timeout_from_parm(double value, int* milliseconds)
{
    // Only exactly -1.0 means no limit; -2.0 falls to the range check and is refused.
    if (value == -1.0) {
        *milliseconds = -1;
        return 0;
    }
    // The comparisons are negated so that NaN fails both; 2147483648 is 2^31, the first value no
    // int holds. The cast then truncates, so 2500.9 gives 2500 ms.
    if (!(value >= 1.0) || !(value < 2147483648.0))
        return QMB_ERR_VALUE;
    *milliseconds = static_cast<int>(value);
    return 0;
}

int board_parm_without_device(int kind, double* value)
{
    switch (kind) {
    case QMB_BOARD_PARM_VERSION:
        *value = kLibraryVersionNumber;
        return 0;
    case QMB_BOARD_PARM_BUILD:
        *value = kLibraryBuild;
        return 0;
    default:
        return kBoardParmOnBoard;
    }
}

int get_board_parm(const DeviceRecord& bd, int kind, double* value)
{
    switch (kind) {
    case QMB_BOARD_PARM_TIMEOUT:
    case QMB_BOARD_PARM_FLAG4:
    case QMB_BOARD_PARM_DEFAULT_VIDEO_STANDARD:
    case QMB_BOARD_PARM_VIDEO_STANDARD:
    case QMB_BOARD_PARM_MAX_GOP_M:
        *value = bd.board_parms[kind];
        return 0;
    case QMB_BOARD_PARM_VERSION:
    case QMB_BOARD_PARM_BUILD:
        return board_parm_without_device(kind, value);
    case QMB_BOARD_PARM_RECORD_ADDRESS: {
        // A process address takes all eight bytes here.
        const uint64_t address = reinterpret_cast<uintptr_t>(&bd);
        static_assert(sizeof address == sizeof *value);
        std::memcpy(value, &address, sizeof address);
        return 0;
    }
    case QMB_BOARD_PARM_TEMPERATURE:
    case QMB_BOARD_PARM_DSP_PRINT_DUMP:
        return kBoardParmOnBoard;
    default:
        return QMB_ERR_PARM_KIND;
    }
}

int set_board_parm(DeviceRecord& bd, int kind, double value, DebugLog& log)
{
    switch (kind) {
    case QMB_BOARD_PARM_TIMEOUT: {
        int ms = 0;
        if (timeout_from_parm(value, &ms) != 0)
            return QMB_ERR_VALUE;
        bd.board_parms[kind] = value;
        bd.command_timeout_ms = ms;
        return 0;
    }
    case QMB_BOARD_PARM_FLAG4:
        // NaN fails this test; 0.5 passes and is stored as 0.5 while flag4 becomes 0.
        if (!(value >= 0.0 && value <= 1.0))
            return QMB_ERR_VALUE;
        bd.board_parms[kind] = value;
        bd.flag4 = static_cast<int>(value);
        return 0;
    case QMB_BOARD_PARM_DEFAULT_VIDEO_STANDARD: {
        // NaN is unequal to both values, so it is refused here too.
        if (value != 0.0 && value != 1.0)
            return QMB_ERR_VALUE;
        bd.board_parms[kind] = value;
        char text[16];
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
        if (!WritePrivateProfileStringA(kConfigSection, kDefaultVideoStandard.name, text, kApiIni))
            return log.line(kLevelError, "INI: writing %s=%s failed (%lu)\n", kDefaultVideoStandard.name,
                            text, static_cast<unsigned long>(GetLastError()));
        return 0;
    }
    // Set lists only the temperature as a board kind, so the DSP print dump gives
    // QMB_ERR_PARM_KIND here.
    case QMB_BOARD_PARM_TEMPERATURE:
        return kBoardParmOnBoard;
    default:
        return QMB_ERR_PARM_KIND;
    }
}

} // namespace qmb::core
