/*
 * Checks system_driver from a client's side: the first call starts the host, later calls answer
 * the same one, and every board of the process's machine is started, with the device file
 * reachable. A machine description that cannot be read must leave the process without a driver and
 * say why on stderr.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "driver/host/driver_host.h"
#include "platform/kernel/kernel.h"
#include "platform/win32/windows.h"
#include "vboard/machine.h"

namespace daq {
namespace {

TEST(SystemDriver, StartsOnceOverTheDefaultMachineAndAnswersItsDeviceFile)
{
    DriverHost* host = system_driver();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(system_driver(), host);
    EXPECT_EQ(host->boards_started(), vboard::Machine::instance().boards().size());
    HANDLE h =
        CreateFileA("\\\\.\\TalvoDAQ", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(kernel::irql_violation_count(), 0u);
}

// A machine description that cannot be read leaves the process without a driver, and says why.
TEST(SystemDriverDeathTest, UnreadableMachineDescriptionIsReported)
{
    // Each death test runs in a freshly started copy of the program, so system_driver's first use
    // happens there, under the QMB_MACHINE the child sets.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = ::testing::TempDir() + "unreadable.machine";
    std::ofstream(path) << "board NOSUCHBOARD\n";
    // The child exits 0 only when system_driver answers null, and stderr must name the file and
    // its line.
    EXPECT_EXIT(
        {
            setenv("QMB_MACHINE", path.c_str(), 1);
            std::exit(system_driver() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "HLKDAQ not started: machine description .*unreadable.machine line 1");
    std::remove(path.c_str());
}

} // namespace
} // namespace daq
