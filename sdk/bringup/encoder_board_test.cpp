// A device slot's encoders as encoder control drives them, from several threads at once: a client
// thread and a callback may start and stop the same encoder together, and each start or stop
// notes its time in the slot, which every chip command of that encoder reads for its spacing.
#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock/process_clock.h"
#include "platform/win32/clock.h"
#include "sdk/board/testing/fake_dsp.h"
#include "sdk/bringup/encoder_board.h"
#include "sdk/bringup/encoder_chips.h"
#include "sdk/threads/command_semaphore.h"

namespace qmb::bringup {
namespace {

namespace lay = board::layout;
using threads::CommandSemaphoreOp;

constexpr int kSlot = 4;
constexpr int kEncoder = 0;
// Long enough for a fake firmware thread that a loaded machine leaves waiting, in process time.
constexpr int kCommandTimeoutMs = 600000;

class SlotEncoders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(threads::command_semaphore(kSlot, CommandSemaphoreOp::create), 0);
        record_->info.encoders.count = 1;
        record_->command_timeout_ms = kCommandTimeoutMs;
        state_->mailbox =
            std::make_unique<board::Mailbox>(kSlot, dsp_.memory(), log_, [] { return kCommandTimeoutMs; });
        dsp_.on_command = [this](uint32_t word, uint32_t, uint32_t) {
            if (word == lay::command::at204xCommand)
                chip_command_ms_ = timeGetTime();
        };
        dsp_.start();
    }
    void TearDown() override
    {
        dsp_.stop();
        threads::command_semaphore(kSlot, CommandSemaphoreOp::destroy);
    }

    board::testing::FakeDsp dsp_;
    core::DebugLog log_{1};
    std::unique_ptr<core::DeviceRecord> record_ = std::make_unique<core::DeviceRecord>();
    std::unique_ptr<SlotState> state_ = std::make_unique<SlotState>();
    SlotEncoderBoard board_{kSlot, *record_, *state_, log_};
    std::atomic<DWORD> chip_command_ms_{0};
};

// Two threads start and stop one encoder many times over, and one of them commands the chip while
// the other goes on; a chip command sent afterwards still waits the full spacing after the last
// start or stop.
TEST_F(SlotEncoders, StartsAndStopsFromTwoThreadsKeepTheChipCommandSpacing)
{
    // The spacing passes in process time: at twenty times the speed the wait takes 75 ms.
    process_clock::ScopedRate fast(20);
    const auto starts_and_stops = [this] {
        for (int i = 0; i < 20000; ++i)
            board_.note_start_stop(kEncoder);
    };
    std::thread other([&] {
        starts_and_stops();
        EXPECT_EQ(board_.chip_command(kEncoder, {0xA041, 1, 2, 3}), 0);
    });
    starts_and_stops();
    starts_and_stops();
    other.join();

    const DWORD last = state_->encoder_start_stop_ms[kEncoder].load();
    ASSERT_EQ(board_.chip_command(kEncoder, {0xA041, 1, 2, 3}), 0);
    EXPECT_GE(chip_command_ms_.load() - last, kStartStopSpacingMs);
}

} // namespace
} // namespace qmb::bringup
