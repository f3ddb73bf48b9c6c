/*
 * Tests the command semaphore through its single entry point using real threads. The tests cover
 * serialisation and time-out on the process clock, the results for an empty or out-of-range slot,
 * and a destroy that ends a take waiting without limit. Slot 4 is destroyed before its test ends,
 * and so is slot 3.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"
#include "sdk/threads/command_semaphore.h"

namespace {

using namespace qmb::threads;

TEST(CommandSemaphore, SerialisesTakesAndTimesOutOnTheProcessClock)
{
    process_clock::ScopedRate fast(200.0);
    ASSERT_EQ(command_semaphore(3, CommandSemaphoreOp::create), 0);
    EXPECT_EQ(command_semaphore(3, CommandSemaphoreOp::take, 1000), 0);
    int result = 1;
    DWORD waited = 0;
    std::thread other([&] {
        DWORD start = timeGetTime();
        // The main thread still holds the slot's only count from the take above, so this take can
        // only time out.
        result = command_semaphore(3, CommandSemaphoreOp::take, 1000);
        waited = timeGetTime() - start;
    });
    other.join();
    EXPECT_EQ(result, -9022);
    // The wait is measured on timeGetTime, the same clock the take counts its slices against.
    EXPECT_GE(waited, 1000u);
    EXPECT_EQ(command_semaphore(3, CommandSemaphoreOp::give), 0);
    // After the give the count is back, so a fresh take succeeds at once.
    std::thread after_give([&] { result = command_semaphore(3, CommandSemaphoreOp::take, 1000); });
    after_give.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(command_semaphore(3, CommandSemaphoreOp::give), 0);
    EXPECT_EQ(command_semaphore(3, CommandSemaphoreOp::destroy), 0);
}

TEST(CommandSemaphore, SlotWithoutSemaphoreRefusesTakes)
{
    struct Case
    {
        int slot;
        CommandSemaphoreOp op;
        int expected;
    } cases[] = {
        {5, CommandSemaphoreOp::take, -9005},  {5, CommandSemaphoreOp::give, 0},
        {5, CommandSemaphoreOp::destroy, 0},   {9, CommandSemaphoreOp::create, -9000},
        {-1, CommandSemaphoreOp::take, -9000},
    };
    // Slot 5 is never created here, so take reports no semaphore while give and destroy still
    // return 0; slots 9 and -1 fall outside 0..8.
    for (auto& c : cases)
        EXPECT_EQ(command_semaphore(c.slot, c.op, 10), c.expected) << c.slot << " " << static_cast<int>(c.op);
}

TEST(CommandSemaphore, DestroyEndsATakeThatWaitsWithoutLimit)
{
    process_clock::ScopedRate fast(50.0);
    ASSERT_EQ(command_semaphore(4, CommandSemaphoreOp::create), 0);
    ASSERT_EQ(command_semaphore(4, CommandSemaphoreOp::take, -1), 0);
    std::atomic<int> result{1};
    std::thread waiter([&] { result = command_semaphore(4, CommandSemaphoreOp::take, -1); });
    // The sleep lets the waiter enter its slice loop; since nobody posts, only the destroyed flag
    // can end it.
    Sleep(200);
    EXPECT_EQ(result.load(), 1); // still waiting
    EXPECT_EQ(command_semaphore(4, CommandSemaphoreOp::destroy), 0);
    waiter.join();
    // -9005 comes from the flag check after a slice times out, not from a post.
    EXPECT_EQ(result.load(), -9005);
}

} // namespace
