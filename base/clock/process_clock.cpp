// The process clock: process time = base + (wall - wall_base) x rate.
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/win32/clock.h"
#include "platform/win32/objects.h"

namespace win32::clock {
namespace {

using steady = std::chrono::steady_clock;

double initial_rate()
{
    if (const char* env = std::getenv("QMB_CLOCK_RATE"); env && *env) {
        char* end = nullptr;
        double r = std::strtod(env, &end);
        if (end != env && std::isfinite(r) && r > 0)
            return r;
    }
    return 1.0;
}

int64_t system_utc_ns()
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct State
{
    std::mutex lock;
    steady::time_point wall_base = steady::now();
    double process_base_ns = 0; // process time at wall_base
    double rate = initial_rate();
    int64_t utc_offset_ns = system_utc_ns(); // UTC = offset + process time
    PeriodCounts periods;

    double process_ns_at(steady::time_point wall) const
    {
        return process_base_ns + std::chrono::duration<double, std::nano>(wall - wall_base).count() * rate;
    }
    // Starts a new segment at `wall` so that a change of rate applies from now on.
    void rebase(steady::time_point wall)
    {
        process_base_ns = process_ns_at(wall);
        wall_base = wall;
    }
};

State& state()
{
    static auto* s = new State;
    return *s;
}

} // namespace

nanoseconds now()
{
    auto& s = state();
    auto wall = steady::now();
    std::lock_guard lock(s.lock);
    return nanoseconds(static_cast<int64_t>(s.process_ns_at(wall)));
}

int64_t utc_ns()
{
    auto& s = state();
    auto wall = steady::now();
    std::lock_guard lock(s.lock);
    return s.utc_offset_ns + static_cast<int64_t>(s.process_ns_at(wall));
}

void set_rate(double rate)
{
    if (!(rate > 0) || !std::isfinite(rate))
        return;
    auto& s = state();
    {
        std::lock_guard lock(s.lock);
        s.rebase(steady::now());
        s.rate = rate;
    }
    detail::clock_changed();
}

double rate()
{
    auto& s = state();
    std::lock_guard lock(s.lock);
    return s.rate;
}

void set_utc(int64_t ns_since_1970)
{
    auto& s = state();
    auto wall = steady::now();
    std::lock_guard lock(s.lock);
    s.utc_offset_ns = ns_since_1970 - static_cast<int64_t>(s.process_ns_at(wall));
}

void set_utc(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD millisecond)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    int64_t seconds = ::timegm(&tm);
    set_utc(seconds * 1000000000 + int64_t{millisecond} * 1000000);
}

void reset_utc()
{
    set_utc(system_utc_ns());
}

void advance(nanoseconds by)
{
    if (by.count() <= 0)
        return;
    auto& s = state();
    {
        std::lock_guard lock(s.lock);
        s.rebase(steady::now());
        s.process_base_ns += static_cast<double>(by.count());
    }
    detail::clock_changed();
}

std::chrono::steady_clock::time_point wall_deadline(nanoseconds process_deadline)
{
    auto& s = state();
    auto wall = steady::now();
    std::lock_guard lock(s.lock);
    double remaining = static_cast<double>(process_deadline.count()) - s.process_ns_at(wall);
    if (remaining <= 0)
        return wall;
    double wall_ns = remaining / s.rate;
    // Round up so that a wait never ends before its process-time deadline.
    return wall + std::chrono::nanoseconds(static_cast<int64_t>(std::ceil(wall_ns)) + 1);
}

PeriodCounts period_counts()
{
    auto& s = state();
    std::lock_guard lock(s.lock);
    return s.periods;
}

void reset_periods()
{
    auto& s = state();
    std::lock_guard lock(s.lock);
    s.periods = {};
}

ScopedRate::ScopedRate(double r) : previous_(rate())
{
    set_rate(r);
}
ScopedRate::~ScopedRate()
{
    set_rate(previous_);
}

} // namespace win32::clock

namespace clk = win32::clock;

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    auto deadline = clk::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock lock(win32::detail::sync_mutex());
    if (milliseconds == INFINITE) {
        for (;;)
            win32::detail::wait_on(lock);
    }
    while (clk::now() < deadline)
        win32::detail::wait_on(lock, clk::wall_deadline(deadline));
}

DWORD timeGetTime()
{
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
    auto& s = clk::state();
    std::lock_guard lock(s.lock);
    ++s.periods.begin_calls;
    return TIMERR_NOERROR;
}

UINT timeEndPeriod(UINT period)
{
    if (period == 0)
        return TIMERR_NOCANDO;
    auto& s = clk::state();
    std::lock_guard lock(s.lock);
    ++s.periods.end_calls;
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
    count->QuadPart = clk::now().count() / 100;
    return TRUE;
}

namespace {

void to_systemtime(int64_t ns, bool local, SYSTEMTIME* out)
{
    int64_t seconds = ns / 1000000000;
    int64_t ms = (ns % 1000000000) / 1000000;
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
