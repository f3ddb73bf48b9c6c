#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"

namespace {

using namespace std::chrono_literals;

// Ten minutes of process time pass in 60 ms of wall time; a tenth of them in wall time is
// more than a loaded machine keeps a thread waiting, and a sleep on wall time would take them all.
TEST(Clock, EveryTimeSourceRunsAtTheSetRate)
{
    process_clock::ScopedRate fast(10000.0);
    LARGE_INTEGER f, q0, q1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&q0);
    DWORD t0 = timeGetTime();
    auto wall0 = std::chrono::steady_clock::now();
    Sleep(600000); // ten minutes of process time
    DWORD t1 = timeGetTime();
    QueryPerformanceCounter(&q1);
    auto wall = std::chrono::steady_clock::now() - wall0;
    EXPECT_GE(t1 - t0, 600000u);
    EXPECT_GE((q1.QuadPart - q0.QuadPart) * 1000 / f.QuadPart, 600000);
    EXPECT_LT(wall, 60s);
}

TEST(Clock, AdvanceEndsASleepAtOnce)
{
    std::atomic<bool> done{false};
    process_clock::nanoseconds slept{};
    std::thread sleeper([&] {
        const auto before = process_clock::now();
        Sleep(3600 * 1000);
        slept = process_clock::now() - before;
        done = true;
    });
    // The sleeper may not be asleep yet when the first advances come, so advance until it wakes;
    // the wall bound only keeps a broken advance from hanging the test for an hour.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!done && std::chrono::steady_clock::now() < give_up) {
        process_clock::advance(std::chrono::hours(2));
        std::this_thread::sleep_for(1ms);
    }
    const bool woken_by_advance = done;
    if (!woken_by_advance)
        process_clock::set_rate(1e6); // lets the hour pass so that the thread can be joined
    sleeper.join();
    process_clock::set_rate(1.0);
    EXPECT_TRUE(woken_by_advance);
    EXPECT_GE(slept, std::chrono::hours(1)); // the sleep ran its whole length, in process time
}

TEST(Clock, SetUtcGivesTheSystemTimeFieldsAndLeavesProcessTimeAlone)
{
    struct Case
    {
        WORD y, mo, d, h, mi, s, ms;
        WORD weekday;
    } cases[] = {
        {2000, 1, 1, 0, 0, 0, 0, 6},
        {2024, 2, 29, 23, 59, 59, 999, 4},
        {2031, 12, 31, 12, 30, 15, 500, 3},
    };
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    process_clock::ScopedRate stopped_enough(1e-6); // keeps the fields steady while they are read
    for (auto& c : cases) {
        auto before = process_clock::now();
        process_clock::set_utc(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
        SYSTEMTIME st{}, lt{};
        GetSystemTime(&st);
        GetLocalTime(&lt);
        EXPECT_EQ(st.wYear, c.y);
        EXPECT_EQ(st.wMonth, c.mo);
        EXPECT_EQ(st.wDay, c.d);
        EXPECT_EQ(st.wHour, c.h);
        EXPECT_EQ(st.wMinute, c.mi);
        EXPECT_EQ(st.wSecond, c.s);
        EXPECT_EQ(st.wMilliseconds, c.ms);
        EXPECT_EQ(st.wDayOfWeek, c.weekday);
        EXPECT_EQ(lt.wHour, c.h);
        EXPECT_LT(process_clock::now() - before, 1ms);
    }
    process_clock::reset_utc();
    SYSTEMTIME st{};
    GetSystemTime(&st);
    EXPECT_GE(st.wYear, 2024);
}

TEST(Clock, TimerPeriodCallsAreCounted)
{
    win32::reset_timer_periods();
    EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
    auto counts = win32::timer_periods();
    EXPECT_EQ(counts.begin_calls, 2u);
    EXPECT_EQ(counts.end_calls, 1u);
    EXPECT_EQ(counts.outstanding(), 1);
}

TEST(Clock, SleepZeroOnlyYields)
{
    // Declared first so that it is destroyed last: if Sleep(0) waited on the process clock, the
    // rate is back to normal by the time the future's destructor waits for it.
    std::future<void> sleeper;
    process_clock::ScopedRate slow(1e-6); // process time nearly stands still
    const auto before = process_clock::now();
    sleeper = std::async(std::launch::async, [] { Sleep(0); });
    // A wait of even one millisecond of process time would take over a quarter of an hour of wall time.
    ASSERT_EQ(sleeper.wait_for(60s), std::future_status::ready);
    EXPECT_LT(process_clock::now() - before, 1ms);
}

} // namespace
