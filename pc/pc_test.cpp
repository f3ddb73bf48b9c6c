#include "pc/pc.h"

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/host/driver_host.h"
#include "platform/ddraw/ddraw.h"
#include "platform/win32/com_ports.h"
#include "platform/win32/memory_status.h"
#include "platform/win32/windows.h"
#include "vboard/boardfw/board_firmware.h"
#include "vboard/machine.h"

namespace {

// The boot from many threads at once: one machine, one firmware a board, one driver, and the
// driver's device opens by the name a client uses; the PC's serial ports, memory and displays are
// the description's.
TEST(PcBoot, BootsOnceFromAnyThreadWithEveryBoardBehavingAndTheDriverReachable)
{
    EXPECT_FALSE(pc::boot_state().machine);
    const std::string path = ::testing::TempDir() + "pc_test_machine.txt";
    std::ofstream(path) << "board TOKAQ7\nboard TOKAR7\npc memory=768 com=1\n"
                           "display count=2 width=800 height=600 format=rgb565 overlay=no\n";
    ASSERT_EQ(setenv("QMB_MACHINE", path.c_str(), 1), 0);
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

    // COM1, then the two ports of each board with a UART (the TOKAR7 has none).
    std::vector<unsigned> numbers;
    for (const auto& port : win32::com_ports::installed())
        numbers.push_back(port.number);
    EXPECT_EQ(numbers, (std::vector<unsigned>{1, 2, 3}));
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
    EXPECT_EQ(memory.ullTotalPhys, 768ull << 20);
    const ddraw::DisplayConfig displays = ddraw::display_config();
    ASSERT_EQ(displays.devices.size(), 2u);
    EXPECT_EQ(displays.devices[1].width, 800u);
    EXPECT_EQ(displays.devices[1].format, ddraw::DisplayFormat::rgb565);
    EXPECT_FALSE(displays.devices[1].overlay);
}

} // namespace
