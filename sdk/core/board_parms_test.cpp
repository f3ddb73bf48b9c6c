/*
 * Checks set_board_parm's range rules kind by kind, and the time-out's two copies. Also checks the
 * version read that needs no device, the record address read back as bits, and the default video
 * standard's write to QMBAPI.ini.
 */
#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"
#include "sdk/core/board_parms.h"
#include "sdk/core/device_table.h"

namespace {

using namespace qmb::core;

TEST(BoardParms, SetChecksEveryKindsRange)
{
    DeviceTable table;
    DebugLog log{1};
    DeviceRecord& bd = table.slot(1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        int kind;
        double value;
        int status;
    };
    // Kind 2 (version) and the record address can only be read, so set refuses them as unknown
    // kinds.
    const Case cases[] = {
        {0, 5000.0, 0},
        {0, -1.0, 0},
        {0, 1.0, 0},
        {0, 0.0, QMB_ERR_VALUE},
        {0, 0.5, QMB_ERR_VALUE},
        {0, -2.0, QMB_ERR_VALUE},
        {0, nan, QMB_ERR_VALUE},
        {0, 2147483648.0, QMB_ERR_VALUE},
        {4, 1.0, 0},
        {4, 1.5, QMB_ERR_VALUE},
        {4, nan, QMB_ERR_VALUE},
        {5, 0.5, QMB_ERR_VALUE},
        {5, nan, QMB_ERR_VALUE},
        {2, 1.0, QMB_ERR_PARM_KIND},
        {6, 1.0, QMB_ERR_PARM_KIND},
        {7, 1.0, QMB_ERR_PARM_KIND},
        {99, 1.0, QMB_ERR_PARM_KIND},
        {QMB_BOARD_PARM_RECORD_ADDRESS, 1.0, QMB_ERR_PARM_KIND},
    };
    for (const Case& c : cases)
        EXPECT_EQ(set_board_parm(bd, c.kind, c.value, log), c.status) << c.kind << " " << c.value;
    // The integer copy truncates to 2500, while get returns the double unchanged.
    ASSERT_EQ(set_board_parm(bd, 0, 2500.9, log), 0);
    EXPECT_EQ(bd.command_timeout_ms, 2500);
    double v = 0;
    EXPECT_EQ(get_board_parm(bd, 0, &v), 0);
    EXPECT_EQ(v, 2500.9);
    EXPECT_EQ(board_parm_without_device(QMB_BOARD_PARM_VERSION, &v), 0);
    EXPECT_EQ(v, 67077.0);
    EXPECT_EQ(get_board_parm(bd, QMB_BOARD_PARM_RECORD_ADDRESS, &v), 0);
    uint64_t address = 0;
    std::memcpy(&address, &v, sizeof address);
    // The address is compared as the bit pattern copied out of the double.
    EXPECT_EQ(address, reinterpret_cast<uintptr_t>(&bd));
}

TEST(BoardParms, DefaultVideoStandardIsWrittenToTheIni)
{
    DeviceTable table;
    DebugLog log{1};
    EXPECT_EQ(set_board_parm(table.slot(1), QMB_BOARD_PARM_DEFAULT_VIDEO_STANDARD, 1.0, log), 0);
    char value[8] = {};
    // set_board_parm formats the value with %ld, so 1.0 is written as "1".
    GetPrivateProfileStringA("config", "DefaultVideoStandard", "", value, sizeof value, "QMBAPI.ini");
    EXPECT_STREQ(value, "1");
}

} // namespace
