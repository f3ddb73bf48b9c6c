#include <gtest/gtest.h>

#include <cstdint>

#include "vboard/boardfw/decoder_engine_pace.h"

namespace vboard::boardfw {
namespace {

// The clocks by themselves: when a channel's next picture is due, and when its clock starts again.
TEST(DecoderPace, ChannelClocksFollowTheTimeStampsAndStartAgainAtABreak)
{
    using namespace decoder;
    struct Case
    {
        const char* what;
        uint64_t next_pts; // after a picture at PTS 90000 shown at 1000 ms, normal speed
        uint32_t mode;
        int64_t now;
        int64_t due;
    } cases[] = {
        {"40 ms later", 93600, mode_normal, 1000, 1040},
        {"twice as fast", 93600, mode_fast, 1000, 1020},
        {"four times", 93600, mode_faster, 1000, 1010},
        {"half", 93600, mode_slow, 1000, 1080},
        {"a quarter", 93600, mode_slower, 1000, 1160},
        {"flat out", 93600, mode_flat_out, 1000, 1000},
        {"two seconds later", 90000 + kLargestStep, mode_normal, 1000, 3000},
        {"a gap in the recording", 90000 + kLargestStep + 1, mode_normal, 1000, 1000},
        {"back in time", 86400, mode_normal, 1000, 1000},
        {"late but catching up", 93600, mode_normal, 2000, 1040},
        {"too late to catch up", 93600, mode_normal, 2041, 2041},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelClocks clocks;
        EXPECT_EQ(clocks.due_ms(3, 90000, mode_normal, 1000), 1000) << "the first picture at once";
        clocks.shown(3, 90000, mode_normal, 1000);
        EXPECT_EQ(clocks.due_ms(3, c.next_pts, c.mode, c.now), c.due);
        EXPECT_EQ(clocks.due_ms(4, c.next_pts, c.mode, c.now), c.now) << "another channel has its own clock";
    }
    // Across the 33-bit wrap the clock runs on.
    ChannelClocks clocks;
    const uint64_t before_wrap = (uint64_t(1) << 33) - 1800;
    clocks.shown(0, before_wrap, mode_normal, 0);
    EXPECT_EQ(clocks.due_ms(0, 1800, mode_normal, 0), 40);
    clocks.restart();
    EXPECT_EQ(clocks.due_ms(0, 1800, mode_normal, 0), 0);
}

} // namespace
} // namespace vboard::boardfw
