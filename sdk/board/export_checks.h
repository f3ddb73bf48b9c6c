// Argument checks of the board exports that reach the board directly (I2C, registers, the user
// configuration area), kept apart so they are tested without a board. Each gives the status the
// export returns, or 0 to go on.
#pragma once

#include <cstdint>

#include "qmb/QMBAPI.h"
#include "sdk/board/description.h"

namespace qmb::board {

inline constexpr uint32_t kPlxRegisterWindow = 256;

// QMB_Board_I2CRead/Write: the data area of the DSP holds 255 bytes; a length the area cannot
// hold is refused instead of cut to its low byte.
constexpr int check_i2c_arguments(int length, const void* buffer)
{
    if (buffer == nullptr)
        return QMB_ERR_NULL_POINTER;
    if (length < 0 || length > 255)
        return QMB_ERR_VALUE;
    return 0;
}

// QMB_Board_RegRead/Write: the 32-bit register at (offset / 4) x 4 of the DSP register window or
// the PLX register window; an offset whose register is not wholly inside the window is refused.
constexpr int check_register_access(int space, int offset, uint32_t dsp_window_length, uint32_t* byte_offset)
{
    if (space != QMB_REG_SPACE_DSP && space != QMB_REG_SPACE_PLX)
        return QMB_ERR_PARM_KIND;
    const uint32_t window = space == QMB_REG_SPACE_DSP ? dsp_window_length : kPlxRegisterWindow;
    if (offset < 0 || window < 4 || static_cast<uint32_t>(offset) > window - 4)
        return QMB_ERR_VALUE;
    *byte_offset = static_cast<uint32_t>(offset) / 4 * 4;
    return 0;
}

// QMB_Board_GetConfig/SetConfig: one transfer at I2C 0xA0, register offset + 128.
constexpr int check_user_config(int offset, int length, const void* buffer)
{
    if (buffer == nullptr)
        return QMB_ERR_NULL_POINTER;
    return user_config_range_ok(offset, length) ? 0 : QMB_ERR_VALUE;
}

} // namespace qmb::board
