/*
 * Starts a DriverHost over a two-board machine and checks, from a client process, what the system
 * would offer: the control device opened, queried and closed through the Win32 layer, a client's
 * own event signalled by the driver, and the files of a process that ends closed in its context.
 * The machine's live counts, taken before the host exists, must match once the host is destroyed,
 * and no IRQL violation may occur in between.
 */
#include "driver/host/driver_host.h"

#include <gtest/gtest.h>

#include "driver/daq/os_layer.h"
#include "driver/daq/testing/driver_fixture.h"
#include "platform/kernel/io_manager.h"
#include "platform/win32/windows.h"

namespace daq::testing {
namespace {

TEST(DriverHost, ClientReachesTheControlDeviceThroughWin32AndEverythingGoesAtTheEnd)
{
    vboard::Machine machine(vboard::MachineDescription::parse("board TOKAQ7\nboard TOKANEB\n"));
    vboard::Machine::Install guard(machine);
    auto regs = vboard::dsp::install(machine);
    kernel::reset_irql_violations();
    const LiveCounts before = live_counts(machine);
    {
        kernel::NTSTATUS status = 0;
        // The registry's text is kTraceToDebugger, and the device file is registered so that
        // CreateFileA below can find the name.
        auto host = DriverHost::start(DriverHost::Options{kTraceToDebugger, true}, &status);
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(host->boards_started(), 2u);

        kernel::Process client("client");
        kernel::ProcessScope scope(client);
        HANDLE h = CreateFileA("\\\\.\\TalvoDAQ", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(kernel::files_live(), 1u);
        uint32_t record[8] = {};
        DWORD returned = 99;
        // The control code is expected to be refused; the 99 placed in returned must be
        // overwritten with 0.
        EXPECT_FALSE(
            DeviceIoControl(h, 0x222000, record, sizeof(record), record, sizeof(record), &returned, nullptr));
        EXPECT_EQ(returned, 0u);
        EXPECT_TRUE(CloseHandle(h));
        EXPECT_EQ(kernel::files_live(), 0u);
        // The client's own (Win32) event is what the driver signals.
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        SyncObject* sync = nullptr;
        // The Win32 handle goes over as its low 32 bits, the form the call takes; a successful
        // create answers 1.
        ASSERT_EQ(syncobjCreate(kSyncObjectUserEvent,
                                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event)), &sync, nullptr),
                  1);
        {
            // Signalling runs at DISPATCH_LEVEL, so any call it makes that is not allowed there
            // counts as a violation, checked at the end.
            kernel::IrqlScope dispatch(kernel::DISPATCH_LEVEL);
            syncobjSignal(sync);
        }
        EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
        syncobjDestroy(sync);
        CloseHandle(event);

        // A process that ends with its handles open has them closed in its own context.
        kernel::Process leaver("leaver");
        {
            kernel::ProcessScope as_leaver(leaver);
            kernel::FILE_OBJECT* files[2] = {};
            ASSERT_EQ(kernel::io_open(kUserDeviceName, &files[0]), kernel::STATUS_SUCCESS);
            ASSERT_EQ(kernel::io_open(kUserDeviceName, &files[1]), kernel::STATUS_SUCCESS);
        }
        EXPECT_EQ(kernel::files_live(), 2u);
        // Both files opened as the leaver are closed, not just counted, leaving none live.
        EXPECT_EQ(kernel::io_close_process_files(leaver), 2u);
        EXPECT_EQ(kernel::files_live(), 0u);
        EXPECT_EQ(CreateFileA("\\\\.\\NoSuchDevice", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
    }
    // Once the host is gone, the device name no longer opens.
    EXPECT_EQ(CreateFileA("\\\\.\\TalvoDAQ", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(live_counts(machine), before);
    EXPECT_EQ(kernel::irql_violation_count(), 0u) << kernel::last_irql_violation();
    kernel::registry::clear();
}

} // namespace
} // namespace daq::testing
