/*
 * Tests the argument checks of the exported calls and the translation of DSP addresses into the
 * mapped SDRAM window. The checks cover I2C length and buffer, register offsets per space, user
 * config ranges and published blocks. Each table-driven test feeds boundary values and compares
 * the status, and on success also the resulting offset or pointer.
 */
#include <climits>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"
#include "sdk/board/dsp_addresses.h"
#include "sdk/board/export_checks.h"

namespace {

using namespace qmb::board;

TEST(ExportChecks, I2cLengthAndBuffer)
{
    uint8_t buffer[1] = {};
    EXPECT_EQ(check_i2c_arguments(0, buffer), 0);
    // 255 is the largest length accepted, the byte size of the I2C data area; anything above or
    // below zero is refused.
    EXPECT_EQ(check_i2c_arguments(255, buffer), 0);
    EXPECT_EQ(check_i2c_arguments(256, buffer), QMB_ERR_VALUE); // would have been 0 bytes
    EXPECT_EQ(check_i2c_arguments(-1, buffer), QMB_ERR_VALUE);
    EXPECT_EQ(check_i2c_arguments(4, nullptr), QMB_ERR_NULL_POINTER);
}

TEST(ExportChecks, RegisterOffsetsStayInTheirWindow)
{
    struct Case
    {
        int space, offset, status;
        uint32_t byte_offset;
    };
    const uint32_t dsp_window = 0x200000;
    // Space 0 offsets are rounded down to a 4-byte word (0x100503 gives 0x100500), and the whole
    // word must lie below the window: 0x1FFFFC is the last start, while 0x1FFFFD would run past
    // 0x200000. Space 1 follows the same rule in a 256-byte range, so 252 is its last start. Any
    // other space is a kind error.
    const Case cases[] = {
        {0, 0x100500, 0, 0x100500},
        {0, 0x100503, 0, 0x100500},
        {0, 0x1FFFFC, 0, 0x1FFFFC},
        {0, 0x1FFFFD, QMB_ERR_VALUE, 0},
        {0, 0x200000, QMB_ERR_VALUE, 0},
        {0, -1, QMB_ERR_VALUE, 0},
        {0, INT_MIN, QMB_ERR_VALUE, 0},
        {1, 0x6C, 0, 0x6C},
        {1, 252, 0, 252},
        {1, 253, QMB_ERR_VALUE, 0},
        {1, 256, QMB_ERR_VALUE, 0},
        {2, 0, QMB_ERR_PARM_KIND, 0},
        {-1, 0, QMB_ERR_PARM_KIND, 0},
    };
    for (const Case& c : cases) {
        // 0xDEAD seeds the out value, so a success that never writes it fails the comparison.
        uint32_t at = 0xDEAD;
        EXPECT_EQ(check_register_access(c.space, c.offset, dsp_window, &at), c.status)
            << c.space << " " << c.offset;
        if (c.status == 0) {
            EXPECT_EQ(at, c.byte_offset);
        }
    }
}

TEST(ExportChecks, UserConfig)
{
    uint8_t buffer[128] = {};
    // Offset 100 plus 28 bytes is accepted and 29 is refused, so the range ends at byte 128.
    EXPECT_EQ(check_user_config(100, 28, buffer), 0);
    EXPECT_EQ(check_user_config(100, 29, buffer), QMB_ERR_VALUE);
    EXPECT_EQ(check_user_config(0, 1, nullptr), QMB_ERR_NULL_POINTER);
}

// Blocks the DSP publishes must lie wholly in its SDRAM window.
TEST(DspAddresses, PublishedBlocksStayInSdram)
{
    static uint8_t sdram[0x1000];
    const SdramMapping window{sdram, 0x20000000, sizeof sdram};
    qmb::core::DebugLog log(1);
    struct Case
    {
        uint32_t address, bytes;
        long offset; // -1: refused
    };
    // The window maps DSP addresses 0x20000000..0x20000FFF. 0x20000F00 with 0x100 bytes ends on
    // the last byte, while 0x101 runs one past. A start below the base, at the end, or a size
    // reaching beyond it, is refused with an "out of range" line.
    const Case cases[] = {
        {0x20000000, 704, 0}, {0x20000F00, 0x100, 0xF00}, {0x20000F00, 0x101, -1},
        {0x20001000, 4, -1},  {0x1FFFFFFC, 8, -1},        {0x20000000, 0xFFFFFFFF, -1},
        {0, 704, -1},
    };
    for (const Case& c : cases) {
        // Cleared per case so the "out of range" check sees only this case's output.
        win32::debug_output::clear();
        uint8_t* p = translate_dsp_address(window, c.address, c.bytes, log);
        if (c.offset < 0) {
            EXPECT_EQ(p, nullptr) << std::hex << c.address;
            EXPECT_TRUE(win32::debug_output::contains("out of range"));
        } else {
            EXPECT_EQ(p, sdram + c.offset) << std::hex << c.address;
        }
    }
    EXPECT_TRUE(published_buffer_ok(0x400000, 0x400000, log));
    EXPECT_FALSE(published_buffer_ok(0x400001, 0x400000, log));
    EXPECT_FALSE(published_buffer_ok(0, 0x400000, log));
}

} // namespace
