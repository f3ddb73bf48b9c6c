// The SDK's scatter-gather buffer on a TOKAQ7 brought up on the virtual machine: registered with
// the DSP manager, set up and released through the mailbox, the board's DSP reaching the buffer's
// pages through the manager's record; and what the SDK does when the DSP refuses, stays silent or
// the manager refuses the registration.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "driver/host/driver_host.h"
#include "platform/kernel/kernel.h"
#include "platform/win32/windows.h"
#include "sdk/board/sg_buffer.h"
#include "sdk/bringup/bring_up.h"
#include "sdk/core/board_lifecycle.h"
#include "sdk/dspman/dspman.h"
#include "tests/testing/firmware_resources.h"
#include "tests/testing/in_process_boards.h"
#include "vboard/boardfw/board_firmware.h"
#include "vboard/dsp/dsp_registers.h"
#include "vboard/firmware/dsp_firmware.h"
#include "vboard/machine.h"

namespace qmb {
namespace {

using vboard::boardfw::Family;
using vboard::firmware::TransferResult;

constexpr int kDevice = 1;
constexpr size_t kMapped = 4 * 4096;
constexpr uint32_t kBytes = 3 * 4096;

class SgBufferOnBoard : public ::testing::Test, protected test_support::InProcessBoards
{
protected:
    SgBufferOnBoard() : InProcessBoards(1) {}
    void SetUp() override
    {
        make_machine("board TOKAQ7\n");
        // The DSP reaches a process's locked pages as the bus master reaches host memory.
        install_firmware([this] { lower_[0]->set_page_resolver(kernel::locked_page_host); });
        ASSERT_NO_FATAL_FAILURE(start_host());
        ASSERT_NO_FATAL_FAILURE(attach());
        ASSERT_NO_FATAL_FAILURE(number_devices_in_ini());
        log_.set_flags(1);
        make_lifecycle();
        ASSERT_EQ(lifecycle_->init(kDevice, 0), 0) << win32::debug_output::joined();
        // Verbose lines on, as the SDK writes them for the DSP's developers.
        log_.set_flags(static_cast<int32_t>(0x80000001u));
        api_.dsp = bring_up_->state(kDevice).dsp;

        mapped_ =
            mmap(nullptr, kMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        ASSERT_NE(mapped_, MAP_FAILED);
        client_.map_user(reinterpret_cast<uintptr_t>(mapped_), kMapped);
        win32::debug_output::clear();
    }
    void TearDown() override
    {
        sg_.reset();
        if (mapped_ != MAP_FAILED) {
            client_.unmap_user(reinterpret_cast<uintptr_t>(mapped_));
            munmap(mapped_, kMapped);
        }
        shut_down({kDevice});
    }

    board::SgBuffer& sg()
    {
        if (!sg_)
            sg_.emplace(kDevice, *bring_up_->state(kDevice).mailbox, api_, log_);
        return *sg_;
    }
    uint8_t* buffer() { return static_cast<uint8_t*>(mapped_); }
    vboard::boardfw::BoardFirmware& board() { return *boardfw_[0]; }
    std::vector<uint32_t> sg_commands()
    {
        std::vector<uint32_t> out;
        for (const auto& c : board().commands())
            if (c.family == Family::sg)
                out.push_back(c.command);
        return out;
    }
    // Whether the DSP finds the manager's record of the buffer at all.
    TransferResult dsp_probe() { return lower_[0]->sg_read(board::kSgBufferName, 0, nullptr, 0); }

    bringup::DspmanSgBuffers api_;
    std::optional<board::SgBuffer> sg_;
    void* mapped_ = MAP_FAILED;
};

TEST_F(SgBufferOnBoard, SetUpLetsTheDspReachThePagesAndReleaseTakesThemAway)
{
    ASSERT_EQ(sg().create(board::kSgSetup, buffer() + 50, kBytes), 0) << win32::debug_output::joined();
    EXPECT_TRUE(board().sg_buffer_ready());
    char line[64];
    std::snprintf(line, sizeof line, "SG buffer = %08x, length=%d bytes\n",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer() + 50)),
                  static_cast<int>(kBytes));
    EXPECT_TRUE(win32::debug_output::contains(line)) << win32::debug_output::joined();
    EXPECT_TRUE(win32::debug_output::contains("SGBufferCreate() = 0 ("));
    EXPECT_TRUE(win32::debug_output::contains("DSP SG setup (1) took "));

    // The DSP writes through the record's runs: three pages starting 50 bytes into the first.
    std::vector<uint8_t> pattern(kBytes);
    std::iota(pattern.begin(), pattern.end(), uint8_t(5));
    ASSERT_EQ(lower_[0]->sg_write(board::kSgBufferName, 0, pattern.data(), pattern.size()),
              TransferResult::ok);
    EXPECT_EQ(std::memcmp(buffer() + 50, pattern.data(), kBytes), 0);
    EXPECT_EQ(buffer()[49], 0);
    EXPECT_EQ(buffer()[50 + kBytes], 0);

    // A second set up replaces the first: released at the DSP and in the manager, then made anew.
    ASSERT_EQ(sg().create(board::kSgSetup, buffer(), 4096), 0);
    EXPECT_EQ(sg_commands(), (std::vector<uint32_t>{1, 2, 1}));
    uint8_t probe[8] = {};
    EXPECT_EQ(lower_[0]->sg_read(board::kSgBufferName, 4090, probe, sizeof probe),
              TransferResult::out_of_range)
        << "the DSP sees the new size";

    ASSERT_EQ(sg().create(board::kSgRelease, nullptr, 0), 0);
    EXPECT_FALSE(board().sg_buffer_ready());
    EXPECT_FALSE(sg().registered());
    EXPECT_EQ(dsp_probe(), TransferResult::no_record) << "the registration is gone";
    EXPECT_TRUE(win32::debug_output::contains("SG Buffer Destroy() = 0 ("));
}

TEST_F(SgBufferOnBoard, ReleaseWithoutABufferAnswersZeroAndAsksNothing)
{
    EXPECT_EQ(sg().create(board::kSgRelease, nullptr, 0), 0);
    EXPECT_TRUE(sg_commands().empty());
    EXPECT_FALSE(win32::debug_output::contains("SG"));
}

TEST_F(SgBufferOnBoard, FailuresReturnMinusOneAndLeakNoRegistration)
{
    // The manager refuses a buffer its 32-bit record cannot hold: nothing reaches the DSP.
    EXPECT_EQ(sg().create(board::kSgSetup, reinterpret_cast<void*>(uintptr_t{1} << 40), 4096), -1);
    EXPECT_TRUE(sg_commands().empty());
    EXPECT_FALSE(sg().registered());
    EXPECT_EQ(dsp_probe(), TransferResult::no_record);

    // The DSP answers with a negative result word: -1 to the caller, at set up and at release.
    vboard::boardfw::FamilyKnobs refuse;
    refuse.result = -3;
    board().set_family_knobs(Family::sg, refuse);
    EXPECT_EQ(sg().create(board::kSgSetup, buffer(), 4096), -1);
    EXPECT_TRUE(sg().registered()) << "a refused set up keeps its registration for the release";
    EXPECT_EQ(sg().create(board::kSgRelease, nullptr, 0), -1);
    EXPECT_TRUE(sg().registered());
    EXPECT_FALSE(win32::debug_output::contains("SG Buffer Destroy()"));

    // The registration still held when the device lets go of its buffer is given back.
    board().set_family_knobs(Family::sg, {});
    sg_.reset();
    EXPECT_EQ(dsp_probe(), TransferResult::no_record);
}

TEST_F(SgBufferOnBoard, ASilentDspIsWaitedForOneSecondThenTheSetUpGoesOn)
{
    process_clock::ScopedRate rate{50};
    vboard::boardfw::FamilyKnobs silent;
    silent.no_ack = true;
    board().set_family_knobs(Family::sg, silent);
    const DWORD start = timeGetTime();
    EXPECT_EQ(sg().create(board::kSgSetup, buffer(), 4096), 0);
    EXPECT_GE(timeGetTime() - start, 1000u);
    EXPECT_TRUE(win32::debug_output::contains("timeout SG setup (1)\n"));
    EXPECT_TRUE(sg().registered());
    // Release also goes on without an answer and gives the registration back.
    EXPECT_EQ(sg().create(board::kSgRelease, nullptr, 0), 0);
    EXPECT_FALSE(sg().registered());
    EXPECT_EQ(dsp_probe(), TransferResult::no_record);
}

} // namespace
} // namespace qmb
