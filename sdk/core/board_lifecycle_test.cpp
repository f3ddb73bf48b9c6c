/*
 * Tests BoardLifecycle's init, cleanup and enter against FakeHooks, whose counters show whether
 * each path leaves nothing held. SetUp writes an INI that registers device numbers 1 and 2 to
 * sections at PCI positions 2/4/0 and 3/4/0, and it resets the timer periods. Location words built
 * from those same positions reach slot 0 through the same calls.
 */
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"
#include "sdk/core/board_lifecycle.h"

namespace {

using namespace qmb::core;

// Stands for the bring-up and what it takes: counts every take and release, so that each path
// shows it leaves nothing held.
struct FakeHooks : BoardHooks
{
    // SetUp sets this before any call, because bring_up writes the serial into the slot's record.
    DeviceTable* table = nullptr;
    int bring_up_result = 0;
    // This matches the serial of section SERNUM0042, so device 1 passes init's serial check by
    // default.
    const char* eeprom_serial = "0042";
    bool mutex_taken_elsewhere = false;
    bool semaphore_fails = false;
    bool restart = false;
    bool in_callback_now = false;
    // Mutexes and semaphores count up on take and down on release, so 0 after a path means
    // everything taken was released; the other counters only count up.
    int mutexes = 0, semaphores = 0, bring_ups = 0, teardowns = 0, user_buffer_releases = 0;

    int take_board_mutex(int) override
    {
        // Refuses without counting, as when another holder has the mutex.
        if (mutex_taken_elsewhere)
            return -1;
        ++mutexes;
        return 0;
    }
    void release_board_mutex(int) override { --mutexes; }
    int create_command_semaphore(int) override
    {
        if (semaphore_fails)
            return -1;
        ++semaphores;
        return 0;
    }
    void destroy_command_semaphore(int) override { --semaphores; }
    int bring_up(int slot) override
    {
        ++bring_ups;
        // The serial is written even when bring_up_result is a failure, so the failed-bring-up
        // test can see that init clears it from the slot.
        std::strncpy(table->slot(slot).info.serialNumber, eeprom_serial, 15);
        return bring_up_result;
    }
    void teardown(int) override { ++teardowns; }
    void release_user_buffer(int) override { ++user_buffer_releases; }
    bool restart_required(int) override { return restart; }
    bool in_callback(int) override { return in_callback_now; }
};

class Lifecycle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // DeviceNumbers lists only 1 and 2, so device 3 is unknown; each section gives the
        // position that resolve_position copies into the slot.
        ASSERT_TRUE(win32::replace_file(win32::host_path(win32::windows_directory() + "/QMBAPI.ini"),
                                        "[DeviceNumbers]\r\nDEVICE001=SERNUM0042\r\nDEVICE002=SERNUM0043\r\n"
                                        "[SERNUM0042]\r\nbus=2\r\ndev=4\r\nfunc=0\r\ntype=0x100\r\n"
                                        "[SERNUM0043]\r\nbus=3\r\ndev=4\r\nfunc=0\r\ntype=0x101\r\n"));
        hooks.table = &table;
        // This lets ArgumentChecks count timeBeginPeriod calls from zero.
        win32::reset_timer_periods();
    }
    DeviceTable table;
    DebugLog log{1};
    FakeHooks hooks;
    // warning_as_error is left at 0, so a successful init returns 0 whatever the bring-up
    // answered.
    BoardLifecycle board{table, log, hooks};
};

// These are the same positions as the two INI sections, given as location words so that init uses
// slot 0.
constexpr PciLocation kLocationA = QMB_PCI_LOCATION(2, 4, 0);
constexpr PciLocation kLocationB = QMB_PCI_LOCATION(3, 4, 0);

TEST_F(Lifecycle, InitBringsANumberedDeviceUpOnceAndCleanupClearsTheSlot)
{
    EXPECT_EQ(board.init(1, 0), 0);
    EXPECT_EQ(table.slot(1).inited, 1);
    EXPECT_EQ(table.slot(1).position.bus, 2);
    // The second init finds inited set and skips straight to the closing timing line.
    EXPECT_EQ(board.init(1, 0), 0); // already up: nothing more is taken
    EXPECT_EQ(hooks.bring_ups, 1);
    EXPECT_EQ(hooks.mutexes, 1);
    EXPECT_EQ(board.cleanup(1, 0), 0);
    EXPECT_EQ(hooks.mutexes, 0);
    EXPECT_EQ(hooks.semaphores, 0);
    EXPECT_EQ(hooks.teardowns, 1);
    EXPECT_EQ(hooks.user_buffer_releases, 1);
    const DeviceRecord empty{};
    // Cleanup clears the whole record, so it compares equal byte for byte to a value-initialized
    // one.
    EXPECT_EQ(std::memcmp(&table.slot(1), &empty, sizeof empty), 0);
    EXPECT_EQ(board.cleanup(1, 0), 0); // a second cleanup releases nothing
    EXPECT_EQ(hooks.teardowns, 1);
}

TEST_F(Lifecycle, ArgumentChecksComeBeforeAnything)
{
    EXPECT_EQ(board.init(1, 1), QMB_ERR_VALUE);
    // Init checks the flag before timeBeginPeriod, but it checks the device number only after it.
    EXPECT_EQ(win32::timer_periods().begin_calls, 0u); // the flag is refused before the timer
    EXPECT_EQ(board.init(0, 0), QMB_ERR_DEVICE_NUMBER);
    EXPECT_EQ(board.init(9, 0), QMB_ERR_DEVICE_NUMBER);
    EXPECT_EQ(board.init(3, 0), QMB_ERR_DEVICE_NUMBER); // not registered
    EXPECT_EQ(board.cleanup(9, 0), QMB_ERR_DEVICE_NUMBER);
    EXPECT_EQ(board.cleanup(-5, 0), QMB_ERR_DEVICE_NUMBER);
    EXPECT_EQ(board.cleanup(1, 2), QMB_ERR_VALUE);
    EXPECT_EQ(hooks.bring_ups, 0);
}

// A failing bring-up at Init: the status it gives, and nothing left held or in the slot.
TEST_F(Lifecycle, FailedBringUpReleasesEverythingAndLeavesOnlyThePosition)
{
    struct Case
    {
        int bring_up_result;
        int status;
    };
    // A result of -1 becomes QMB_ERR_INIT and any other failure passes through unchanged; each
    // round can init device 2 again because the failure left inited at 0.
    for (Case c :
         {Case{-1, QMB_ERR_INIT}, Case{QMB_ERR_BOARD_MISMATCH, QMB_ERR_BOARD_MISMATCH},
          Case{QMB_ERR_NOT_SUPPORTED, QMB_ERR_NOT_SUPPORTED}, Case{QMB_ERR_AUX_RESET, QMB_ERR_AUX_RESET}}) {
        hooks.bring_up_result = c.bring_up_result;
        const int teardowns = hooks.teardowns;
        EXPECT_EQ(board.init(2, 0), c.status);
        EXPECT_EQ(hooks.teardowns, teardowns + 1);
        EXPECT_EQ(hooks.mutexes, 0);
        EXPECT_EQ(hooks.semaphores, 0);
        EXPECT_EQ(table.slot(2).inited, 0);
        // The position from the INI survives the clear, and the serial the bring-up wrote does
        // not.
        EXPECT_EQ(table.slot(2).position.bus, 3);
        EXPECT_EQ(table.slot(2).info.serialNumber[0], '\0');
    }
    hooks.bring_up_result = 0;
    hooks.mutex_taken_elsewhere = true;
    EXPECT_EQ(board.init(2, 0), QMB_ERR_BOARD_IN_USE);
    EXPECT_TRUE(win32::debug_output::contains("Board 3/4/0 is already in use."));
    hooks.mutex_taken_elsewhere = false;
    hooks.semaphore_fails = true;
    // The semaphore failure releases the mutex taken just before it, so mutexes is back at 0.
    EXPECT_EQ(board.init(2, 0), QMB_ERR_INIT);
    EXPECT_EQ(hooks.mutexes, 0);
}

TEST_F(Lifecycle, SerialMismatchCleansTheDeviceUp)
{
    // The bring-up succeeds here, so the mismatch is caught after inited is set, and cleanup does
    // the teardown.
    hooks.eeprom_serial = "1235";
    win32::debug_output::clear();
    EXPECT_EQ(board.init(1, 0), QMB_ERR_BOARD_MISMATCH);
    EXPECT_TRUE(win32::debug_output::contains("INI: \"0042\" <> EEPROM: \"1235\""));
    EXPECT_EQ(table.slot(1).inited, 0);
    EXPECT_EQ(hooks.mutexes, 0);
    EXPECT_EQ(hooks.teardowns, 1);
}

TEST_F(Lifecycle, LocationWordUsesSlotZeroAndRefusesAnotherBoardWhileItIsUp)
{
    EXPECT_EQ(board.init(kLocationA, 0), 0);
    EXPECT_EQ(table.slot(0).inited, 1);
    // resolve_position writes 0xFFFF for slot 0 instead of reading an INI section.
    EXPECT_EQ(table.slot(0).type, 0xFFFF); // until the bring-up reads the PCI identity
    EXPECT_EQ(board.init(kLocationA, 0), 0);
    // Slot 0 is up at location A, so location B is refused without a bring-up.
    EXPECT_EQ(board.init(kLocationB, 0), QMB_ERR_BOARD_IN_USE);
    EXPECT_EQ(hooks.bring_ups, 1);
    EXPECT_EQ(board.enter(0), 0); // 0 works while slot 0 is up
    EXPECT_EQ(board.cleanup(0, 0), 0);
    // Once slot 0 is cleared, enter calls init(0, 0), which refuses device 0.
    EXPECT_EQ(board.enter(0), QMB_ERR_DEVICE_NUMBER);
}

TEST_F(Lifecycle, FrameBringsUpOnDemandAndKeepsTheStatusOfAFailure)
{
    EXPECT_EQ(board.enter(9), QMB_ERR_DEVICE_NUMBER);
    EXPECT_EQ(board.enter(-5), QMB_ERR_DEVICE_NUMBER);
    hooks.bring_up_result = -1;
    // Enter runs init on demand and keeps its status in the record.
    EXPECT_EQ(board.enter(1), QMB_ERR_INIT);
    EXPECT_EQ(table.slot(1).last_bring_up_status, QMB_ERR_INIT);
    // The failure cleared inited, so this call brings the board up again.
    EXPECT_EQ(board.enter(1), QMB_ERR_INIT); // tried again on the next call
    EXPECT_EQ(hooks.bring_ups, 2);
    EXPECT_EQ(hooks.teardowns, 2);
    hooks.bring_up_result = 0;
    EXPECT_EQ(board.enter(1), 0);
    EXPECT_EQ(board.enter(1), 0);
    // The fourth enter finds inited set, so the count stays at three bring-ups.
    EXPECT_EQ(hooks.bring_ups, 3);
    hooks.restart = true;
    // The restart check runs only after the slot is known to be up.
    EXPECT_EQ(board.enter(1), QMB_ERR_RESTART_REQUIRED);
    EXPECT_EQ(board.cleanup(1, 0), 0);
}

TEST_F(Lifecycle, CleanupFromInsideACallbackIsRefused)
{
    ASSERT_EQ(board.init(1, 0), 0);
    hooks.in_callback_now = true;
    // The refusal comes before timeEndPeriod and before any release, so the slot stays up.
    EXPECT_EQ(board.cleanup(1, 0), QMB_ERR_RUN_STATE);
    EXPECT_EQ(table.slot(1).inited, 1);
    hooks.in_callback_now = false;
    EXPECT_EQ(board.cleanup(1, 0), 0);
}

} // namespace
