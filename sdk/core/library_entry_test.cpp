/*
 * Tests the order of the entry's steps. A fake host entry and a fake cleanup each append to
 * g_events, so a test compares the whole sequence. The fake host entry also records ODSflags as
 * the entry has read it, which shows whether the keys were read before the host library was
 * called. The ini written in SetUp sets ODSflags to -1, so "ods=-1" in an event means the keys had
 * been read.
 */
#include "sdk/core/library_entry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"

namespace {

using namespace qmb::core;

// What happened, in order: the host library's entry and the device cleanups.
std::vector<std::string> g_events;
// Set in each test to make the fake host entry accept or refuse.
BOOL g_dll_initialize_result = TRUE;
// The fake host entry reads the config through this pointer, so it must point at the entry under
// test.
LibraryEntry* g_entry = nullptr;

BOOL fake_dll_initialize(HMODULE, DWORD reason, LPVOID)
{
    // The keys are read before the host library attaches: its lines follow ODSflags.
    g_events.push_back("DLLInitialize(" + std::to_string(reason) +
                       ") ods=" + std::to_string(g_entry->config().ods_flags));
    return g_dll_initialize_result;
}

class LibraryEntryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_events.clear();
        g_dll_initialize_result = TRUE;
        g_entry = &entry;
        win32::debug_output::clear();
        // EncBufferSize=0x200000 lies inside its range, so reading it back proves the attach read
        // this file rather than using the defaults.
        ASSERT_TRUE(win32::replace_file(win32::host_path(win32::windows_directory() + "/QMBAPI.ini"),
                                        "[config]\nODSflags=-1\nEncBufferSize=0x200000\n"));
        entry.set_cleanup([this](int device, int flag) {
            g_events.push_back("cleanup(" + std::to_string(device) + "," + std::to_string(flag) + ")");
            // Clears the slot as a finished cleanup would, so the test can see each slot end at
            // inited 0.
            table.clear(device);
            return 0;
        });
    }

    DeviceTable table;
    DebugLog log{1};
    LibraryEntry entry{table, log, fake_dll_initialize};
};

TEST_F(LibraryEntryTest, AttachReadsConfigKeepsThePcAwakeThenAttachesTheHostLibrary)
{
    EXPECT_FALSE(entry.attached());
    // Before any attach, every board export is refused.
    EXPECT_EQ(entry.board_export_gate(), QMB_ERR_INIT);

    EXPECT_EQ(entry.dll_main(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(g_events, std::vector<std::string>{"DLLInitialize(1) ods=-1"});
    EXPECT_EQ(entry.config().enc_buffer_size, 0x200000u);
    EXPECT_EQ(log.flags(), -1);
    // Checks the execution state the library requested: continuous, with both system and display
    // required.
    EXPECT_EQ(win32::system::execution_state().current,
              ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
    EXPECT_TRUE(entry.attached());
    EXPECT_EQ(entry.board_export_gate(), 0);

    // Thread reasons reach only the host library.
    EXPECT_EQ(entry.dll_main(nullptr, DLL_THREAD_ATTACH, nullptr), TRUE);
    EXPECT_EQ(entry.dll_main(nullptr, DLL_THREAD_DETACH, nullptr), TRUE);
    EXPECT_EQ(g_events.size(), 3u);
    EXPECT_EQ(g_events[1], "DLLInitialize(2) ods=-1");
    EXPECT_EQ(g_events[2], "DLLInitialize(3) ods=-1");
}

TEST_F(LibraryEntryTest, FailedAttachIsReturnedAndEveryBoardExportAnswersInitError)
{
    g_dll_initialize_result = FALSE;
    // A refused attach is passed back to the loader and leaves the board exports gated.
    EXPECT_EQ(entry.dll_main(nullptr, DLL_PROCESS_ATTACH, nullptr), FALSE);
    EXPECT_FALSE(entry.attached());
    EXPECT_EQ(entry.board_export_gate(), QMB_ERR_INIT);
    // The detach after a failed attach still lets the host library close what it opened.
    g_dll_initialize_result = TRUE;
    EXPECT_EQ(entry.dll_main(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(g_events.back(), "DLLInitialize(0) ods=-1");
}

// Detach cleans up every slot that is up, whatever its `inited` holds, before the host library
// closes the driver.
TEST_F(LibraryEntryTest, DetachCleansUpEveryDeviceThatIsUpBeforeTheDriverCloses)
{
    ASSERT_EQ(entry.dll_main(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
    g_events.clear();
    table.slot(0).inited = 1;
    table.slot(3).inited = 1;
    // Slot 8 holds 2, not 1. It is still cleaned up, and it also gets a diagnostic line.
    table.slot(8).inited = 2;
    EXPECT_EQ(entry.dll_main(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
    // Cleanups run in slot order and all come before the host library's detach, which closes the
    // driver.
    EXPECT_EQ(g_events, (std::vector<std::string>{"cleanup(0,0)", "cleanup(3,0)", "cleanup(8,0)",
                                                  "DLLInitialize(0) ods=-1"}));
    for (int device = 0; device < kSlotCount; ++device)
        EXPECT_EQ(table.slot(device).inited, 0) << device;
    EXPECT_FALSE(entry.attached());
    const std::string lines = win32::debug_output::joined();
    EXPECT_NE(lines.find("DllMain:DLL_PROCESS_DETACH calling QMB_Board_Cleanup(dev=3)\n"), std::string::npos);
    EXPECT_NE(lines.find("device = 8, BD.inited = 2\n"), std::string::npos);
    // A slot holding exactly 1 gets no diagnostic line.
    EXPECT_EQ(lines.find("device = 3, BD.inited"), std::string::npos);
}

TEST_F(LibraryEntryTest, DetachWithoutABoardCleanupClearsTheSlots)
{
    // An entry with no cleanup set, so detach can only clear the slot.
    LibraryEntry bare{table, log, fake_dll_initialize};
    g_entry = &bare;
    table.slot(2).inited = 1;
    table.slot(2).board_revision = 7;
    EXPECT_EQ(bare.dll_main(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(table.slot(2).inited, 0);
    // board_revision is back at 0, so the whole record was cleared, not only inited.
    EXPECT_EQ(table.slot(2).board_revision, 0);
}

} // namespace
