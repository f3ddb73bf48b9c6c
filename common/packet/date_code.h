// DateCode: the 16-bit packed date (year - 2000) << 9 | month << 5 | day that packets, the
// board clock and recordings carry, and the day carries of the times paired with it.
#pragma once

#include <cstdint>

namespace qmb::packet {

inline constexpr int64_t kTicksPerDay = 77'760'000; // 900 Hz board ticks
inline constexpr int64_t kMsPerDay = 86'400'000;
inline constexpr int kFirstYear = 2000;
inline constexpr int kLastYear = 2127; // 7 bits of year

struct CalendarDate
{
    int year = 0;
    int month = 0;
    int day = 0;
};

inline constexpr uint16_t pack_date_code(int year, int month, int day)
{
    return static_cast<uint16_t>((year - kFirstYear) << 9 | (month & 15) << 5 | (day & 31));
}
inline constexpr CalendarDate unpack_date_code(uint16_t d)
{
    return {(d >> 9) + kFirstYear, (d >> 5) & 15, d & 31};
}

bool is_leap_year(int year);
int days_in_month(int year, int month);
bool is_valid_date(int year, int month, int day); // a real Gregorian day within 2000..2127
inline bool is_valid_date_code(uint16_t d)
{
    CalendarDate c = unpack_date_code(d);
    return is_valid_date(c.year, c.month, c.day);
}

// One calendar day forward (+1) or back (-1). A DateCode that names no real day, or a step
// out of 2000..2127, is returned unchanged: there is no right answer to invent.
uint16_t step_day(uint16_t date_code, int direction);

// Brings a (DateCode, time) pair into one day: whole days of time move into the date by the
// calendar, so that the time ends in [0, units_per_day).
void carry_days(uint16_t& date_code, int64_t& time, int64_t units_per_day);

// Days since 1970-01-01 to a civil date and back (proleptic Gregorian).
CalendarDate civil_from_days(int64_t days);
int64_t days_from_civil(int year, int month, int day);

} // namespace qmb::packet
