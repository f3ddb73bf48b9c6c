/*
 * Converts between the PC's UTC time and the board's (DateCode, 900 Hz tick) pair in both
 * directions. board_time_from range-checks a SYSTEMTIME and packs it. set_dsp_clock applies
 * board_time_from to the current system time and stores the result in the shared clock block.
 * fill_state_time carries a DSP-written pair into the right day and splits it into StateTime
 * fields.
 */
#include "sdk/board/board_clock.h"

#include "common/packet/date_code.h"
#include "sdk/board/shared_layout.h"

namespace qmb::board {

int board_time_from(const SYSTEMTIME& utc, BoardTime* out)
{
    if (utc.wYear < packet::kFirstYear || utc.wYear > packet::kLastYear)
        return -1;
    // Milliseconds become ticks by integer division. For example, 23:59:59.999 gives 86399 * 900 +
    // 999 * 900 / 1000 = 77,759,100 + 899 = 77,759,999, which fits int32.
    out->ticks = static_cast<int32_t>(((utc.wHour * 60 + utc.wMinute) * 60 + utc.wSecond) * kTicksPerSecond +
                                      utc.wMilliseconds * kTicksPerSecond / 1000);
    out->date_code = packet::pack_date_code(utc.wYear, utc.wMonth, utc.wDay);
    return 0;
}

int set_dsp_clock(const WordBlock& clock, core::DebugLog& log)
{
    SYSTEMTIME utc;
    GetSystemTime(&utc);
    BoardTime t;
    // On failure nothing is stored, so the new-time word keeps whatever value it had.
    if (board_time_from(utc, &t) != 0)
        return log.line(core::kLevelError, "Host year %u has no board date\n", utc.wYear);
    clock.store(layout::clock::kTicks, static_cast<uint32_t>(t.ticks));
    clock.store(layout::clock::kDateCode, t.date_code);
    clock.store(layout::clock::kNewTime, 1);
    log.line(core::kLevelInfo, "Host ticks=%d ymd=%x\n", t.ticks, t.date_code);
    return 0;
}

void fill_state_time(StateTime& out, uint16_t date_code, int64_t ticks, int year_base, core::DebugLog& log)
{
    if (!packet::is_valid_date_code(date_code))
        log.line(core::kLevelError, "DSP date 0x%04x names no day\n", date_code);
    packet::carry_days(date_code, ticks, packet::kTicksPerDay);
    const packet::CalendarDate d = packet::unpack_date_code(date_code);
    out.year = static_cast<uint16_t>(d.year - packet::kFirstYear + year_base);
    out.month = static_cast<uint16_t>(d.month);
    out.day = static_cast<uint16_t>(d.day);
    constexpr int64_t kTicksPerHour = 3'240'000;
    constexpr int64_t kTicksPerMinute = 54'000;
    // Hours, minutes and seconds come from repeated division. For 45,123,456 ticks: 13 hours leave
    // 3,003,456, which gives 55 minutes and leaves 33,456. That gives 37 seconds and leaves 156
    // ticks, which are 156 * 1000 / 900 = 173 ms.
    out.hour = static_cast<uint16_t>(ticks / kTicksPerHour);
    int64_t rest = ticks % kTicksPerHour;
    out.minute = static_cast<uint16_t>(rest / kTicksPerMinute);
    rest %= kTicksPerMinute;
    out.second = static_cast<uint16_t>(rest / kTicksPerSecond);
    rest %= kTicksPerSecond;
    out.millisecond = static_cast<uint16_t>(rest * 1000 / kTicksPerSecond);
    out.zero = 0;
    out.flag = 1;
}

} // namespace qmb::board
