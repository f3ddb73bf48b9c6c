#include <climits>

#include <gtest/gtest.h>

#include "sdk/board/export_checks.h"

namespace {

using namespace qmb::board;

TEST(ExportChecks, I2cLengthAndBuffer)
{
    uint8_t buffer[1];
    EXPECT_EQ(check_i2c_arguments(0, buffer), 0);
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
    uint8_t buffer[128];
    EXPECT_EQ(check_user_config(100, 28, buffer), 0);
    EXPECT_EQ(check_user_config(100, 29, buffer), QMB_ERR_VALUE);
    EXPECT_EQ(check_user_config(0, 1, nullptr), QMB_ERR_NULL_POINTER);
}

} // namespace
