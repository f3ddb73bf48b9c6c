// The Win32 time calls over the process clock. Sleep waits on the handle waits' condition, which
// the clock wakes at every change (handles.cpp), so it follows a change of rate at once.
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/win32/clock.h"
#include "platform/win32/objects.h"

namespace clk = process_clock;

namespace {

// Counts of timeBeginPeriod and timeEndPeriod calls behind one mutex; these calls change no timing
// here, they are only counted.
struct Periods
{
    std::mutex lock;
    win32::PeriodCounts counts;
};

Periods& periods()
{
    // Allocated once and never deleted, so no destructor runs at exit and calls made during
    // shutdown still find the counts.
    static auto* p = new Periods;
    return *p;
}

} // namespace

void Sleep(DWORD milliseconds)
{
    // Sleep(0) touches neither the process clock nor the wait mutex, so it returns at once even
    // when the clock rate is near zero.
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    // The deadline is in process time: Sleep(1000) called at process time 5 s waits until the
    // clock reads 6 s, however fast or slow it runs.
    auto deadline = clk::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock lock(win32::detail::sync_mutex());
    if (milliseconds == INFINITE) {
        for (;;)
            win32::detail::wait_on(lock);
    }
    // The loop re-reads the clock after every wake, because the condition also wakes on each clock
    // change and other notifies; wall_deadline is recomputed each round so a new rate applies at
    // once.
    while (clk::now() < deadline)
        win32::detail::wait_on(lock, clk::wall_deadline(deadline));
}

DWORD timeGetTime()
{
    // The cast keeps only the low 32 bits of the millisecond count, which is where the wrap comes
    // from.
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(clk::now()).count());
}

DWORD GetTickCount()
{
    return timeGetTime();
}

UINT timeBeginPeriod(UINT period)
{
    if (period == 0)
        return TIMERR_NOCANDO;
    std::lock_guard lock(periods().lock);
    ++periods().counts.begin_calls;
    return TIMERR_NOERROR;
}

UINT timeEndPeriod(UINT period)
{
    if (period == 0)
        return TIMERR_NOCANDO;
    std::lock_guard lock(periods().lock);
    ++periods().counts.end_calls;
    return TIMERR_NOERROR;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency)
        return FALSE;
    frequency->QuadPart = 10000000;
    return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (!count)
        return FALSE;
    // The clock counts nanoseconds, so dividing by 100 gives 100 ns ticks to match the 10 MHz
    // frequency: 1.5 s is 1,500,000,000 ns and 15,000,000 ticks.
    count->QuadPart = clk::now().count() / 100;
    return TRUE;
}

namespace {

void to_systemtime(int64_t ns, bool local, SYSTEMTIME* out)
{
    int64_t seconds = ns / 1000000000;
    int64_t ms = (ns % 1000000000) / 1000000;
    // The remainder takes the sign of ns, so -1.5e9 ns first gives -1 s and -500 ms; borrowing a
    // second turns that into -2 s and 500 ms.
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    time_t t = static_cast<time_t>(seconds);
    std::tm tm{};
    if (local)
        ::localtime_r(&t, &tm);
    else
        ::gmtime_r(&t, &tm);
    out->wYear = static_cast<WORD>(tm.tm_year + 1900);
    out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    out->wDay = static_cast<WORD>(tm.tm_mday);
    out->wHour = static_cast<WORD>(tm.tm_hour);
    out->wMinute = static_cast<WORD>(tm.tm_min);
    out->wSecond = static_cast<WORD>(tm.tm_sec);
    out->wMilliseconds = static_cast<WORD>(ms);
}

} // namespace

void GetSystemTime(SYSTEMTIME* time)
{
    if (time)
        to_systemtime(clk::utc_ns(), false, time);
}

void GetLocalTime(SYSTEMTIME* time)
{
    if (time)
        to_systemtime(clk::utc_ns(), true, time);
}

namespace win32 {

PeriodCounts timer_periods()
{
    // Copied under the lock so the two counts match each other.
    std::lock_guard lock(periods().lock);
    return periods().counts;
}

void reset_timer_periods()
{
    std::lock_guard lock(periods().lock);
    periods().counts = {};
}

} // namespace win32
