// The PC display on the PC's own display devices: a board brought up by the SDK on a PC with four
// display devices (the DirectDraw stand-in, their screens in the machine's RAM) shows a
// four-window page, one window on each device's primary surface or overlay; the board's display
// engine writes each window by the physical address the surface's description found, and the
// snapshot takes it back through DirectDraw. Witnesses: the engine's source picture (whatever it
// is: the test hands the engine a four-camera frame and compares by PSNR, so the path, not the
// source, is what is checked) and the stand-in's record of every overlay placement. The snapshots
// are left as PNGs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/image/png_writer.h"
#include "base/testing/psnr.h"
#include "driver/host/driver_host.h"
#include "platform/ddraw/ddraw.h"
#include "platform/kernel/kernel.h"
#include "platform/win32/windows.h"
#include "sdk/board/shared_layout.h"
#include "sdk/bringup/bring_up.h"
#include "sdk/bringup/display_devices.h"
#include "sdk/core/board_lifecycle.h"
#include "sdk/display/window_layout.h"
#include "sdk/dspman/dspman.h"
#include "tests/testing/firmware_resources.h"
#include "tests/testing/in_process_boards.h"
#include "vboard/boardfw/board_firmware.h"
#include "vboard/dsp/dsp_registers.h"
#include "vboard/encoder/camera_picture_source.h"
#include "vboard/firmware/dsp_firmware.h"
#include "vboard/machine.h"

namespace qmb {
namespace {

using bringup::DisplayDevices;
using ddraw::DisplayFormat;

constexpr int kFrameWidth = 720, kFrameLines = 576;

// The composed frame the display engine shows: four cameras, one a quarter of the frame.
vboard::Picture four_cameras()
{
    vboard::Picture f;
    f.width = kFrameWidth;
    f.height = kFrameLines;
    f.y.assign(size_t(kFrameWidth) * kFrameLines, 0);
    f.u.assign(size_t(kFrameWidth / 2) * (kFrameLines / 2), 128);
    f.v = f.u;
    constexpr int w = kFrameWidth / 2, h = kFrameLines / 2;
    for (int c = 0; c < 4; ++c) {
        const vboard::Picture p = vboard::CameraPictureSource(c, w, h).picture(7);
        const int x0 = (c % 2) * w, y0 = (c / 2) * h;
        for (int y = 0; y < h; ++y)
            std::copy_n(p.y.begin() + long(y) * w, w, f.y.begin() + long(y0 + y) * kFrameWidth + x0);
        for (int y = 0; y < h / 2; ++y) {
            std::copy_n(p.u.begin() + long(y) * (w / 2), w / 2,
                        f.u.begin() + long(y0 / 2 + y) * (kFrameWidth / 2) + x0 / 2);
            std::copy_n(p.v.begin() + long(y) * (w / 2), w / 2,
                        f.v.begin() + long(y0 / 2 + y) * (kFrameWidth / 2) + x0 / 2);
        }
    }
    return f;
}

uint8_t clamp8(int v)
{
    return uint8_t(std::clamp(v, 0, 255));
}

// A region of the frame as blue, green, red through ITU-R BT.601 studio range (grey: luma only).
std::vector<uint8_t> expected_bgr(const vboard::Picture& f, int x0, int y0, int w, int h, bool grey)
{
    std::vector<uint8_t> out;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            const int Y = f.y[size_t(y) * size_t(f.width) + size_t(x)];
            const size_t c = size_t(y / 2) * size_t(f.width / 2) + size_t(x / 2);
            const int U = grey ? 128 : f.u[c], V = grey ? 128 : f.v[c];
            const int k = 298 * (Y - 16);
            out.push_back(clamp8((k + 516 * (U - 128) + 128) >> 8));
            out.push_back(clamp8((k - 100 * (U - 128) - 208 * (V - 128) + 128) >> 8));
            out.push_back(clamp8((k + 409 * (V - 128) + 128) >> 8));
        }
    return out;
}

void write_snapshot(const std::string& name, const std::vector<uint8_t>& shot, int w, int h)
{
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
        for (size_t k = 0; k < 3; ++k)
            rgb[i * 3 + k] = shot[display::kBitmapHeaderSize + i * 3 + 2 - k];
    std::filesystem::create_directories(QMB_TEST_OUTPUT_DIR);
    EXPECT_TRUE(image::write_png(std::string(QMB_TEST_OUTPUT_DIR) + "/" + name + ".png",
                                 {rgb, w, h, size_t(w) * 3, image::PixelLayout::Rgb24}));
}

struct Frames
{
    std::atomic<int> count{0};
    static int callback(void* user, int, int, void*, int)
    {
        ++static_cast<Frames*>(user)->count;
        return 0;
    }
    // Each window of the page reports a frame; a pass over the page after a change shows it.
    void wait_for(int more)
    {
        const int target = count.load() + more;
        const DWORD deadline = timeGetTime() + 20000;
        while (count.load() < target && timeGetTime() < deadline)
            Sleep(5);
        ASSERT_GE(count.load(), target) << "the display engine reported no frames";
    }
};

class DisplaySurfaces : public ::testing::Test, protected test_support::InProcessBoards
{
protected:
    // The board on a PC whose display devices are `screens` (1024 x 768, with overlay hardware).
    void bring_up(const std::vector<DisplayFormat>& screens)
    {
        win32::debug_output::clear();
        make_machine("board TOKAQ7\n");
        ddraw::DisplayConfig config;
        config.devices.clear();
        for (DisplayFormat f : screens)
            config.devices.push_back({1024, 768, f, true});
        ASSERT_TRUE(ddraw::install_display_config(config));
        install_firmware();
        // DirectDraw maps the surfaces it makes (screens, overlays, copies) into the client, all
        // of them below 4 GB: the client here owns every page there, so each translation finds its
        // surface mapped.
        client_.map_user(0x10000, 0xFFFF0000u - 0x10000);
        ASSERT_NO_FATAL_FAILURE(start_host());
        ASSERT_NO_FATAL_FAILURE(attach());
        make_lifecycle();
        ASSERT_EQ(lifecycle_->init(location_word(0), 0), 0) << win32::debug_output::joined();
        ASSERT_EQ(table_.slot(0).info.display.count, int(screens.size()));
        boardfw_[0]->display_engine()->set_source([this](uint32_t, uint32_t) { return frame_; });
        slot_ = &bring_up_->state(0);
        ASSERT_NE(slot_->pc_display, nullptr);
        ASSERT_EQ(slot_->callbacks.set_ex(QMB_CBEX_VGA_FRAME, &Frames::callback, &frames_), 0);
        standard_ = table_.slot(0).board_parms[QMB_BOARD_PARM_VIDEO_STANDARD] == 0 ? 0 : 1;
    }
    void TearDown() override { shut_down(); }
    void shut_down()
    {
        InProcessBoards::shut_down({0});
        EXPECT_EQ(ddraw::live_objects().directdraws, 0u) << "every DirectDraw object went with the board";
        EXPECT_EQ(ddraw::live_objects().surface_bytes, 0u);
    }
    // One page of `windows` windows, as the page sequence builder lays it out: the page count in
    // the table, the page's window count in the device's display state.
    void one_page(uint32_t windows)
    {
        uint8_t* table = board::translate_dsp_address(
            slot_->sdram, slot_->memory.shared.load(board::layout::shared::kDisplayBlock),
            display::kFrameTableBytes, log_);
        ASSERT_NE(table, nullptr);
        const board::WordBlock block(table, display::kFrameTableBytes);
        block.store(0, 1u << 16);
        slot_->display.display_page_windows.fill(0);
        slot_->display.display_page_windows[0] = windows;
    }
    // Shows the page for a few frames and takes window `w`'s snapshot.
    std::vector<uint8_t> show_and_capture(int w, int width, int height)
    {
        display::DeviceDisplay& vga = *slot_->pc_display;
        EXPECT_EQ(vga.start(), 0);
        frames_.wait_for(8);
        EXPECT_EQ(vga.stop(), 0);
        std::vector<uint8_t> shot(display::capture_size(uint32_t(width), uint32_t(height)));
        unsigned length = unsigned(shot.size());
        EXPECT_EQ(vga.capture(0, w, shot.data(), &length), 0) << win32::debug_output::joined();
        EXPECT_EQ(length, shot.size());
        return shot;
    }
    // The frame region window `w` of a `layout`-window page shows, `width` x `height` of it.
    display::WindowRect source_of(int layout, int w) const
    {
        display::WindowRect r;
        EXPECT_EQ(display::window_rect(layout, w, standard_, &r), 0);
        r.x &= ~15;
        return r;
    }

    bringup::SlotState* slot_ = nullptr;
    Frames frames_;
    int standard_ = 0;
    vboard::Picture frame_ = four_cameras();
};

// Four windows of one page, each on another display device's primary surface, the screens in the
// seven formats between them (two bring-ups): the board writes each where the surface's
// description said, and the snapshot through DirectDraw gives the frame's region back.
TEST_F(DisplaySurfaces, APageOnPrimarySurfacesInEveryFormat)
{
    const std::vector<std::vector<DisplayFormat>> pcs = {
        {DisplayFormat::rgb555, DisplayFormat::rgb565, DisplayFormat::rgb24, DisplayFormat::rgb32},
        {DisplayFormat::yv12, DisplayFormat::uyvy, DisplayFormat::y800},
    };
    for (const auto& screens : pcs) {
        bring_up(screens);
        if (HasFatalFailure())
            return;
        const uint32_t n = 4;
        one_page(n);
        const bool rgb = screens.size() == 4;
        // Odd lines and columns on the RGB screens; an odd line on the YV12 screen, whose chroma
        // rows serve line pairs, and whole pixel pairs on the UYVY screen. A PC with three
        // devices puts the fourth window on the first device, apart from the first window.
        const int surfaces[4] = {0, 1, 2, rgb ? 3 : 0};
        const uint16_t left[4] = {uint16_t(rgb ? 11 : 10), uint16_t(rgb ? 403 : 402), 37,
                                  uint16_t(rgb ? 501 : 600)};
        const uint16_t top[4] = {7, uint16_t(rgb ? 21 : 20), 301, uint16_t(rgb ? 311 : 400)};
        std::array<uint16_t, 4> width{}, height{};
        for (int w = 0; w < 4; ++w) {
            const display::WindowRect r = source_of(int(n), w);
            width[size_t(w)] = uint16_t(r.width & ~15);
            height[size_t(w)] = uint16_t(r.height);
        }
        if (!rgb) {
            const int missing[4] = {0, 1, 2, 3};
            EXPECT_EQ(slot_->pc_display->windows(0, missing, left, top, width.data(), height.data()),
                      QMB_ERR_NULL_POINTER)
                << "no fourth display device";
        }
        ASSERT_EQ(slot_->pc_display->windows(0, surfaces, left, top, width.data(), height.data()), 0);
        for (size_t d = 0; d < screens.size(); ++d) {
            SCOPED_TRACE(std::string(ddraw::display_format_name(screens[d])));
            const display::WindowRect r = source_of(int(n), int(d));
            const std::vector<uint8_t> shot = show_and_capture(int(d), width[d], height[d]);
            const std::vector<uint8_t> expected =
                expected_bgr(frame_, r.x, r.y, width[d], height[d], screens[d] == DisplayFormat::y800);
            const std::vector<uint8_t> got(shot.begin() + display::kBitmapHeaderSize, shot.end());
            EXPECT_GT(test::psnr(got, expected), 30.0);
            write_snapshot("pc_display_primary_" + std::string(ddraw::display_format_name(screens[d])), shot,
                           width[d], height[d]);
        }
        shut_down();
    }
}

// An overlay takes the display device's windows from its primary surface: the board writes the
// overlay's UYVY and the snapshot reads it back. Its placement on the screen is clipped at the
// edges with the source cut by the same proportion, the colour key reaches DirectDraw in the
// screen's own pixel format, and a lost overlay is restored before it is placed.
TEST_F(DisplaySurfaces, OverlaysAreShownClippedKeyedAndRestored)
{
    const std::vector<DisplayFormat> screens = {DisplayFormat::rgb565, DisplayFormat::rgb555,
                                                DisplayFormat::rgb24, DisplayFormat::rgb32};
    bring_up(screens);
    ASSERT_FALSE(HasFatalFailure());
    DisplayDevices& devices = DisplayDevices::instance();
    const int lines = standard_ == 0 ? 480 : 576;

    // The whole frame on display 2's overlay.
    ASSERT_EQ(devices.create_overlay(2, kFrameWidth, uint32_t(lines), log_), 0);
    one_page(1);
    ASSERT_EQ(slot_->pc_display->window(0, 2, 0, 0, kFrameWidth, uint32_t(lines)), 0);
    const std::vector<uint8_t> shot = show_and_capture(0, kFrameWidth, lines);
    const std::vector<uint8_t> got(shot.begin() + display::kBitmapHeaderSize, shot.end());
    EXPECT_GT(test::psnr(got, expected_bgr(frame_, 0, 0, kFrameWidth, lines, false)), 30.0);
    write_snapshot("pc_display_overlay", shot, kFrameWidth, lines);
    EXPECT_EQ(slot_->pc_display->window(0, 2, 0, 0, 1000, uint32_t(lines)), QMB_ERR_VALUE)
        << "the 720-pixel overlay, not the 1024-pixel screen, is the window's surface";

    // The key 0x102030 in each screen's format (5-6-5, 5-5-5, then 24 and 32 bits as they are).
    const uint32_t keys[] = {2u << 11 | 8u << 5 | 6u, 2u << 10 | 4u << 5 | 6u, 0x102030, 0x102030};
    for (int d = 0; d < 4; ++d) {
        SCOPED_TRACE(d);
        ASSERT_EQ(devices.create_overlay(d, 400, 300, log_), 0);
        ASSERT_EQ(devices.update_overlay(d, 10, 20, 400, 300, 0x102030, log_), 0);
        const ddraw::OverlayUpdate u = ddraw::overlay_updates(size_t(d)).back();
        EXPECT_TRUE(u.shown);
        EXPECT_TRUE(u.destination_key);
        EXPECT_EQ(u.key, keys[d]);
    }
    ASSERT_EQ(devices.update_overlay(0, 10, 20, 400, 300, 0xFFFFFFFFu, log_), 0);
    EXPECT_FALSE(ddraw::overlay_updates(0).back().destination_key) << "no key asked";

    // Clipping on a 1024 x 768 screen, overlay 400 x 300 shown at 400 x 300 or stretched.
    struct Clip
    {
        int x, y;
        unsigned w, h;
        RECT source, screen;
    } clips[] = {
        {-100, 0, 400, 300, {100, 0, 400, 300}, {0, 0, 300, 300}},
        {824, 600, 400, 300, {0, 0, 200, 168}, {824, 600, 1024, 768}},
        {-200, -150, 800, 600, {100, 75, 400, 300}, {0, 0, 600, 450}},
    };
    for (const Clip& c : clips) {
        SCOPED_TRACE(c.x);
        ASSERT_EQ(devices.update_overlay(1, c.x, c.y, c.w, c.h, 0xFFFFFFFFu, log_), 0);
        const ddraw::OverlayUpdate u = ddraw::overlay_updates(1).back();
        EXPECT_EQ((std::array{u.source.left, u.source.top, u.source.right, u.source.bottom}),
                  (std::array{c.source.left, c.source.top, c.source.right, c.source.bottom}));
        EXPECT_EQ(
            (std::array{u.destination.left, u.destination.top, u.destination.right, u.destination.bottom}),
            (std::array{c.screen.left, c.screen.top, c.screen.right, c.screen.bottom}));
    }
    // Nothing left on the screen, or larger than it: refused, and the overlay stays.
    const size_t recorded = ddraw::overlay_updates(1).size();
    EXPECT_EQ(devices.update_overlay(1, -400, 0, 400, 300, 0xFFFFFFFFu, log_), QMB_ERR_VALUE);
    EXPECT_EQ(devices.update_overlay(1, 1024, 0, 400, 300, 0xFFFFFFFFu, log_), QMB_ERR_VALUE);
    EXPECT_EQ(devices.update_overlay(1, 0, 0, 1025, 300, 0xFFFFFFFFu, log_), QMB_ERR_VALUE);
    EXPECT_EQ(devices.update_overlay(1, -401, 0, 400, 300, 0xFFFFFFFFu, log_), QMB_ERR_VALUE);
    EXPECT_EQ(ddraw::overlay_updates(1).size(), recorded);

    // A mode change loses the overlay: it is restored and placed; when it cannot be restored the
    // call fails, and the next one restores it.
    machine_->set_fault("ddraw.overlay_lost", "on");
    ASSERT_EQ(devices.update_overlay(1, 0, 0, 400, 300, 0xFFFFFFFFu, log_), 0);
    EXPECT_TRUE(win32::debug_output::contains("overlay[1] lost"));
    EXPECT_EQ(ddraw::overlay_updates(1).size(), recorded + 1);
    machine_->set_fault("ddraw.overlay_lost", "on");
    machine_->set_fault("ddraw.restore", "on");
    EXPECT_EQ(devices.update_overlay(1, 0, 0, 400, 300, 0xFFFFFFFFu, log_), -1);
    EXPECT_TRUE(win32::debug_output::contains("restore overlay[1] error["));
    machine_->set_fault("ddraw.restore", "");
    EXPECT_EQ(devices.update_overlay(1, 0, 0, 400, 300, 0xFFFFFFFFu, log_), 0);

    // Hidden with a zero size; released with a zero size, after which windows use the screen.
    EXPECT_EQ(devices.update_overlay(1, 0, 0, 0, 0, 0xFFFFFFFFu, log_), 0);
    EXPECT_FALSE(ddraw::overlay_updates(1).back().shown);
    EXPECT_EQ(devices.create_overlay(2, 0, 0, log_), 0);
    EXPECT_EQ(devices.update_overlay(2, 0, 0, 400, 300, 0xFFFFFFFFu, log_), QMB_ERR_NULL_POINTER);
    EXPECT_EQ(slot_->pc_display->window(0, 2, 0, 0, 1000, uint32_t(lines)), 0);
}

// A page's windows are all checked before any is written: a refused call leaves the table as it
// was. An accepted one gives each window its layout rectangle of the frame and its place on the
// screen as the board needs them.
TEST_F(DisplaySurfaces, WindowsAreCheckedBeforeAnyIsWritten)
{
    bring_up({DisplayFormat::rgb32});
    ASSERT_FALSE(HasFatalFailure());
    display::DeviceDisplay& vga = *slot_->pc_display;
    one_page(4);
    uint8_t* table = board::translate_dsp_address(
        slot_->sdram, slot_->memory.shared.load(board::layout::shared::kDisplayBlock),
        display::kFrameTableBytes, log_);
    ASSERT_NE(table, nullptr);
    const std::vector<uint8_t> before(table, table + display::kFrameTableBytes);
    const board::WordBlock block(table, display::kFrameTableBytes);
    const int lines = standard_ == 0 ? 240 : 288;

    struct Case
    {
        const char* what;
        int index;          // the window changed
        int surface;        // its surface, or -2: unchanged
        int left, top;      // -1: unchanged
        int width, height;  // -1: unchanged
        uint32_t count = 4; // the page's window count in its sequence
        int page = 0;
        int expected;
    } cases[] = {
        {"surface 5", 2, 5, -1, -1, -1, -1, 4, 0, QMB_ERR_CHANNEL},
        {"surface 4 without a system buffer", 2, 4, -1, -1, -1, -1, 4, 0, QMB_ERR_NULL_POINTER},
        {"a second display the PC lacks", 2, 1, -1, -1, -1, -1, 4, 0, QMB_ERR_NULL_POINTER},
        {"past the right edge", 3, -2, 1024 - 351, -1, -1, -1, 4, 0, QMB_ERR_VALUE},
        {"no width", 1, -2, -1, -1, 0, -1, 4, 0, QMB_ERR_VALUE},
        {"577 lines", 0, -2, -1, 0, -1, 577, 4, 0, QMB_ERR_VALUE},
        {"past the bottom", 3, -2, -1, 768 - lines + 1, -1, -1, 4, 0, QMB_ERR_VALUE},
        {"a count no layout has", 0, -2, -1, -1, -1, -1, 5, 0, QMB_ERR_WINDOW_COUNT},
        {"a page not in the sequence", 0, -2, -1, -1, -1, -1, 4, 1, QMB_ERR_WINDOW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int surfaces[4] = {0, 0, 0, 0};
        uint16_t left[4] = {0, 360, 0, 360}, top[4] = {0, 0, uint16_t(lines), uint16_t(lines)};
        uint16_t width[4] = {352, 352, 352, 352};
        uint16_t height[4] = {uint16_t(lines), uint16_t(lines), uint16_t(lines), uint16_t(lines)};
        const size_t i = size_t(c.index);
        if (c.surface != -2)
            surfaces[i] = c.surface;
        if (c.left >= 0)
            left[i] = uint16_t(c.left);
        if (c.top >= 0)
            top[i] = uint16_t(c.top);
        if (c.width >= 0)
            width[i] = uint16_t(c.width);
        if (c.height >= 0)
            height[i] = uint16_t(c.height);
        slot_->display.display_page_windows[0] = c.count;
        EXPECT_EQ(vga.windows(c.page, surfaces, left, top, width, height), c.expected);
        slot_->display.display_page_windows[0] = 4;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), table)) << "the table changed";
    }
    // 64-bit sums: a left edge near 4 G does not wrap into the screen.
    EXPECT_EQ(vga.window(0, 0, 0xFFFFFFF0u, 0, 0x20, 10), QMB_ERR_VALUE);
    // Index 4 names a system buffer when there is one.
    void* buffer = nullptr;
    // A pitch of its own, so the record shows which surface a window took.
    constexpr uint32_t kBufferPitch = 1024 * 4 + 128;
    ASSERT_EQ(vga.sys_allocate(4, &buffer, kBufferPitch * 600, kBufferPitch, display::kRgb32), 0);
    const int surfaces[4] = {0, 0, 4, 0};
    const uint16_t left[4] = {0, 360, 0, 360}, top[4] = {0, 0, uint16_t(lines), uint16_t(lines)};
    const uint16_t width[4] = {352, 352, 352, 352};
    const uint16_t height[4] = {uint16_t(lines), uint16_t(lines), uint16_t(lines), uint16_t(lines)};
    ASSERT_EQ(vga.windows(0, surfaces, left, top, width, height), 0);
    display::SurfaceRecord primary;
    DisplayDevices::instance().with_devices([&](auto& devices, int) {
        primary = devices[0].primary_record;
        return 0;
    });
    for (uint32_t w = 0; w < 4; ++w) {
        SCOPED_TRACE(w);
        const display::WindowRect r = source_of(4, int(w));
        const uint32_t at = 9 + w * 13; // window w of page 0, in words of the table
        EXPECT_EQ(block.load(at + 0), uint32_t(r.y) * 768 + uint32_t(r.x));
        EXPECT_EQ(block.load(at + 1), uint32_t(r.height) << 16 | uint32_t(r.width & ~15));
        if (w != 2) {
            EXPECT_EQ(block.load(at + 2),
                      primary.address + uint32_t(left[w]) * 4 + uint32_t(top[w]) * primary.pitch);
        }
        EXPECT_EQ(block.load(at + 5), uint32_t(height[w]) << 16 | width[w]);
        EXPECT_EQ(block.load(at + 6), w == 2 ? kBufferPitch : primary.pitch);
        EXPECT_EQ(block.load(at + 7), display::kRgb32);
    }
    EXPECT_EQ(block.load(1) & 0xFFFF, 4u);
    ASSERT_EQ(vga.sys_allocate(4, &buffer, 0, 0, 0), 0);
}

} // namespace
} // namespace qmb
