// The process clock. Every time the system sees (Sleep, wait time-outs, timeGetTime,
// QueryPerformanceCounter, GetSystemTime, GetLocalTime, GetTickCount) is read from this one
// clock, so a test can run the whole process faster than wall time and can set the date.
//
// The clock has a monotonic part (process time, which starts at 0 when the process first reads
// it and advances at `rate` times wall time) and a UTC part (process time plus an offset, initially
// the system's UTC). The environment variable QMB_CLOCK_RATE sets the initial rate (default 1).
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/win32/win32_types.h"

struct SYSTEMTIME
{
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

#define TIMERR_NOERROR 0u
#define TIMERR_NOCANDO 97u

// Sleep(0) gives up the rest of the time slice; any other value sleeps on the process clock.
void Sleep(DWORD milliseconds);
// Milliseconds of process time, wrapping at 2^32 as the original does (about 49.7 days).
DWORD timeGetTime();
DWORD GetTickCount();
UINT timeBeginPeriod(UINT period);
UINT timeEndPeriod(UINT period);
// 10 MHz counter over process time.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
void GetSystemTime(SYSTEMTIME* time);
// Local time uses the process's time zone (TZ), applied to the clock's UTC.
void GetLocalTime(SYSTEMTIME* time);

namespace win32::clock {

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
void set_utc(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD millisecond = 0);
// Back to the system's UTC.
void reset_utc();
// Moves process time forward at once by `by` (every deadline that falls inside is reached).
void advance(nanoseconds by);

// Calls of timeBeginPeriod / timeEndPeriod since the process started (or since reset_periods).
struct PeriodCounts
{
    uint64_t begin_calls = 0;
    uint64_t end_calls = 0;
    int64_t outstanding() const
    {
        return static_cast<int64_t>(begin_calls) - static_cast<int64_t>(end_calls);
    }
};
PeriodCounts period_counts();
void reset_periods();

// Converts a process-time deadline to the wall clock that std waits understand, as of now.
std::chrono::steady_clock::time_point wall_deadline(nanoseconds process_deadline);

// Restores rate 1 (or QMB_CLOCK_RATE) and the system's UTC on scope end: use in tests.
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

} // namespace win32::clock
