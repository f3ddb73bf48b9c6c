/*
 * Keeps the board's calendar and its running clock. date_code packs a Gregorian date into a
 * DateCode, and next_day and previous_day step it; BoardClock::at uses them to carry ticks across
 * midnight in either direction. BoardClock holds up to eight settings in process-time order. at()
 * picks the setting in force at a given process time and adds the elapsed milliseconds as 900 Hz
 * ticks. board_time_of_utc converts a UTC instant to the same form.
 */
#include "vboard/boardfw/board_clock.h"

#include <algorithm>
#include <chrono>

#include "vboard/boardfw/board_layout.h"

namespace vboard::boardfw {

namespace {
bool leap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}
int days_in(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}
} // namespace

uint16_t date_code(int year, int month, int day)
{
    // The year keeps seven bits counted from 2000; for example, 2008-02-28 gives 8 << 9 | 2 << 5 |
    // 28 = 0x105C.
    return uint16_t(((year - 2000) & 0x7F) << 9 | (month & 0xF) << 5 | (day & 0x1F));
}

uint16_t next_day(uint16_t date)
{
    int year = 2000 + (date >> 9), month = (date >> 5) & 0xF, day = date & 0x1F;
    // A month or day outside the calendar, such as 2010-02-30, is returned unchanged rather than
    // stepped.
    if (month < 1 || month > 12 || day < 1 || day > days_in(year, month))
        return date;
    if (++day > days_in(year, month)) {
        day = 1;
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
    return date_code(year, month, day);
}

uint16_t previous_day(uint16_t date)
{
    int year = 2000 + (date >> 9), month = (date >> 5) & 0xF, day = date & 0x1F;
    if (month < 1 || month > 12 || day < 1 || day > days_in(year, month))
        return date;
    if (--day < 1) {
        if (--month < 1) {
            // 2000-01-01 has no predecessor a DateCode can hold, so it stays as it is.
            if (year == 2000)
                return date; // the DateCode's first day
            month = 12;
            --year;
        }
        day = days_in(year, month);
    }
    return date_code(year, month, day);
}

void BoardClock::set(BoardTime time, int64_t at_ms)
{
    // Sets come in process-time order: one at the time of a kept set (or before it) replaces that
    // set and those after it.
    while (count_ > 0 && settings_[count_ - 1].at_ms >= at_ms)
        --count_;
    // When all eight slots are taken, the oldest setting is shifted out to make room.
    if (count_ == kept_settings) {
        std::copy(settings_.begin() + 1, settings_.end(), settings_.begin());
        --count_;
    }
    settings_[count_++] = {time, at_ms};
}

BoardTime BoardClock::at(int64_t ms) const
{
    // Never set: the clock runs from zero at process time 0.
    size_t i = count_ > 0 ? count_ - 1 : 0;
    // Picks the newest setting at or before ms; when ms precedes every kept setting, i stops at 0
    // and the oldest setting is run backwards.
    while (i > 0 && settings_[i].at_ms > ms)
        --i;
    const Setting s = count_ > 0 ? settings_[i] : Setting{};
    BoardTime t = s.time;
    int64_t ticks = int64_t(t.ticks);
    const int64_t elapsed = ms - s.at_ms;
    // Rounded down to the tick on either side of the set.
    const int64_t scaled = elapsed * int64_t(layout::clock::ticks_per_second);
    // This is floor division for negative elapsed time: after fresh.set(450 ticks, 1000), at(999)
    // turns -900/1000 into -1, giving 449 ticks.
    ticks += scaled >= 0 ? scaled / 1000 : -((-scaled + 999) / 1000);
    constexpr int64_t per_day = layout::clock::ticks_per_day;
    // Each whole day of ticks moves the date on: 77,759,100 ticks plus 2 s (1800 ticks) become 900
    // ticks on the next day.
    while (ticks >= per_day) {
        ticks -= per_day;
        t.date = next_day(t.date);
    }
    while (ticks < 0) {
        ticks += per_day;
        t.date = previous_day(t.date);
    }
    t.ticks = uint32_t(ticks);
    return t;
}

BoardTime board_time_of_utc(int64_t utc_ns)
{
    using namespace std::chrono;
    // floor<days> rounds toward earlier time, so an instant before 1970 still lands on its own day
    // with a non-negative time since midnight.
    const sys_days day = floor<days>(sys_time<nanoseconds>(nanoseconds(utc_ns)));
    const year_month_day ymd(day);
    const int64_t since_midnight_ns = utc_ns - duration_cast<nanoseconds>(day.time_since_epoch()).count();
    BoardTime t;
    t.date = date_code(int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())));
    // The time is truncated to whole milliseconds first: 23:59:59.999 is 86,399,999 ms, which
    // times 900 / 1000 gives 77,759,999 ticks.
    t.ticks = uint32_t(since_midnight_ns / 1'000'000 * layout::clock::ticks_per_second / 1000);
    return t;
}

} // namespace vboard::boardfw
