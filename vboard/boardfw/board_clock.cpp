#include "vboard/boardfw/board_clock.h"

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
    return uint16_t(((year - 2000) & 0x7F) << 9 | (month & 0xF) << 5 | (day & 0x1F));
}

uint16_t next_day(uint16_t date)
{
    int year = 2000 + (date >> 9), month = (date >> 5) & 0xF, day = date & 0x1F;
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

void BoardClock::set(BoardTime time, int64_t at_ms)
{
    set_ = true;
    base_ = time;
    base_ms_ = at_ms;
}

BoardTime BoardClock::at(int64_t now_ms) const
{
    BoardTime t = base_;
    const int64_t elapsed = now_ms > base_ms_ ? now_ms - base_ms_ : 0;
    uint64_t ticks = uint64_t(t.ticks) + uint64_t(elapsed) * layout::clock::ticks_per_second / 1000;
    while (ticks >= layout::clock::ticks_per_day) {
        ticks -= layout::clock::ticks_per_day;
        t.date = next_day(t.date);
    }
    t.ticks = uint32_t(ticks);
    return t;
}

BoardTime board_time_of_utc(int64_t utc_ns)
{
    using namespace std::chrono;
    const sys_days day = floor<days>(sys_time<nanoseconds>(nanoseconds(utc_ns)));
    const year_month_day ymd(day);
    const int64_t since_midnight_ns = utc_ns - duration_cast<nanoseconds>(day.time_since_epoch()).count();
    BoardTime t;
    t.date = date_code(int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())));
    t.ticks = uint32_t(since_midnight_ns / 1'000'000 * layout::clock::ticks_per_second / 1000);
    return t;
}

} // namespace vboard::boardfw
