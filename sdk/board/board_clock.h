// The board's clock: a DateCode with 900 Hz ticks since midnight UTC. The host sets it from the
// PC's UTC time at bring-up and every few seconds after; the DSP stamps packets and events with
// it, and the host turns such a pair into the StateTime record clients get.
#pragma once

#include <cstdint>

#include "platform/win32/windows.h"
#include "qmb/QMBAPI.h"
#include "sdk/board/dsp_memory.h"
#include "sdk/core/log.h"

namespace qmb::board {

inline constexpr int64_t kTicksPerSecond = 900;

struct BoardTime
{
    uint16_t date_code = 0;
    int32_t ticks = 0;
};

// The DateCode year has seven bits: 2000..2127. Outside them there is no DateCode; -1.
int board_time_from(const SYSTEMTIME& utc, BoardTime* out);

// Writes ticks, then the date, then the "new time" word last, so the DSP never takes a half-set
// time. -1 (with an error line) when the PC's time has no DateCode.
int set_dsp_clock(const WordBlock& clock, core::DebugLog& log);

// Year base of the StateTime's year field: 2000 everywhere but the display frame callback (100).
inline constexpr int kStateTimeYearBase = 2000;
inline constexpr int kFrameCallbackYearBase = 100;

// The time fields of a StateTime from a DSP-written pair after the day carry; the state value and
// bytes 24..63 are the caller's. A DateCode that names no day is left as it is, with a line.
void fill_state_time(StateTime& out, uint16_t date_code, int64_t ticks, int year_base, core::DebugLog& log);

} // namespace qmb::board
