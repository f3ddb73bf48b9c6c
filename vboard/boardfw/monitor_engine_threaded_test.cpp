// The monitor engine paced, on its own thread, on a clock the test moves: a picture each 40 ms of
// PAL time, each monitor output's pages taking turns, pictures it cannot make in time skipped.
// The firmware is stepped meanwhile by the test's thread (tables, scalers); run under
// ThreadSanitizer with the threaded tests.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "vboard/boardfw/testing/monitor_engine_host.h"

namespace vboard::boardfw {
namespace {

using namespace testing;
using namespace std::chrono_literals;

template <class F> bool wait_for(F done)
{
    // Bounded by the engine's progress; the deadline only stops a broken engine.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST_F(MonitorEngineTest, PacedPicturesFollowTheClockAndCycleThePages)
{
    make();
    boot_through();
    write_register(0x50, 1, {1}); // PAL: 25 pictures a second
    const d::BoardFacts q7{0x100, 2, 4, 2, 16, true};
    ASSERT_EQ(show(q7, 4, {0, 1, 2, 3}, 1, 0, 2), 0);
    ASSERT_EQ(show(q7, 4, {4, 5, 6, 7}, 1, 1, 2), 0);
    tables_->put(sm(36) + 8, 2); // the page cycle: two pages
    const auto engine = board_->monitors();
    engine->start_thread([this] { return now_ms_.load(); });
    ASSERT_TRUE(wait_for([&] { return engine->stats().pictures == 1; })) << "picture 0 is due at once";
    EXPECT_FALSE(engine->shown(1)) << "output 1 has no page: nothing made";

    const d::Rect window1 = *d::window_rect(4, 1, 1);
    for (uint64_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        if (n > 0) {
            now_ms_ += 40;
            ASSERT_TRUE(wait_for([&] { return engine->stats().pictures == n + 1; }));
        }
        const auto shown = engine->shown(0);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->picture, n);
        // Page 0 shows camera 1 in window 1, page 1 camera 5.
        const int camera = n % 2 ? 5 : 1;
        EXPECT_GT(testing::window_psnr(*shown, window1.x, window1.y, window1.width, window1.height, camera,
                                       uint32_t(n)),
                  35);
    }
    // 400 ms at once: ten pictures due, nine of them late.
    now_ms_ += 400;
    ASSERT_TRUE(wait_for([&] { return engine->stats().pictures == 4; }));
    EXPECT_EQ(engine->stats().skipped, 9u);
    EXPECT_EQ(engine->shown(0)->picture, 12u);
    engine->stop_thread();
}

} // namespace
} // namespace vboard::boardfw
