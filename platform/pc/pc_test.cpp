#include "platform/pc/pc.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/host/driver_host.h"
#include "platform/win32/windows.h"
#include "vboard/boardfw/board_firmware.h"
#include "vboard/machine.h"

namespace {

// The boot from many threads at once: one machine, one firmware a board, one driver, and the
// driver's device opens by the name a client uses.
TEST(PcBoot, BootsOnceFromAnyThreadWithEveryBoardBehavingAndTheDriverReachable)
{
    EXPECT_FALSE(pc::boot_state().machine);
    std::vector<std::thread> threads;
    std::vector<int> results(6, -1);
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] { results[i] = pc::boot() ? 1 : 0; });
    for (auto& t : threads)
        t.join();
    for (int r : results)
        EXPECT_EQ(r, 1);

    const pc::BootState state = pc::boot_state();
    EXPECT_TRUE(state.machine);
    EXPECT_TRUE(state.driver);
    EXPECT_TRUE(state.error.empty()) << state.error;
    vboard::Machine& machine = vboard::Machine::instance();
    ASSERT_EQ(state.boards, machine.boards().size());
    ASSERT_GT(state.boards, 0u);
    auto firmware = vboard::boardfw::board_firmware_of(machine, 0);
    ASSERT_NE(firmware, nullptr);
    ASSERT_NE(daq::system_driver(), nullptr);
    EXPECT_EQ(daq::system_driver()->boards_started(), state.boards);

    // A second boot changes nothing.
    EXPECT_TRUE(pc::boot());
    EXPECT_EQ(vboard::boardfw::board_firmware_of(machine, 0), firmware);

    HANDLE device =
        CreateFileA("\\\\.\\TalvoDAQ", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(device));
}

} // namespace
