#include <gtest/gtest.h>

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

} // namespace
} // namespace daq
