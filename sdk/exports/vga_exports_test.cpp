// The PC display exports through libqmbapi.so on the machine QMB_MACHINE describes: a PC with one
// 1024 x 768 display device (the machine's default), its size, its overlay and the checks every
// call makes before it reaches a display device.
#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"
#include "qmb/QMBAPI.h"
#include "sdk/exports/testing/machine_boards.h"
#include "vboard/machine.h"

namespace {

using qmb::test::Board;
using qmb::test::on_every_board;

// The ring entries (page << 16 | window) of the frames the board reported.
struct ShownWindows
{
    std::mutex lock;
    std::set<int> entries;
    static int callback(void* user, int, int entry, void*, int)
    {
        auto* self = static_cast<ShownWindows*>(user);
        std::lock_guard guard(self->lock);
        self->entries.insert(entry);
        return 0;
    }
    // Bounded by the board's progress on the process clock; the deadline only stops a broken board.
    bool wait_for(const std::set<int>& wanted)
    {
        const DWORD deadline = timeGetTime() + 60'000;
        for (;;) {
            {
                std::lock_guard guard(lock);
                if (std::includes(entries.begin(), entries.end(), wanted.begin(), wanted.end()))
                    return true;
            }
            if (timeGetTime() > deadline)
                return false;
            Sleep(5);
        }
    }
};

// n windows of w x h side by side on the 1024 x 768 screen, as many to a row as fit.
struct ScreenWindows
{
    std::array<unsigned short, 16> left{}, top{}, width{}, height{};
    ScreenWindows(int n, unsigned short w, unsigned short h)
    {
        const int across = 1024 / (w + 8);
        for (int i = 0; i < n; ++i) {
            left[size_t(i)] = static_cast<unsigned short>((i % across) * (w + 8));
            top[size_t(i)] = static_cast<unsigned short>((i / across) * (h + 8));
            width[size_t(i)] = w;
            height[size_t(i)] = h;
        }
    }
    int place(int page) const
    {
        return QMB_Vga_Windows(0, page, nullptr, left.data(), top.data(), width.data(), height.data());
    }
};

// `call` while every DirectDraw surface refuses its lock: the overlay's address cannot be found.
int with_locks_refused(const std::function<int()>& call)
{
    vboard::Machine& machine = vboard::Machine::instance();
    machine.set_fault("ddraw.lock", "1");
    const int status = call();
    machine.set_fault("ddraw.lock", "");
    return status;
}

// A page's windows are as many as the display output's sequence lays on it, whatever the page
// held before: none after QMB_Vga_SetSequence, one after QMB_Vga_Window. The board then shows
// every one of them.
TEST(VgaExports, WindowsArePlacedAsTheSequenceLaysThePageOut)
{
    on_every_board([](const Board&) {
        BoardInfo info{};
        ASSERT_EQ(QMB_Board_GetInfo(0, &info, sizeof info), QMB_OK);
        if ((info.display.flags & 1u) == 0)
            return;
        const int inputs = info.videoIn.count;
        auto input = [&](int i) { return inputs > 0 ? i % inputs : -1; };

        // One page of four windows.
        const int four[4] = {input(0), input(1), input(2), input(3)};
        ASSERT_EQ(QMB_Vga_SetSequence(0, 4, four, nullptr), QMB_OK);
        EXPECT_EQ(QMB_Vga_WindowsUnlock(0, 0, 0, 0), QMB_ERR_PARM_KIND) << "nothing placed yet";
        ASSERT_EQ(ScreenWindows(4, 352, 240).place(0), QMB_OK);
        EXPECT_EQ(QMB_Vga_WindowsUnlock(0, 0, 3, 0), QMB_OK);
        EXPECT_EQ(QMB_Vga_WindowsUnlock(0, 0, 4, 0), QMB_ERR_PARM_KIND);

        // Page 0 one empty window, page 1 the nine-window layout (an input on both pages would
        // refuse the sequence); page 1 first taken to one window.
        std::vector<int> nine{-1}, pages{0};
        for (int w = 0; w < 9; ++w) {
            nine.push_back(input(w));
            pages.push_back(1);
        }
        ASSERT_EQ(QMB_Vga_SetSequence(0, int(nine.size()), nine.data(), pages.data()), QMB_OK);
        ASSERT_EQ(QMB_Vga_Window(0, 0, 0, 0, 0, 720, 480), QMB_OK);
        ASSERT_EQ(QMB_Vga_Window(0, 1, 0, 0, 0, 720, 480), QMB_OK);
        EXPECT_EQ(QMB_Vga_WindowsUnlock(0, 1, 8, 0), QMB_ERR_PARM_KIND) << "one window placed";
        const ScreenWindows grid(9, 240, 160);
        ASSERT_EQ(grid.place(1), QMB_OK);
        EXPECT_EQ(QMB_Vga_WindowsUnlock(0, 1, 8, 0), QMB_OK);
        EXPECT_EQ(QMB_Vga_WindowsUnlock(0, 1, 9, 0), QMB_ERR_PARM_KIND);
        EXPECT_EQ(grid.place(2), QMB_ERR_WINDOW) << "a page the sequence does not have";
        // The snapshot of the last window is of the size it was placed at.
        unsigned char byte = 0;
        unsigned length = 1;
        EXPECT_EQ(QMB_Vga_Capture(0, 1, 8, &byte, &length), QMB_ERR_BUFFER_SIZE);
        EXPECT_EQ(length, 240u * 160u * 3u + 40u);

        std::set<int> every_window{0 << 16};
        for (int w = 0; w < 9; ++w)
            every_window.insert(1 << 16 | w);
        ShownWindows shown;
        ASSERT_EQ(QMB_SetCallbackEx(0, QMB_CBEX_VGA_FRAME, &ShownWindows::callback, &shown), QMB_OK);
        ASSERT_EQ(QMB_Vga_Start(0), QMB_OK);
        EXPECT_TRUE(shown.wait_for(every_window)) << "the board shows both pages, every window";
        EXPECT_EQ(QMB_Vga_Stop(0), QMB_OK);
        EXPECT_EQ(QMB_SetCallbackEx(0, QMB_CBEX_VGA_FRAME, nullptr, nullptr), QMB_OK);
        std::lock_guard guard(shown.lock);
        EXPECT_EQ(shown.entries, every_window) << "nothing beyond the windows placed";
    });
}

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
            {"OvlCreate on a surface that does not lock",
             with_locks_refused([] { return QMB_Vga_OvlCreate(0, 0, 400, 300); }), QMB_ERR_VGA_ADDRESS},
            {"OvlUpdate after the refused overlay", QMB_Vga_OvlUpdate(0, 0, 0, 0, 400, 300, 0xFFFFFFFFu),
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
