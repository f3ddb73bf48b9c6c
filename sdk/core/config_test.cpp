/*
 * Tests the `config` readers and the board entry reader against ini texts. Each case writes
 * QMBAPI.ini in the scratch Windows directory, runs a reader, then checks the returned value and
 * whether an error line reached the debug output. The captured output is cleared in SetUp and
 * again before each case, so a line from an earlier case cannot satisfy a later check.
 */
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"
#include "qmb/QMBAPI.h"
#include "sdk/core/config.h"
#include "sdk/core/device_args.h"

namespace {

using namespace qmb::core;

// Replaces the whole file each time, so no key from an earlier case survives into the next one.
void write_ini(const std::string& text)
{
    ASSERT_TRUE(win32::replace_file(win32::host_path(win32::windows_directory() + "/QMBAPI.ini"), text));
}

class ConfigTest : public ::testing::Test
{
protected:
    void SetUp() override { win32::debug_output::clear(); }
    DebugLog log{1};
};

TEST_F(ConfigTest, MissingFileGivesEveryDefault)
{
    write_ini("");
    LoadConfig load = read_load_config(log);
    EXPECT_EQ(load.ods_flags, 1);
    EXPECT_EQ(load.tmods_flags, 1);
    EXPECT_EQ(load.enc_buffer_size, 0x400000u);
    EXPECT_EQ(load.dec_buffer_size, 0x100000u);
    EXPECT_EQ(load.dsp_file, "");
    BringUpConfig up = read_bring_up_config(log);
    EXPECT_EQ(up.debounce_ms, 20);
    EXPECT_EQ(up.polled, 0);
    EXPECT_EQ(up.max_gop_m, 3);
    EXPECT_EQ(up.mpeg, 3072);
    EXPECT_EQ(up.default_video_standard, 0);
    EXPECT_EQ(up.default_timeout_ms, 1000);
    // An empty file gives every default with no error line, so a missing key never counts as out
    // of range.
    EXPECT_TRUE(win32::debug_output::texts().empty());
}

// Each ini value of a bring-up key against what the bring-up takes and whether it says so.
TEST_F(ConfigTest, BringUpValuesAreRangeChecked)
{
    struct Case
    {
        const char* line;
        int BringUpConfig::*field;
        int expected;
        bool error_line;
    };
    // The cases follow the range policies. "DefaultTimeout=0" falls back to 1000 with an error
    // line, while -1 passes as "no limit". Debounce is clamped (5000 gives 1000, -3 gives 0) and
    // "0x10" is read as hexadecimal 16. "polled=7" becomes 1 without an error line. MaxGopM maps 0
    // to 1 and 9 to 3. "Latency=256" and "DefaultVideoStandard=2" fall back to 0 with an error
    // line.
    const Case cases[] = {
        {"DefaultTimeout=5000", &BringUpConfig::default_timeout_ms, 5000, false},
        {"DefaultTimeout=-1", &BringUpConfig::default_timeout_ms, -1, false},
        {"DefaultTimeout=0", &BringUpConfig::default_timeout_ms, 1000, true},
        {"DefaultTimeout=-5", &BringUpConfig::default_timeout_ms, 1000, true},
        {"debounce=5000", &BringUpConfig::debounce_ms, 1000, true},
        {"debounce=-3", &BringUpConfig::debounce_ms, 0, true},
        {"debounce=0x10", &BringUpConfig::debounce_ms, 16, false},
        {"Latency=64", &BringUpConfig::latency, 64, false},
        {"Latency=256", &BringUpConfig::latency, 0, true},
        {"polled=7", &BringUpConfig::polled, 1, false},
        {"MaxGopM=0", &BringUpConfig::max_gop_m, 1, false},
        {"MaxGopM=2", &BringUpConfig::max_gop_m, 2, false},
        {"MaxGopM=9", &BringUpConfig::max_gop_m, 3, false},
        {"DefaultVideoStandard=1", &BringUpConfig::default_video_standard, 1, false},
        {"DefaultVideoStandard=2", &BringUpConfig::default_video_standard, 0, true},
    };
    for (const Case& c : cases) {
        write_ini(std::string("[config]\r\n") + c.line + "\r\n");
        win32::debug_output::clear();
        BringUpConfig up = read_bring_up_config(log);
        EXPECT_EQ(up.*c.field, c.expected) << c.line;
        EXPECT_EQ(!win32::debug_output::texts().empty(), c.error_line) << c.line;
    }
    write_ini("[config]\r\nMPEG=0x12345\r\n");
    // mpeg is a uint16_t, so 0x12345 keeps only its low 16 bits: 0x12345 & 0xFFFF = 0x2345.
    EXPECT_EQ(read_bring_up_config(log).mpeg, 0x2345); // a 16-bit value
}

TEST_F(ConfigTest, LoadValuesAreRangeChecked)
{
    // EncBufferSize=0 is below 0x100000 and falls back to 0x400000 with an error line.
    // DecBufferSize=0x200000 lies inside its range and is kept. ODSflags=-1 is a flag word and is
    // kept as it stands.
    write_ini("[config]\r\nEncBufferSize=0\r\nDecBufferSize=0x200000\r\nODSflags=-1\r\nDSPfile=c:\\fw\\dsp."
              "out\r\n");
    LoadConfig load = read_load_config(log);
    EXPECT_EQ(load.enc_buffer_size, 0x400000u);
    EXPECT_EQ(load.dec_buffer_size, 0x200000u);
    EXPECT_EQ(load.ods_flags, -1);
    // Reading the load keys also sets the log's own flags to ODSflags.
    EXPECT_EQ(log.flags(), -1);
    EXPECT_EQ(load.dsp_file, "c:\\fw\\dsp.out");
    EXPECT_TRUE(win32::debug_output::contains("EncBufferSize"));
}

// The board of a numbered device as QMBAPI.ini registers it.
TEST_F(ConfigTest, IniBoardEntryRefusesPositionsOutsideThePciRanges)
{
    struct Case
    {
        const char* section;
        int status;
    };
    // A position must fit the PCI ranges (bus 0..255, device 0..31, function 0..7). The type must
    // fit in 16 bits and have a low byte of at most 4. For example, 0x104 passes but 0x105 fails.
    // A missing type reads as -1 and fails, and so does 0x1FFFF.
    const Case cases[] = {
        {"bus=3\r\ndev=4\r\nfunc=0\r\ntype=0x100\r\n", 0},
        {"bus=255\r\ndev=31\r\nfunc=7\r\ntype=0x104\r\n", 0},
        {"bus=256\r\ndev=4\r\nfunc=0\r\ntype=0x100\r\n", QMB_ERR_DEVICE_NUMBER},
        {"bus=3\r\ndev=32\r\nfunc=0\r\ntype=0x100\r\n", QMB_ERR_DEVICE_NUMBER},
        {"bus=3\r\ndev=4\r\nfunc=8\r\ntype=0x100\r\n", QMB_ERR_DEVICE_NUMBER},
        {"bus=-2\r\ndev=4\r\nfunc=0\r\ntype=0x100\r\n", QMB_ERR_DEVICE_NUMBER},
        {"bus=3\r\ndev=4\r\nfunc=0\r\ntype=0x105\r\n", QMB_ERR_DEVICE_NUMBER},
        {"bus=3\r\ndev=4\r\nfunc=0\r\n", QMB_ERR_DEVICE_NUMBER},
        {"bus=3\r\ndev=4\r\nfunc=0\r\ntype=0x1FFFF\r\n", QMB_ERR_DEVICE_NUMBER},
    };
    for (const Case& c : cases) {
        // DEVICE002 names section SERNUM0042, which each case fills with a different body.
        write_ini(std::string("[DeviceNumbers]\r\nDEVICE002=SERNUM0042\r\n[SERNUM0042]\r\n") + c.section);
        IniBoardEntry entry;
        EXPECT_EQ(read_ini_board_entry(2, entry, log), c.status) << c.section;
        if (c.status == 0) {
            // The serial is the section name from its seventh character on, so "SERNUM0042" gives
            // "0042".
            EXPECT_STREQ(serial_of_section(entry.section_name), "0042");
        }
    }
    write_ini("[DeviceNumbers]\r\nDEVICE001=SERNUM0042\r\n");
    IniBoardEntry entry;
    // Only DEVICE001 is registered, so the lookup for device 2 finds no section name and is
    // refused.
    EXPECT_EQ(read_ini_board_entry(2, entry, log), QMB_ERR_DEVICE_NUMBER); // no entry for device 2
}

TEST(DeviceArguments, SerialOfAShortSectionNameIsEmpty)
{
    EXPECT_STREQ(serial_of_section("SERNUM1234"), "1234");
    // A name of exactly six characters has nothing after the prefix, so it names no serial.
    EXPECT_STREQ(serial_of_section("SERNUM"), "");
    EXPECT_STREQ(serial_of_section("SER"), "");
    EXPECT_STREQ(serial_of_section(""), "");
}

} // namespace
