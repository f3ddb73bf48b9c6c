#include "vboard/interrupts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vboard {
namespace {

TEST(InterruptLines, HandlerRunsUntilTheSourceIsServiced)
{
    InterruptLines lines;
    int calls = 0;
    lines.connect(11, [&] {
        ++calls;
        if (calls == 3)
            lines.set_level(11, 7, false); // the ISR acknowledges the device on its third look
    });
    EXPECT_FALSE(lines.is_asserted(11));
    lines.set_level(11, 7, true);
    EXPECT_EQ(calls, 3); // level-triggered: re-delivered while still high
    EXPECT_FALSE(lines.is_asserted(11));
    EXPECT_EQ(lines.deliveries(11), 3u);
    lines.set_level(11, 7, false); // deasserting a low line changes nothing
    EXPECT_EQ(calls, 3);
}

TEST(InterruptLines, SharedLineStaysAssertedWhileAnySourceHoldsIt)
{
    InterruptLines lines;
    std::vector<uint32_t> pending;
    lines.connect(16, [&] {
        // Each call services one source, as two drivers sharing the line would.
        if (lines.is_asserted(16) && !pending.empty()) {
            lines.set_level(16, pending.back(), false);
            pending.pop_back();
        }
    });
    pending = {0x100};
    lines.set_level(16, 0x000, true); // no handler acks 0x000 yet...
    EXPECT_TRUE(lines.is_asserted(16));
    EXPECT_EQ(lines.storms(16), 1u); // ...so it stormed and the line was left pending
    pending = {0x000, 0x100};
    lines.set_level(16, 0x100, true);
    EXPECT_FALSE(lines.is_asserted(16));
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(lines.storms(16), 1u);
}

TEST(InterruptLines, ConnectingToAnAssertedLineDeliversAtOnce)
{
    InterruptLines lines;
    lines.set_level(5, 1, true); // nobody connected: nothing runs, the level is kept
    EXPECT_TRUE(lines.is_asserted(5));
    int calls = 0;
    lines.connect(5, [&] {
        ++calls;
        lines.set_level(5, 1, false);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(lines.deliveries(6), 0u);
}

TEST(InterruptLines, DisconnectStopsDelivery)
{
    InterruptLines lines;
    int calls = 0;
    uint64_t id = 0;
    id = lines.connect(9, [&] {
        ++calls;
        lines.disconnect(id); // a handler may disconnect itself
    });
    lines.set_level(9, 1, true);
    EXPECT_EQ(calls, 1); // not called again although the line stays high
    lines.set_level(9, 2, true);
    EXPECT_EQ(calls, 1);
}

TEST(InterruptLines, AssertionsFromAnotherThreadAreDeliveredThere)
{
    InterruptLines lines;
    std::thread::id where;
    lines.connect(3, [&] {
        where = std::this_thread::get_id();
        lines.set_level(3, 1, false);
    });
    std::thread device([&] { lines.set_level(3, 1, true); });
    std::thread::id device_id = device.get_id();
    device.join();
    EXPECT_EQ(where, device_id);
}

TEST(InterruptLines, AfterDisconnectReturnsTheHandlerIsNotRunning)
{
    InterruptLines lines;
    std::atomic<bool> running{false};
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    uint64_t id = lines.connect(4, [&] {
        running = true;
        ++calls;
        lines.set_level(4, 1, false);
        running = false;
    });
    std::thread device([&] {
        while (!stop)
            lines.set_level(4, 1, true);
    });
    while (calls < 100)
        std::this_thread::yield();
    lines.disconnect(id);
    EXPECT_FALSE(running);
    int after = calls;
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    EXPECT_EQ(calls, after);
    stop = true;
    device.join();
}

} // namespace
} // namespace vboard
