/*
 * Tests the description fill against a fake I2C bus. It checks row fields at the record's raw byte
 * offsets, the identity chip's answers and the switch write when the chip is absent, and the R5
 * revision-0 rule. It also covers the lowering-only count keys, the type name and serial lookups,
 * and the user configuration range. The ini tests write real files into the host's Windows
 * directory before the code under test reads them.
 */
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"
#include "sdk/board/description.h"
#include "sdk/board/testing/fake_i2c_bus.h"

namespace {

using namespace qmb::board;
using qmb::board::testing::FakeBus;
using qmb::core::DebugLog;

// Copying from the raw byte offset reads a field without relying on its declared type or
// alignment, so the test pins the record's layout.
template <typename T> T at(const BoardInfo& info, size_t offset)
{
    T value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&info) + offset, sizeof value);
    return value;
}

// The row copy, read back at the BoardInfo record's byte offsets.
TEST(Description, RowsLandAtTheRecordsOffsets)
{
    // Per-row table values; the counts every row shares are checked as constants below.
    struct Case
    {
        uint16_t type;
        const char* name;
        uint32_t features;
        int leds, video_in, monitor_out, encoders;
        uint32_t encoder0_flags, encoder1_memory;
        int decoders;
        uint32_t display_flags;
    };
    const Case cases[] = {
        {0x100, "TOKAQ7", 0x7B, 2, 16, 2, 4, 3, 32 * kMB, 1, 1},
        {0x101, "TOKAQ5", 0x7B, 2, 16, 2, 1, 3, 0, 1, 1},
        {0x102, "TOKAR7", 0x3B, 2, 16, 1, 4, 3, 32 * kMB, 1, 1},
        {0x103, "TOKAR5", 0xBB, 2, 4, 2, 1, 2, 0, 0, 1},
        {0x104, "TOKANEB", 0x33, 0, 0, 0, 1, 6, 0, 0, 0},
    };
    FakeBus bus;
    DebugLog log(0);
    for (const Case& c : cases) {
        BoardInfo info;
        // Filling 0xAB first shows that the fill zeroes every byte the row does not set, checked
        // at offset 9212.
        std::memset(&info, 0xAB, sizeof info);
        // Revision 1 keeps the TOKAR5's two outputs; -1 would not read the identity chip either.
        ASSERT_EQ(fill_description(info, {c.type, -1, 0}, {}, bus, log, {}), 0);
        // A second fill at revision 1 finds no chip on the empty bus and writes the switch, and
        // that write succeeds, so the fill still returns 0.
        if (c.type == 0x103) {
            ASSERT_EQ(fill_description(info, {c.type, 1, 0}, {}, bus, log, {}), 0);
        }
        EXPECT_STREQ(info.typeName, c.name);
        EXPECT_EQ(at<uint32_t>(info, 80), c.type);
        EXPECT_EQ(at<uint32_t>(info, 84), c.features) << c.name;
        EXPECT_EQ(at<int32_t>(info, 92), c.leds);
        // 128 is kUserConfigSize, which copy_row writes as configSize.
        EXPECT_EQ(at<int32_t>(info, 96), 128);
        EXPECT_EQ(at<int32_t>(info, 1024), 4); // audio inputs
        EXPECT_EQ(at<uint32_t>(info, 1028), 8u);
        EXPECT_EQ(at<double>(info, 1024 + 56), 1.0);
        EXPECT_EQ(at<int32_t>(info, 1536), 1); // audio outputs
        EXPECT_EQ(at<double>(info, 1536 + 32), 1.0);
        EXPECT_EQ(at<double>(info, 1536 + 40), 0.0);
        EXPECT_EQ(at<int32_t>(info, 2048), 16); // alarm inputs
        EXPECT_EQ(at<double>(info, 2048 + 128), 5.0);
        EXPECT_EQ(at<int32_t>(info, 2560), 16); // relay outputs
        EXPECT_EQ(at<int32_t>(info, 3072), c.video_in);
        EXPECT_EQ(at<int32_t>(info, 4096), c.monitor_out) << c.name;
        EXPECT_EQ(at<int32_t>(info, 5120), c.encoders);
        EXPECT_EQ(at<uint32_t>(info, 5124), c.encoder0_flags);
        EXPECT_EQ(at<uint32_t>(info, 5128), 0u);
        EXPECT_EQ(at<uint32_t>(info, 5144), c.encoder1_memory);
        EXPECT_EQ(at<int32_t>(info, 6144), c.decoders);
        EXPECT_EQ(at<uint32_t>(info, 7172), c.display_flags);
        EXPECT_EQ(at<uint32_t>(info, 9212), 0u); // bytes not named are zero
    }
    EXPECT_EQ(at<uint32_t>(BoardInfo{}, 0), 0u);
}

// The identity chip's answer (or silence) against the counts and the I2C switch reset.
TEST(Description, IdentityChipSetsCountsOrResetsTheSwitch)
{
    DebugLog log(0);
    struct Case
    {
        std::vector<uint8_t> chip; // empty: absent
        int audio_in, alarm_in, relay_out;
    };
    // {3, 0x04} gives 4 audio inputs and wiring 1, so 4 alarms and 4 relays. {7, 0x3A} keeps the
    // table's 4 audio, with 10 alarms and 3 relays. {1, 0x00} gives 1, 0 and 8. The empty case
    // keeps the table's 4, 16 and 16.
    const Case cases[] = {
        {{3, 0x04}, 4, 4, 4}, {{7, 0x3A}, 4, 10, 3}, {{1, 0x00}, 1, 0, 8},
        {{1, 0x08}, 1, 8, 1}, {{}, 4, 16, 16},
    };
    for (const Case& c : cases) {
        FakeBus bus;
        if (!c.chip.empty())
            bus.devices[kIdentityChipAddress] = c.chip;
        BoardInfo info{};
        // Revision 3 is non-negative, so the chip is read; when the chip is absent, type 0x100 at
        // revision 3 writes the switch once.
        ASSERT_EQ(fill_description(info, {0x100, 3, 0}, {}, bus, log, {}), 0);
        EXPECT_EQ(info.audioIn.count, c.audio_in);
        EXPECT_EQ(info.alarmIn.count, c.alarm_in);
        EXPECT_EQ(info.relayOut.count, c.relay_out);
        EXPECT_EQ((info.features & QMB_FEATURE_AUX_INFO) != 0, !c.chip.empty());
        EXPECT_EQ(bus.writes.size(), c.chip.empty() ? 1u : 0u);
    }
    // The switch each type and revision is wired to, and the byte it gets.
    struct Wiring
    {
        uint16_t type;
        int revision, assembly, address;
        uint8_t value;
    };
    // Each wiring has a non-negative revision and no chip, so exactly one switch write is
    // recorded. 0x102 at revision 2 is still below its threshold, so it gets 0xEA.
    for (Wiring w : {Wiring{0x100, 1, 0, 0xEA, 4}, Wiring{0x100, 2, 0, 0xE2, 1}, Wiring{0x102, 2, 0, 0xEA, 4},
                     Wiring{0x101, 3, 0, 0xE2, 1}, Wiring{0x103, 0, 3, 0xEA, 4}, Wiring{0x103, 0, 4, 0xE2, 1},
                     Wiring{0x103, 1, 0, 0xE2, 1}, Wiring{0x104, 0, 0, 0xE2, 1}}) {
        FakeBus bus;
        BoardInfo info{};
        ASSERT_EQ(fill_description(info, {w.type, w.revision, w.assembly}, {}, bus, log, {}), 0);
        ASSERT_EQ(bus.writes.size(), 1u);
        EXPECT_EQ(bus.writes[0].first, w.address) << w.type << " rev " << w.revision;
        EXPECT_EQ(bus.writes[0].second, w.value);
    }
    // With every write failing, the fill calls the reset callback once and returns the aux reset
    // status.
    FakeBus dead;
    dead.writes_fail = true;
    int resets = 0;
    BoardInfo info{};
    EXPECT_EQ(fill_description(info, {0x100, 0, 0}, {}, dead, log, [&] { ++resets; }), QMB_ERR_AUX_RESET);
    EXPECT_EQ(resets, 1);
}

// Revision 0 clears UART B and sets UART A, turning 0xBB into 0x7B, and drops the monitor count to
// 1. Revision 1 on the same record gets the row back because copy_row zeroes first.
TEST(Description, TokaR5RevisionZeroHasOneOutputAndTheOtherUart)
{
    FakeBus bus;
    bus.devices[kIdentityChipAddress] = {3, 0x04};
    DebugLog log(0);
    BoardInfo info{};
    ASSERT_EQ(fill_description(info, {0x103, 0, 0}, {}, bus, log, {}), 0);
    EXPECT_EQ(info.features, 0x7Bu | QMB_FEATURE_AUX_INFO);
    EXPECT_EQ(info.monitorOut.count, 1);
    ASSERT_EQ(fill_description(info, {0x103, 1, 0}, {}, bus, log, {}), 0);
    EXPECT_EQ(info.features, 0xBBu | QMB_FEATURE_AUX_INFO);
    EXPECT_EQ(info.monitorOut.count, 2);
}

TEST(Description, CountKeysOnlyLower)
{
    // Device 3 lowers video inputs, tries to raise alarm inputs and clears LEDs; device 4 only
    // tries to raise; device 5 clears the temperature feature.
    ASSERT_TRUE(win32::replace_file(win32::host_path(win32::windows_directory() + "/QMBAPI.ini"),
                                    "[DEVICE003]\r\nVin_count=8\r\nDin_count=20\r\nLed_count=0\r\n"
                                    "[DEVICE004]\r\nVin_count=20\r\n[DEVICE005]\r\nTemp_count=0\r\n"));
    FakeBus bus;
    DebugLog log(0);
    BoardInfo info{};
    // Revision -1 skips the chip, so only the table and the keys decide the counts.
    ASSERT_EQ(fill_description(info, {0x100, -1, 0}, read_count_overrides(3), bus, log, {}), 0);
    EXPECT_EQ(info.videoIn.count, 8);
    EXPECT_EQ(info.alarmIn.count, 16);
    EXPECT_EQ(info.features, (0x7Bu & ~QMB_FEATURE_LEDS) | QMB_FEATURE_INI_OVERRIDE);
    EXPECT_EQ(info.ledCount, 2); // the count stays, the feature goes
    ASSERT_EQ(fill_description(info, {0x100, -1, 0}, read_count_overrides(4), bus, log, {}), 0);
    EXPECT_EQ(info.videoIn.count, 16);
    // Vin_count=20 is above 16, so nothing changes and the override flag stays clear.
    EXPECT_EQ(info.features, 0x7Bu);
    ASSERT_EQ(fill_description(info, {0x100, -1, 0}, read_count_overrides(5), bus, log, {}), 0);
    EXPECT_EQ(info.features, (0x7Bu & ~QMB_FEATURE_TEMPERATURE) | QMB_FEATURE_INI_OVERRIDE);
}

TEST(Names, TypeNameAndInventorySerial)
{
    // Without the file the fallback is kept. Passing name as both current and destination checks
    // the aliasing case.
    std::remove(win32::host_path(win32::windows_directory() + "/QMBDEF.ini").c_str());
    char name[64] = "TOKAQ5";
    board_type_name(0x101, name, name); // no QMBDEF.ini: the table's name stays
    EXPECT_STREQ(name, "TOKAQ5");
    ASSERT_TRUE(win32::replace_file(
        win32::host_path(win32::windows_directory() + "/QMBDEF.ini"),
        "[VENDORID0x1131_DEVICEID0x5402_SUBVENDORID0x4B52]\r\nSUBSYSTEMID0x0101=Toka Q5 (4 ch)\r\n"));
    board_type_name(0x101, name, name);
    EXPECT_STREQ(name, "Toka Q5 (4 ch)");
    ASSERT_TRUE(win32::replace_file(win32::host_path(win32::windows_directory() + "/QMBHW.ini"),
                                    "[BUS002_DEV004_FUNC000]\r\nsernum=" + std::string(40, '7') + "\r\n"));
    char serial[16];
    inventory_serial({2, 4, 0}, serial);
    // The 40-character sernum is cut to 15 characters plus the terminator.
    EXPECT_EQ(std::string(serial), std::string(15, '7'));
    // Device 5 has no section, so the serial comes back empty.
    inventory_serial({2, 5, 0}, serial);
    EXPECT_STREQ(serial, "");
}

TEST(UserConfig, RangeNeverOverflows)
{
    // 100 + 28 reaches exactly 128. The INT_MAX cases are refused without overflow because no sum
    // is ever formed.
    EXPECT_TRUE(user_config_range_ok(100, 28));
    EXPECT_TRUE(user_config_range_ok(0, 128));
    EXPECT_TRUE(user_config_range_ok(128, 0));
    EXPECT_FALSE(user_config_range_ok(100, 29));
    EXPECT_FALSE(user_config_range_ok(-1, 1));
    EXPECT_FALSE(user_config_range_ok(0, -1));
    EXPECT_FALSE(user_config_range_ok(INT_MAX, 1));
    EXPECT_FALSE(user_config_range_ok(1, INT_MAX));
}

} // namespace
