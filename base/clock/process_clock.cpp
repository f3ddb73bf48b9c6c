// The process clock: process time = base + (wall - wall_base) x rate.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock/process_clock.h"

namespace process_clock {
namespace {

using steady = std::chrono::steady_clock;

// Falls back to 1.0 when the variable is unset, empty, unparsable, infinite, NaN, zero or
// negative. Only a leading number has to parse, so "2x" gives a rate of 2.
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
    // Whole seconds are scaled to nanoseconds and the sub-second part is added, so 3 s plus 5 ns
    // gives 3000000005.
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Process time is a straight line in steady time, starting at wall_base. Each change of rate or
// advance starts a new segment through rebase, so earlier time is never recounted.
struct State
{
    std::mutex lock;
    steady::time_point wall_base = steady::now();
    double process_base_ns = 0; // process time at wall_base
    double rate = initial_rate();
    int64_t utc_offset_ns = system_utc_ns(); // UTC = offset + process time
    std::condition_variable change;          // wakes sleep_for after a change of rate or an advance
    // Plain function pointers, added by on_change and never removed.
    std::vector<void (*)()> listeners;

    // For example, a base of 5e9 ns, 2 s of steady time since wall_base and a rate of 3 give 5e9 +
    // 2e9 × 3 = 11e9 ns.
    double process_ns_at(steady::time_point wall) const
    {
        return process_base_ns + std::chrono::duration<double, std::nano>(wall - wall_base).count() * rate;
    }
    // Starts a new segment at `wall` so that a change of rate applies from now on.
    void rebase(steady::time_point wall)
    {
        // The new base must be taken with the old wall_base and rate. Moving wall_base first would
        // make the elapsed part zero and drop the time since the last segment.
        process_base_ns = process_ns_at(wall);
        wall_base = wall;
    }
    // For example, a deadline of 10e9 ns, process time 4e9 ns and rate 2 leave 6e9 ns of process
    // time. That is 3e9 ns of steady time, plus one, after wall. A deadline already reached
    // returns wall itself, so a wait on it ends at once.
    steady::time_point wall_deadline(double process_deadline_ns, steady::time_point wall) const
    {
        double remaining = process_deadline_ns - process_ns_at(wall);
        if (remaining <= 0)
            return wall;
        // Round up so that a wait never ends before its process-time deadline.
        return wall + std::chrono::nanoseconds(static_cast<int64_t>(std::ceil(remaining / rate)) + 1);
    }
};

State& state()
{
    // The first call builds the state, so process time 0 and the UTC offset are fixed at the first
    // use of the clock. The object is never destroyed, so calls made during static destruction
    // still find it.
    static auto* s = new State;
    return *s;
}

// Wakes this clock's sleepers and tells the listeners; called after the change, without the lock.
void tell_of_change(State& s)
{
    // The list is copied under the lock and called without it. A listener may then call back into
    // the clock, whose functions take this non-recursive mutex, without deadlocking.
    std::vector<void (*)()> listeners;
    {
        std::lock_guard lock(s.lock);
        listeners = s.listeners;
    }
    // Sleepers wake and recompute their steady deadline from the new segment.
    s.change.notify_all();
    for (auto* listener : listeners)
        listener();
}

} // namespace

nanoseconds now()
{
    auto& s = state();
    auto wall = steady::now();
    std::lock_guard lock(s.lock);
    // The double is truncated toward zero to whole nanoseconds.
    return nanoseconds(static_cast<int64_t>(s.process_ns_at(wall)));
}

int64_t utc_ns()
{
    auto& s = state();
    auto wall = steady::now();
    std::lock_guard lock(s.lock);
    // Only the offset separates this from now(), so set_utc moves UTC without touching process
    // time.
    return s.utc_offset_ns + static_cast<int64_t>(s.process_ns_at(wall));
}

void set_rate(double rate)
{
    // The negated comparison also refuses NaN. A refused rate changes nothing and tells no
    // listener.
    if (!(rate > 0) || !std::isfinite(rate))
        return;
    auto& s = state();
    {
        std::lock_guard lock(s.lock);
        // Time so far is counted at the old rate. For example, 1 s at rate 1 followed by a switch
        // to rate 10 gives 1 s, then 10 s of process time for each further second.
        s.rebase(steady::now());
        s.rate = rate;
    }
    tell_of_change(s);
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
    // The offset is chosen so that utc_ns() returns ns_since_1970 at this instant. Waits depend
    // only on process time, so no listener is told.
    s.utc_offset_ns = ns_since_1970 - static_cast<int64_t>(s.process_ns_at(wall));
}

void set_utc(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second,
             uint16_t millisecond)
{
    std::tm tm{};
    // tm wants years since 1900 and months from 0, while the arguments are a full year and a month
    // from 1. timegm reads the fields as UTC.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    int64_t seconds = ::timegm(&tm);
    // For example, 2000-01-01 00:00:00.250 gives 946684800 s × 1e9 + 250 × 1e6 ns.
    set_utc(seconds * 1000000000 + int64_t{millisecond} * 1000000);
}

void reset_utc()
{
    set_utc(system_utc_ns());
}

void advance(nanoseconds by)
{
    // Zero and negative amounts are ignored, so process time never moves backward.
    if (by.count() <= 0)
        return;
    auto& s = state();
    {
        std::lock_guard lock(s.lock);
        // The segment is rebased first, so the jump adds to the time already elapsed rather than
        // to an old base.
        s.rebase(steady::now());
        s.process_base_ns += static_cast<double>(by.count());
    }
    tell_of_change(s);
}

std::chrono::steady_clock::time_point wall_deadline(nanoseconds process_deadline)
{
    auto& s = state();
    auto wall = steady::now();
    std::lock_guard lock(s.lock);
    return s.wall_deadline(static_cast<double>(process_deadline.count()), wall);
}

void sleep_for(nanoseconds duration)
{
    // A non-positive duration only yields the thread.
    if (duration.count() <= 0) {
        std::this_thread::yield();
        return;
    }
    auto& s = state();
    std::unique_lock lock(s.lock);
    // The deadline is in process time, taken once under the lock.
    const double deadline = s.process_ns_at(steady::now()) + static_cast<double>(duration.count());
    // Each wake, whether from a timeout, a notify or a spurious wake-up, rechecks process time. It
    // derives a fresh steady deadline from the current segment, so a rate change or advance
    // shortens or ends the wait. wait_until releases the lock while blocked.
    for (auto wall = steady::now(); s.process_ns_at(wall) < deadline; wall = steady::now())
        s.change.wait_until(lock, s.wall_deadline(deadline, wall));
}

void on_change(void (*listener)())
{
    // A listener gets no argument, so it must find its own state.
    auto& s = state();
    std::lock_guard lock(s.lock);
    // A listener is kept once however often it registers: the list lives as long as the process.
    if (std::find(s.listeners.begin(), s.listeners.end(), listener) == s.listeners.end())
        s.listeners.push_back(listener);
}

// The previous rate is read before the new one is set. When r is refused, the destructor simply
// sets the unchanged rate again.
ScopedRate::ScopedRate(double r) : previous_(rate())
{
    set_rate(r);
}
ScopedRate::~ScopedRate()
{
    set_rate(previous_);
}

} // namespace process_clock
