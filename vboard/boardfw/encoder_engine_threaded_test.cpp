// The encoder engine on its own thread while the board's time runs ahead of it: it skips the
// pictures it cannot code in time, counts them, and what it does code keeps the time of its slot.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "vboard/boardfw/encoder_engine_test_host.h"

namespace vboard::boardfw::testing {
namespace {

TEST_F(EncoderEngineTest, PacedEngineSkipsLateSlotsAndCountsThem)
{
    boot_board();
    channel_on(0, 0, 64, 48);
    for (uint16_t input = 0; input < 4; ++input) // pictures only
        ASSERT_TRUE(chip(0).command({uint16_t(input << 7 | 0xB803), 0}));
    start(0);
    EncoderEngine engine(*board_);
    engine.start();
    // The board's clock runs ahead in 40 ms leaps; the host takes what arrives.
    std::vector<HostPacket> packets;
    const int64_t end = now_ms_ + 2000;
    while (now_ms_ < end) {
        now_ms_ += 40;
        step();
        auto taken = take_all();
        packets.insert(packets.end(), taken.begin(), taken.end());
        std::this_thread::yield();
    }
    // Give the engine a bounded chance to reach the last slot, then stop it.
    for (int i = 0; i < 2000 && engine.log().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    engine.stop();
    auto taken = take_all();
    packets.insert(packets.end(), taken.begin(), taken.end());

    const auto log = engine.log();
    const auto stats = engine.stats();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(stats.packets, packets.size());
    EXPECT_EQ(stats.dropped, 0u);
    // Every slot from the first coded picture to the last is either coded or counted as skipped.
    const int64_t slots = (log.back().at_ms - log.front().at_ms) / 40 + 1;
    EXPECT_EQ(int64_t(stats.packets + stats.skipped), slots);
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ((log[i].at_ms - log.front().at_ms) % 40, 0) << "slot times stay true";
        ASSERT_LT(i, packets.size());
        EXPECT_EQ(payload_checksum(payload_of(packets[i].bytes)), log[i].checksum);
    }
}

} // namespace
} // namespace vboard::boardfw::testing
