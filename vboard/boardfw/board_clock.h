// The board's clock: a DateCode ((year - 2000) << 9 | month << 5 | day) and 900 Hz ticks since
// midnight UTC, running on the process clock from the last time the host set it.
#pragma once

#include <cstdint>

namespace vboard::boardfw {

uint16_t date_code(int year, int month, int day);
// The next day by the Gregorian calendar (a DateCode that names no day is left as it is).
uint16_t next_day(uint16_t date);

struct BoardTime
{
    uint16_t date = 0;
    uint32_t ticks = 0;
};

class BoardClock
{
public:
    // The time the host set (or the board took from its own clock at start) at process time `at_ms`.
    void set(BoardTime time, int64_t at_ms);
    bool is_set() const { return set_; }
    // The time now, carried across midnight.
    BoardTime at(int64_t now_ms) const;

private:
    bool set_ = false;
    BoardTime base_;
    int64_t base_ms_ = 0;
};

// The board's time of a UTC instant (nanoseconds since 1970).
BoardTime board_time_of_utc(int64_t utc_ns);

} // namespace vboard::boardfw
