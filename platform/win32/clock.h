// The Win32 time calls, all read from the process clock (base/clock/process_clock.h), so that a
// test that runs the clock faster runs every sleep, time-out and time stamp of the process with it.
#pragma once

#include "base/clock/process_clock.h"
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

namespace win32 {

// Calls of timeBeginPeriod / timeEndPeriod since the process started (or since
// reset_timer_periods).
struct PeriodCounts
{
    uint64_t begin_calls = 0;
    uint64_t end_calls = 0;
    int64_t outstanding() const
    {
        return static_cast<int64_t>(begin_calls) - static_cast<int64_t>(end_calls);
    }
};
PeriodCounts timer_periods();
void reset_timer_periods();

} // namespace win32
