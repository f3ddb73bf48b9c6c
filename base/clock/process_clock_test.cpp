/*
 * These tests exercise the process-wide clock: a sleep lasting its process time at a high rate, a
 * long sleeper ending at once after an advance or a rate jump, listeners counting only rate
 * changes and advances, and ScopedRate restoring the rate. The clock is shared by every test in
 * the process, so each test puts the rate back through ScopedRate or an explicit set_rate.
 */
#include "base/clock/process_clock.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(ProcessClock, SleepLastsItsProcessTime)
{
    // At rate 1000, three seconds of process time pass in about 3 ms of steady time.
    process_clock::ScopedRate fast(1000.0);
    auto start = process_clock::now();
    process_clock::sleep_for(3s);
    EXPECT_GE(process_clock::now() - start, 3s);
}

// A sleeper set for hours of process time ends as soon as the clock gets there, whichever way:
// by an advance, or by a rate that makes the hours pass in a moment.
TEST(ProcessClock, SleepFollowsTheClockAtOnce)
{
    struct Case
    {
        const char* name;
        void (*hurry)();
    } cases[] = {
        {"advance", [] { process_clock::advance(2h); }},
        {"rate", [] { process_clock::set_rate(1e9); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case restores the rate on its iteration's end, which undoes the 1e9 rate of the
        // "rate" case.
        process_clock::ScopedRate normal(1.0);
        std::atomic<bool> done{false};
        auto start = process_clock::now();
        std::thread sleeper([&] {
            process_clock::sleep_for(1h);
            done = true;
        });
        // hurry repeats every millisecond because the sleeper may not yet have taken its deadline.
        // An advance made before sleep_for reads the clock would not end the sleep.
        while (!done) {
            c.hurry();
            std::this_thread::sleep_for(1ms);
        }
        sleeper.join();
        EXPECT_GE(process_clock::now() - start, 1h);
    }
}

std::atomic<int> changes{0};

TEST(ProcessClock, ListenersHearOfRateChangesAndAdvances)
{
    // The function-local static registers the listener once per process, even when the test is
    // repeated.
    static const bool listening = (process_clock::on_change([] { ++changes; }), true);
    ASSERT_TRUE(listening);
    process_clock::ScopedRate rate(3.0);
    int before = changes;
    process_clock::set_rate(4.0);
    EXPECT_EQ(changes, before + 1);
    process_clock::advance(1ms);
    EXPECT_EQ(changes, before + 2);
    // set_utc and reset_utc tell no listener, so the count stays at before + 2.
    process_clock::set_utc(0);
    process_clock::reset_utc();
    process_clock::set_rate(-1.0); // refused: nothing changed
    EXPECT_EQ(changes, before + 2);
    EXPECT_EQ(process_clock::rate(), 4.0);
}

TEST(ProcessClock, ScopedRateRestoresTheRateBefore)
{
    // The test sets its own rate and puts back 1.0 at the end for the tests that follow.
    process_clock::set_rate(2.0);
    {
        process_clock::ScopedRate fast(50.0);
        EXPECT_EQ(process_clock::rate(), 50.0);
    }
    EXPECT_EQ(process_clock::rate(), 2.0);
    process_clock::set_rate(1.0);
}

} // namespace
