/*
 * Gregorian arithmetic on DateCodes: validity checks, single-day steps and day carries. Both
 * movers unpack the code, turn it into a day count since 1970-01-01 with days_from_civil, add the
 * days, turn it back with civil_from_days and repack it. A date that is not real, or one that
 * would land outside 2000..2127, is refused.
 */
#include "common/packet/date_code.h"

namespace qmb::packet {

bool is_leap_year(int year)
{
    // Century years are leap years only when divisible by 400, so 2000 is one and 2100 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Month 0 or 13 gives 0 days, so is_valid_date rejects every day in it.
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

bool is_valid_date(int year, int month, int day)
{
    return year >= kFirstYear && year <= kLastYear && day >= 1 && day <= days_in_month(year, month);
}

namespace {

// The day `days` after (or before) the DateCode's; unchanged when the DateCode names no real day
// or the result leaves 2000..2127.
uint16_t move_days(uint16_t date_code, int64_t days)
{
    CalendarDate c = unpack_date_code(date_code);
    if (!is_valid_date(c.year, c.month, c.day))
        return date_code;
    CalendarDate moved = civil_from_days(days_from_civil(c.year, c.month, c.day) + days);
    // The 7-bit year field cannot hold 2128 or 1999, so one day after 2127-12-31 comes back
    // unchanged.
    if (moved.year < kFirstYear || moved.year > kLastYear)
        return date_code;
    return pack_date_code(moved.year, moved.month, moved.day);
}

} // namespace

uint16_t step_day(uint16_t date_code, int direction)
{
    return move_days(date_code, direction > 0 ? 1 : direction < 0 ? -1 : 0);
}

void carry_days(uint16_t& date_code, int64_t& time, int64_t units_per_day)
{
    int64_t days = time / units_per_day;
    time %= units_per_day;
    // Division truncates toward zero, so a negative time borrows one more day: a time of -10 gives
    // days -1 and a time of units_per_day - 10.
    if (time < 0) {
        time += units_per_day;
        --days;
    }
    if (days != 0)
        date_code = move_days(date_code, days);
}

// Howard Hinnant's era-based conversion.
CalendarDate civil_from_days(int64_t z)
{
    z += 719468;
    // Subtracting 146096 before dividing makes the division round down for day counts before the
    // era's start.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

int64_t days_from_civil(int year, int month, int day)
{
    const int64_t y = year - (month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace qmb::packet
