// The board's clock: a DateCode ((year - 2000) << 9 | month << 5 | day) and 900 Hz ticks since
// midnight UTC, running on the process clock from the last time the host set it. The board stamps
// a picture or an audio block with the time its clock showed at the capture, which may lie before
// the host's latest set when the coder got to it late.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vboard::boardfw {

uint16_t date_code(int year, int month, int day);
// The next and the previous day by the Gregorian calendar (a DateCode that names no day is left as
// it is).
uint16_t next_day(uint16_t date);
uint16_t previous_day(uint16_t date);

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
    bool is_set() const { return count_ > 0; }
    // The time at process time `ms`, carried across midnight, as the clock showed it then: from the
    // set in force at `ms` (one older than the sets kept runs back from the oldest kept).
    BoardTime at(int64_t ms) const;

private:
    struct Setting
    {
        BoardTime time;
        int64_t at_ms = 0;
    };
    // Enough for the captures a late coder still holds: the host sets the clock every few seconds.
    static constexpr size_t kept_settings = 8;
    std::array<Setting, kept_settings> settings_{}; // oldest first
    size_t count_ = 0;
};

// The board's time of a UTC instant (nanoseconds since 1970).
BoardTime board_time_of_utc(int64_t utc_ns);

} // namespace vboard::boardfw
