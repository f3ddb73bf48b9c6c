// The process clock. Every time the process sees (the Win32 stand-in's Sleep, wait time-outs,
// timeGetTime, QueryPerformanceCounter, GetSystemTime, GetLocalTime, GetTickCount, and the virtual
// board's pacing) is read from this one clock, so a test can run the whole process faster than
// wall time and can set the date.
//
// The clock has a monotonic part (process time, which starts at 0 when the process first reads
// it and advances at `rate` times wall time) and a UTC part (process time plus an offset, initially
// the system's UTC). The environment variable QMB_CLOCK_RATE sets the initial rate (default 1).
#pragma once

#include <chrono>
#include <cstdint>

namespace process_clock {

using nanoseconds = std::chrono::nanoseconds;

// Process time since the clock started (monotonic; unaffected by set_utc).
nanoseconds now();
// Nanoseconds since 1970-01-01 00:00:00 UTC on the process clock.
int64_t utc_ns();

// Process time advances `rate` times as fast as wall time (rate > 0). Waits in progress follow
// the change at once.
void set_rate(double rate);
double rate();
// Sets the clock's UTC (process time is unchanged, so running time-outs are not disturbed).
void set_utc(int64_t ns_since_1970);
void set_utc(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second,
             uint16_t millisecond = 0);
// Back to the system's UTC.
void reset_utc();
// Moves process time forward at once by `by` (every deadline that falls inside is reached).
void advance(nanoseconds by);

// Converts a process-time deadline to the wall clock that std waits understand, as of now.
std::chrono::steady_clock::time_point wall_deadline(nanoseconds process_deadline);

// Sleeps for `duration` of process time; a change of rate or an advance is followed at once.
void sleep_for(nanoseconds duration);

// Waits elsewhere (the Win32 stand-in's handle waits) sleep on conditions of their own: the clock
// calls each listener after every change of rate and every advance, without its own lock held, so
// that they recompute their wall deadlines. Listeners are never removed; one registered again is
// kept once.
void on_change(void (*listener)());

// Restores the previous rate on scope end: use in tests.
class ScopedRate
{
public:
    explicit ScopedRate(double rate);
    ~ScopedRate();
    ScopedRate(const ScopedRate&) = delete;
    ScopedRate& operator=(const ScopedRate&) = delete;

private:
    double previous_;
};

} // namespace process_clock
