// The display exports through the shared library, without a board: the metrics and the layout
// geometry answer at once, everything else goes through the call frame first.
#include "qmb/QMBAPI.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(DisplayExports, MetricsAndLayoutsNeedNoBoard)
{
    int v = 0;
    // Device 42 is no board, yet the width is measured: the metrics do not look at the device.
    EXPECT_EQ(QMB_Vout_GetStringWidth(42, "1200", 6, &v), QMB_OK);
    EXPECT_EQ(v, 128);
    // Device -1 is accepted here as well, for the same reason.
    EXPECT_EQ(QMB_Vout_GetStringHeight(-1, 7, 5, &v), QMB_OK);
    EXPECT_EQ(v, 36);
    EXPECT_EQ(QMB_Vout_GetStringWidth(1, "1200", 0, &v), QMB_ERR_FONT_SIZE);
    EXPECT_EQ(QMB_Vout_GetStringWidth(1, nullptr, 1, &v), QMB_ERR_NULL_POINTER);

    int x = 0, y = 0, w = 0, h = 0;
    // In the 8-window layout on NTSC's 720 by 480, window 0 is the large one: 540 = 720 * 3 / 4
    // and 360 = 480 * 3 / 4.
    EXPECT_EQ(QMB_Board_GetWindowRect(1, 8, 0, &x, &y, &w, &h), QMB_OK); // a slot not up: NTSC
    EXPECT_EQ((std::array{x, y, w, h}), (std::array{0, 0, 540, 360}));
    EXPECT_EQ(QMB_Board_GetWindowRect(1, 8, 7, &x, &y, &w, &h), QMB_OK);
    // The last window fills the bottom-right corner: 540 + 180 = 720 and 360 + 120 = 480.
    EXPECT_EQ((std::array{x, y, w, h}), (std::array{540, 360, 180, 120}));
    EXPECT_EQ(QMB_Board_GetWindowRect(1, 5, 0, &x, &y, &w, &h), QMB_ERR_WINDOW_COUNT);
    // With 4 windows the valid indexes run from 0 to 3, so index 4 gets the same status as a count
    // of 5.
    EXPECT_EQ(QMB_Board_GetWindowRect(1, 4, 4, &x, &y, &w, &h), QMB_ERR_WINDOW_COUNT);
    EXPECT_EQ(QMB_Board_GetWindowRect(9, 4, 0, &x, &y, &w, &h), QMB_ERR_DEVICE_NUMBER);
    EXPECT_EQ(QMB_Board_GetWindowRect(-1, 4, 0, &x, &y, &w, &h), QMB_ERR_DEVICE_NUMBER);
    // Any of the four outputs being null is refused; here it is y.
    EXPECT_EQ(QMB_Board_GetWindowRect(1, 4, 0, &x, nullptr, &w, &h), QMB_ERR_NULL_POINTER);
}

TEST(DisplayExports, BoardCallsGoThroughTheFrame)
{
    const int inputs[1] = {0};
    double value = 0;
    // Each of these calls is stopped by the device check in the frame before its other arguments
    // are used.
    EXPECT_EQ(QMB_Vout_Clear(9, 0), QMB_ERR_DEVICE_NUMBER);
    EXPECT_EQ(QMB_Vout_Puts(9, 0, 0, 0, "x", 1, 1), QMB_ERR_DEVICE_NUMBER);
    EXPECT_EQ(QMB_Vout_GetParm(-3, 0, 0, &value), QMB_ERR_DEVICE_NUMBER);
    EXPECT_EQ(QMB_Vout_SetSequence(9, 0, 1, inputs), QMB_ERR_DEVICE_NUMBER);
    EXPECT_EQ(QMB_Encoder_SetSequence(9, 0, 1, inputs, nullptr), QMB_ERR_DEVICE_NUMBER);
    // Device 4 passes the range check but has no registered board, and is still refused as a
    // device number.
    EXPECT_EQ(QMB_Vga_SetSequence(4, 1, inputs, nullptr), QMB_ERR_DEVICE_NUMBER) << "not registered";
}

} // namespace
