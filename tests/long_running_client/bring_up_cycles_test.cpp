// A recorder brings its board down and up again many times in one process: each bring-up after a
// recording must find the board as the first bring-up did. Until the DSP stops, the board's engines
// write into the buffers the host gave the run; the host frees them right after the stop and the
// next bring-up places its FPGA image where the encoder buffer was, so nothing may be written
// once the stop has returned.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/clock.h"
#include "qmb/QMBAPI.h"
#include "tests/testing/location_slot_board.h"
#include "vboard/boardfw/board_firmware.h"
#include "vboard/boardfw/encoder_engine.h"
#include "vboard/machine.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCycles = 50;
constexpr int kPacketsPerCycle = 2;

int count_packet(void* user, int kind, int, void*, int)
{
    if (kind == QMB_CBEX_PACKET)
        ++*static_cast<std::atomic<int>*>(user);
    return 0;
}

// Waits on the process clock until `done`, for at most a minute of it.
template <class Done> bool wait_until(Done done)
{
    const DWORD start = timeGetTime();
    while (!done()) {
        if (timeGetTime() - start > 60'000)
            return false;
        Sleep(5);
    }
    return true;
}

// Everything the encoder chips did: pictures put in the ring, dropped or skipped.
uint64_t engine_work(const vboard::boardfw::EncoderEngine& engine)
{
    const auto s = engine.stats();
    return s.packets + s.dropped + s.skipped;
}

TEST(BringUpCycles, EveryBringUpAfterARecordingSucceedsAndNothingRunsBetween)
{
    vboard::Machine& machine = vboard::Machine::instance();
    ASSERT_FALSE(machine.boards().empty());
    const auto firmware = vboard::boardfw::board_firmware_of(machine, 0);
    ASSERT_NE(firmware, nullptr);
    const vboard::boardfw::EncoderEngine* engine = vboard::boardfw::encoder_engine_of(machine, 0);
    ASSERT_NE(engine, nullptr);
    const fs::path dir = fs::temp_directory_path() / ("qmb_bring_up_cycles_" + std::to_string(getpid()));
    fs::create_directories(dir);

    // One camera in a window of a sixteen-window page, five pictures a second: small pictures.
    std::vector<int> inputs(16, -1);
    inputs[0] = 0;
    int mask = 0;
    ASSERT_EQ(QMB_Encoder_FrameRateBitmask(QMB_STANDARD_PAL, 5, &mask), QMB_OK);
    std::vector<int> failed;
    uint64_t work_at_cleanup = engine_work(*engine);
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const int status = qmb::test_support::init_in_location_slot(*machine.boards()[0]);
        if (status != QMB_OK) {
            failed.push_back(cycle);
            ADD_FAILURE() << "bring-up: " << status << ", " << firmware->last_error();
            continue;
        }
        std::atomic<int> packets{0};
        const std::string file = (dir / ("cycle" + std::to_string(cycle) + ".mpg")).string();
        EXPECT_EQ(QMB_Encoder_SetSequence(0, 0, int(inputs.size()), inputs.data(), nullptr), QMB_OK);
        EXPECT_EQ(QMB_Encoder_SetParm(0, 0, 0, QMB_ENCODER_PARM_FRAME_MASK, mask), QMB_OK);
        EXPECT_EQ(QMB_SetCallbackEx(0, QMB_CBEX_PACKET, count_packet, &packets), QMB_OK);
        EXPECT_EQ(QMB_Record_Open(0, 0, file.c_str()), QMB_OK);
        // From the last cleanup through this bring-up (seconds of the chip's pictures) the encoder
        // chips made nothing: they stopped with the DSP, also when the client cleaned up with the
        // encoder running.
        EXPECT_EQ(engine_work(*engine), work_at_cleanup);
        EXPECT_EQ(QMB_Record_Start(0, 0), QMB_OK);
        EXPECT_TRUE(wait_until([&] { return packets.load() >= kPacketsPerCycle; }));
        // Every other cycle the client cleans up while the encoder still records.
        if (cycle % 2 == 0) {
            EXPECT_EQ(QMB_Record_Stop(0, 0), QMB_OK);
            EXPECT_EQ(QMB_Record_Close(0, 0), QMB_OK);
        }
        EXPECT_EQ(QMB_Board_Cleanup(0, 0), QMB_OK);
        work_at_cleanup = engine_work(*engine);
    }
    EXPECT_TRUE(failed.empty()) << failed.size() << " of " << kCycles << " bring-ups failed";
    fs::remove_all(dir);
}

} // namespace
