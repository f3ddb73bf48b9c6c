/*
 * Tests get_board_info against a lifecycle whose hooks count bring-ups and teardowns and fill each
 * slot record as one fixed description with serial "0042". Before each test the fixture writes a
 * QMBAPI.ini that numbers one device at bus 2, device 4, function 0. It also removes QMBDEF.ini
 * and QMBHW.ini so that each test writes only the files it needs.
 */
#include <cstdio>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"
#include "sdk/board/board_info.h"
#include "sdk/board/description.h"

namespace {

using namespace qmb::board;
using qmb::core::BoardHooks;
using qmb::core::BoardLifecycle;
using qmb::core::DebugLog;
using qmb::core::DeviceTable;

// The bring-up fills the description as a TOKAQ5 with its EEPROM serial.
struct Hooks : BoardHooks
{
    DeviceTable* table = nullptr;
    // The status bring_up returns; a non-zero value makes the bring-up fail.
    int result = 0;
    int bring_ups = 0, teardowns = 0;
    int take_board_mutex(int) override { return 0; }
    void release_board_mutex(int) override {}
    int create_command_semaphore(int) override { return 0; }
    void destroy_command_semaphore(int) override {}
    int bring_up(int slot) override
    {
        ++bring_ups;
        struct NoBus : I2cBus
        {
            int read(int, int, int, uint8_t*) override { return -1; }
            int write(int, int, int, const uint8_t*) override { return 0; }
        } bus;
        DebugLog log(0);
        BoardInfo& info = table->slot(slot).info;
        fill_description(info, {0x101, -1, 0}, {}, bus, log, {});
        // The serial is written after fill_description, so the tests see "0042" whatever that call
        // stored.
        std::snprintf(info.serialNumber, sizeof info.serialNumber, "0042");
        return result;
    }
    void teardown(int) override { ++teardowns; }
    void release_user_buffer(int) override {}
    bool restart_required(int) override { return false; }
    bool in_callback(int) override { return false; }
};

class GetInfo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        write("QMBAPI.ini", "[DeviceNumbers]\r\nDEVICE001=SERNUM0042\r\n"
                            "[SERNUM0042]\r\nbus=2\r\ndev=4\r\nfunc=0\r\ntype=0x101\r\n");
        std::remove(win32::host_path(win32::windows_directory() + "/QMBDEF.ini").c_str());
        std::remove(win32::host_path(win32::windows_directory() + "/QMBHW.ini").c_str());
        hooks.table = &table;
    }
    static void write(const char* file, const std::string& text)
    {
        ASSERT_TRUE(win32::replace_file(win32::host_path(win32::windows_directory() + "/" + file), text));
    }
    DeviceTable table;
    DebugLog log{1};
    Hooks hooks;
    BoardLifecycle board{table, log, hooks};
    BoardInfo info{};
};

constexpr PciLocation kHere = QMB_PCI_LOCATION(2, 4, 0);
constexpr PciLocation kThere = QMB_PCI_LOCATION(3, 4, 0);

TEST_F(GetInfo, NumberedDeviceWithTheShippedTypeName)
{
    EXPECT_EQ(get_board_info(board, 1, nullptr, sizeof info, log), QMB_ERR_NULL_POINTER);
    // 9215 is refused and 9216 accepted, so the record is exactly 9216 bytes. The type name comes
    // from the QMBDEF.ini entry written just before.
    EXPECT_EQ(get_board_info(board, 1, &info, 9215, log), QMB_ERR_VALUE);
    write("QMBDEF.ini", "[VENDORID0x1131_DEVICEID0x5402_SUBVENDORID0x4B52]\r\nSUBSYSTEMID0x0101=Toka Q5\r\n");
    EXPECT_EQ(get_board_info(board, 1, &info, 9216, log), 0);
    EXPECT_STREQ(info.typeName, "Toka Q5");
    EXPECT_STREQ(info.serialNumber, "0042");
    EXPECT_EQ(table.slot(1).inited, 1); // brought up on demand, and left up
    // Only DEVICE001 is listed in the fixture's QMBAPI.ini.
    EXPECT_EQ(get_board_info(board, 9, &info, 9216, log), QMB_ERR_DEVICE_NUMBER);
}

TEST_F(GetInfo, ByLocationDescribesOnlyTheBoardThereAndLeavesTheSlotDown)
{
    // Not up: brought up for the call and cleaned up again.
    EXPECT_EQ(get_board_info(board, kHere, &info, sizeof info, log), 0);
    EXPECT_EQ(info.subsystemId, 0x101u);
    // inited 0 and one teardown show that the call cleaned up the slot it brought up itself.
    EXPECT_EQ(table.slot(0).inited, 0);
    EXPECT_EQ(hooks.teardowns, 1);
    // Up by the client's own Init: another board's location is not answered with this one, and
    // the slot stays up.
    ASSERT_EQ(board.init(kHere, 0), 0);
    // A different location while slot 0 holds kHere is refused without tearing down the client's
    // slot.
    EXPECT_EQ(get_board_info(board, kThere, &info, sizeof info, log), QMB_ERR_BOARD_IN_USE);
    EXPECT_EQ(table.slot(0).inited, 1);
    // Its own location: described without a second bring-up, then cleaned up, also when the size
    // is refused.
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(get_board_info(board, kHere, &info, sizeof info, log), 0);
    EXPECT_EQ(info.subsystemId, 0x101u);
    EXPECT_EQ(table.slot(0).inited, 0);
    // There are two bring-ups in all: one from the first call and one from the client's init.
    // Describing the board's own location did not bring it up again.
    EXPECT_EQ(hooks.bring_ups, 2);
    EXPECT_EQ(hooks.teardowns, 2);
    ASSERT_EQ(board.init(kHere, 0), 0);
    // A refused size still cleans up the slot the client had brought up.
    EXPECT_EQ(get_board_info(board, kHere, &info, 9215, log), QMB_ERR_VALUE);
    EXPECT_EQ(table.slot(0).inited, 0);
}

TEST_F(GetInfo, ABoardThatCannotComeUpIsNamedByTheInventory)
{
    hooks.result = -1;
    // The bring-up fails and no QMBHW.ini exists, so there is no serial and the answer is -1.
    EXPECT_EQ(get_board_info(board, kHere, &info, sizeof info, log), -1); // no inventory entry
    write("QMBHW.ini", "[BUS002_DEV004_FUNC000]\r\nsernum=SN77\r\n");
    // The 0xEE fill lets the checks below show that the record was zeroed apart from the serial.
    std::memset(&info, 0xEE, sizeof info);
    EXPECT_EQ(get_board_info(board, kHere, &info, 9215, log), QMB_ERR_VALUE);
    EXPECT_EQ(get_board_info(board, kHere, &info, sizeof info, log), -QMB_ERR_INIT); // made positive
    EXPECT_STREQ(info.serialNumber, "SN77");
    EXPECT_EQ(info.subsystemId, 0u);
    EXPECT_EQ(info.typeName[0], '\0');
}

} // namespace
