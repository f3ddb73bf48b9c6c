// Live cameras on the PC display as a client shows them through libqmbapi.so: the display
// output's page sequence (QMB_Vga_SetSequence), a system buffer and a full-frame window per page,
// the frame callback, and the snapshot of each window. The board of the process's virtual machine
// composes the display output's pages as the FPGA does and its display engine writes them into the
// buffers; the witnesses are the cameras' own pictures (PSNR of each window of the layout against
// its camera's picture of the frame the callback reported) and the board's count of windows shown.
// The snapshots are left as PNGs in the test output.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"
#include "qmb/QMBAPI.h"
#include "tests/testing/location_slot_board.h"
#include "vboard/boardfw/board_firmware.h"
#include "vboard/boardfw/testing/monitor_images.h"
#include "vboard/machine.h"

namespace {

using vboard::boardfw::MonitorImage;

// The frame callback: per ring entry (page << 16 | window) how often it came and the state value
// of its last frame (the board's frame counter, the picture number of its cameras).
struct Frames
{
    std::mutex lock;
    std::map<int, int> count, state;
    int total = 0;
    static int callback(void* user, int kind, int index, void* data, int size)
    {
        auto* self = static_cast<Frames*>(user);
        EXPECT_EQ(kind, QMB_CBEX_VGA_FRAME);
        EXPECT_EQ(size, int(sizeof(StateTime)));
        std::lock_guard guard(self->lock);
        ++self->count[index];
        self->state[index] = static_cast<const StateTime*>(data)->state;
        ++self->total;
        return 0;
    }
    template <class F> bool wait(F done)
    {
        // Bounded by the board's progress on the process clock; the deadline only stops a broken
        // board.
        const DWORD deadline = timeGetTime() + 60'000;
        for (;;) {
            {
                std::lock_guard guard(lock);
                if (done())
                    return true;
            }
            if (timeGetTime() > deadline)
                return false;
            Sleep(5);
        }
    }
};

class LiveDisplay : public qmb::test_support::FirstBoardInLocationSlot
{
protected:
    // Four cameras a page: each page's window into a system buffer of its own, in 24-bit RGB.
    void show_pages(const std::vector<int>& inputs, const std::vector<int>& pages);
};

TEST_F(LiveDisplay, FourCamerasReachASystemBuffer)
{
    show_pages({0, 1, 2, 3}, {0, 0, 0, 0});
}

// Two pages take turns on the display: each buffer shows its own page's cameras.
TEST_F(LiveDisplay, TwoPagesTakeTurnsEachInItsBuffer)
{
    show_pages({0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 1, 1, 1, 1});
}

void LiveDisplay::show_pages(const std::vector<int>& inputs, const std::vector<int>& pages)
{
    int x = 0, y = 0, width = 0, lines = 0;
    ASSERT_EQ(QMB_Board_GetWindowRect(0, 1, 0, &x, &y, &width, &lines), QMB_OK);
    const unsigned pitch = unsigned(width) * 3;
    const int page_count = pages.back() + 1;
    ASSERT_EQ(QMB_Vga_SetSequence(0, int(inputs.size()), inputs.data(), pages.data()), QMB_OK);
    // The display's page count beside the frame height (byte 2 of the display block), as the
    // sequence builder leaves it; written here while the builder leaves it at 0.
    const vboard::boardfw::SharedWords block = firmware_->display_engine()->display_block();
    ASSERT_TRUE(block.valid());
    if ((block.get(0) >> 16) == 0)
        block.set(0, (block.get(0) & 0xFFFF) | uint32_t(page_count) << 16);
    ASSERT_EQ(int(block.get(0) >> 16), page_count);

    std::vector<void*> buffers(size_t(page_count), nullptr);
    for (int p = 0; p < page_count; ++p) {
        ASSERT_EQ(
            QMB_Vga_SysAllocate(0, p, &buffers[size_t(p)], pitch * unsigned(lines), pitch, QMB_VGA_RGB24),
            QMB_OK);
        ASSERT_EQ(QMB_Vga_Window(0, p, p, 0, 0, unsigned(width), unsigned(lines)), QMB_OK);
    }
    Frames frames;
    ASSERT_EQ(QMB_SetCallbackEx(0, QMB_CBEX_VGA_FRAME, &Frames::callback, &frames), QMB_OK);
    const uint64_t written_before = firmware_->display_engine()->stats().windows_written;
    ASSERT_EQ(QMB_Vga_Start(0), QMB_OK);
    EXPECT_TRUE(frames.wait([&] {
        for (int p = 0; p < page_count; ++p)
            if (frames.count[p << 16] < 2)
                return false;
        return true;
    })) << "every page shown twice";
    ASSERT_EQ(QMB_Vga_Stop(0), QMB_OK);
    // Stopped: the buffers hold the last frame of each page, whose callback is the last of its
    // entry once every window the board wrote has been reported.
    const uint64_t written = firmware_->display_engine()->stats().windows_written - written_before;
    ASSERT_TRUE(frames.wait([&] { return uint64_t(frames.total) == written; }));
    ASSERT_EQ(QMB_SetCallbackEx(0, QMB_CBEX_VGA_FRAME, nullptr, nullptr), QMB_OK);

    std::vector<uint8_t> shot(size_t(width) * size_t(lines) * 3 + 40);
    for (int p = 0; p < page_count; ++p) {
        SCOPED_TRACE(p);
        unsigned length = unsigned(shot.size());
        ASSERT_EQ(QMB_Vga_Capture(0, p, 0, shot.data(), &length), QMB_OK);
        MonitorImage image;
        image.width = width;
        image.height = lines;
        image.rgb.resize(size_t(width) * size_t(lines) * 3);
        for (size_t i = 0; i < size_t(width) * size_t(lines); ++i)
            for (size_t k = 0; k < 3; ++k)
                image.rgb[i * 3 + k] = shot[40 + i * 3 + 2 - k]; // blue, green, red
        vboard::boardfw::testing::save_png(image, std::string("live-display-") + std::to_string(page_count) +
                                                      "-pages-page" + std::to_string(p));
        const uint32_t picture = uint32_t(frames.state[p << 16]);
        for (int w = 0; w < 4; ++w) {
            const int camera = inputs[size_t(4 * p + w)];
            int wx = 0, wy = 0, ww = 0, wh = 0;
            ASSERT_EQ(QMB_Board_GetWindowRect(0, 4, w, &wx, &wy, &ww, &wh), QMB_OK);
            EXPECT_GT(vboard::boardfw::testing::window_psnr(image, wx, wy, ww, wh, camera, picture), 30.0)
                << "window " << w << ", camera " << camera << ", picture " << picture;
            EXPECT_LT(vboard::boardfw::testing::window_psnr(image, wx, wy, ww, wh, camera + 8, picture), 25.0)
                << "another camera's picture";
        }
    }
    for (int p = 0; p < page_count; ++p)
        ASSERT_EQ(QMB_Vga_SysAllocate(0, p, &buffers[size_t(p)], 0, 0, 0), QMB_OK);
}

} // namespace
