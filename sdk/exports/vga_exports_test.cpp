// The PC display exports through libqmbapi.so on the machine QMB_MACHINE describes: a PC with one
// 1024 x 768 display device (the machine's default), its size, its overlay and the checks every
// call makes before it reaches a display device.
#include <gtest/gtest.h>

#include "sdk/QMBAPI.h"
#include "sdk/exports/exports_test_boards.h"

namespace {

using qmb::test::Board;
using qmb::test::on_every_board;

TEST(VgaExports, DisplayDevicesAnswerForTheBoardsThatShowThePcDisplay)
{
    on_every_board([](const Board&) {
        BoardInfo info{};
        ASSERT_EQ(QMB_Board_GetInfo(0, &info, sizeof info), QMB_OK);
        double value = 0;
        if ((info.display.flags & 1u) == 0) {
            EXPECT_EQ(QMB_Vga_GetParm(0, 0, QMB_VGA_PARM_WIDTH, &value), QMB_ERR_NOT_SUPPORTED);
            EXPECT_EQ(QMB_Vga_OvlCreate(0, 0, 400, 300), QMB_ERR_NOT_SUPPORTED);
            return;
        }
        ASSERT_EQ(info.display.count, 1u);
        ASSERT_EQ(QMB_Vga_GetParm(0, 0, QMB_VGA_PARM_WIDTH, &value), QMB_OK);
        EXPECT_EQ(value, 1024.0);
        ASSERT_EQ(QMB_Vga_GetParm(0, 0, QMB_VGA_PARM_HEIGHT, &value), QMB_OK);
        EXPECT_EQ(value, 768.0);

        const struct
        {
            const char* call;
            int result, expected;
        } checks[] = {
            {"GetParm display 1", QMB_Vga_GetParm(0, 1, 0, &value), QMB_ERR_CHANNEL},
            {"GetParm display -1", QMB_Vga_GetParm(0, -1, 0, &value), QMB_ERR_CHANNEL},
            {"GetParm null", QMB_Vga_GetParm(0, 0, 0, nullptr), QMB_ERR_NULL_POINTER},
            {"GetParm kind 2", QMB_Vga_GetParm(0, 0, 2, &value), QMB_ERR_PARM_KIND},
            {"SetParm", QMB_Vga_SetParm(0, 0, 0, 800.0), QMB_ERR_PARM_KIND},
            {"SetParm display 1", QMB_Vga_SetParm(0, 1, 0, 800.0), QMB_ERR_CHANNEL},
            {"OvlCreate display 1", QMB_Vga_OvlCreate(0, 1, 400, 300), QMB_ERR_CHANNEL},
            {"OvlUpdate without overlay", QMB_Vga_OvlUpdate(0, 0, 0, 0, 400, 300, 0xFFFFFFFFu),
             QMB_ERR_NULL_POINTER},
            {"Windows null", QMB_Vga_Windows(0, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
             QMB_ERR_NULL_POINTER},
            {"OvlCreate", QMB_Vga_OvlCreate(0, 0, 400, 300), QMB_OK},
            {"OvlUpdate x = -100", QMB_Vga_OvlUpdate(0, 0, -100, 0, 400, 300, 0x00FF00), QMB_OK},
            {"OvlUpdate x = -w", QMB_Vga_OvlUpdate(0, 0, -400, 0, 400, 300, 0x00FF00), QMB_ERR_VALUE},
            {"OvlUpdate hide", QMB_Vga_OvlUpdate(0, 0, 0, 0, 0, 0, 0xFFFFFFFFu), QMB_OK},
            {"OvlCreate release", QMB_Vga_OvlCreate(0, 0, 0, 0), QMB_OK},
            {"OvlUpdate released", QMB_Vga_OvlUpdate(0, 0, 0, 0, 400, 300, 0xFFFFFFFFu),
             QMB_ERR_NULL_POINTER},
        };
        for (const auto& c : checks)
            EXPECT_EQ(c.result, c.expected) << c.call;
    });
}

} // namespace
