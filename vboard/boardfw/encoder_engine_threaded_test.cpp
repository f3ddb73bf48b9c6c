// The encoder engine on its own thread while the board's time runs ahead of it: it skips the
// pictures it cannot code in time, counts them, and what it does code keeps the time of its slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "vboard/boardfw/testing/encoder_engine_host.h"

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

// The host stops the DSP while the engine codes on its own thread, then reuses EncDMA at once:
// from the moment the stop returns nothing more reaches the ring or the buffer, a picture the
// engine was coding at the stop included.
TEST_F(EncoderEngineTest, PacedEngineWritesNothingOnceTheDspStopped)
{
    boot_board();
    channel_on(0, 0, 64, 48);
    start(0);
    EncoderEngine engine(*board_);
    engine.start();
    for (int i = 0; i < 2000 && engine.stats().packets < 5; ++i) {
        now_ms_ += 10;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(engine.stats().packets, 5u);
    fw_->stop();
    std::memset(dma_.host, 0xA5, dma_.size);
    const uint32_t produced = tables_->get(enc_sm_ + kProduced);
    for (int i = 0; i < 100; ++i) { // pictures' worth of the board's time, the engine running
        now_ms_ += 40;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    engine.stop();
    EXPECT_EQ(tables_->get(enc_sm_ + kProduced), produced);
    EXPECT_TRUE(std::all_of(dma_.host, dma_.host + dma_.size, [](uint8_t b) { return b == 0xA5; }));
}

} // namespace
} // namespace vboard::boardfw::testing
