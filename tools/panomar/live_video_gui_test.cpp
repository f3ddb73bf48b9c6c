// Panomar's live video through the process's QMBAPI, under Xvfb: the start's scan and the main
// frame over the real SDK, a board's Test page shown as a user shows it, and the virtual board of
// the process's machine (libqmbos.so) composing its cameras onto the PC display's overlay, which the
// platform's presenter lays over the X screen. The witnesses are the cameras' own pictures: each
// window of the layout on the screen against its camera's picture of the frame the board reported
// last.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <wx/notebook.h>
#include <wx/splitter.h>

#include "platform/ddraw/ddraw.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/paths.h"
#include "qmb/QMBAPI.h"
#include "tools/panomar/live_video.h"
#include "tools/panomar/main_frame.h"
#include "tools/panomar/scan_dialog.h"
#include "tools/panomar/testing/gui_harness.h"
#include "vboard/boardfw/board_firmware.h"
#include "vboard/boardfw/display_engine.h"
#include "vboard/encoder/camera_picture_source.h"
#include "vboard/machine.h"

namespace tools::console {
namespace {

using namespace gui_test;

// The frames the console's frame callback reported since the debug output was last cleared, and
// the frame counter (the cameras' picture number) of the last one.
struct ReportedFrames
{
    uint64_t count = 0;
    long last = -1;
};
ReportedFrames reported_frames()
{
    ReportedFrames frames;
    for (const std::string& text : win32::debug_output::texts()) {
        int page = 0, window = 0, counter = 0, ms = 0;
        if (std::sscanf(text.c_str(), "VGACallback page=%d winIdx=%d cntr=%d ms=%d", &page, &window, &counter,
                        &ms) == 4) {
            ++frames.count;
            frames.last = counter;
        }
    }
    return frames;
}

class LiveVideoOverTheSdk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        win32::make_directories(win32::windows_directory());
        for (const char* name : {"QMBHW.ini", "QMBAPI.ini"})
            std::remove((win32::windows_directory() + "/" + name).c_str());
        const std::string data = std::string(std::getenv("QMB_TEST_DATA")) + "/tools/data/";
        std::ifstream def(data + "QMBDEF.ini", std::ios::binary);
        std::ofstream(win32::windows_directory() + "/QMBDEF.ini", std::ios::binary) << def.rdbuf();
        names_ = PciIdDatabase::from_file(data + "QMBPCI.txt");
        sdk_ = qmbapi_console_sdk();
    }
    void TearDown() override
    {
        if (frame_)
            frame_->Destroy(); // leaves the board page: the board is released
        frame_ = nullptr;
        pump();
    }

    void select(const std::string& label)
    {
        wxTreeItemId item = find_item(frame_->tree(), label);
        ASSERT_TRUE(item.IsOk()) << label;
        frame_->tree()->SelectItem(item);
        pump();
    }

    PciIdDatabase names_;
    std::unique_ptr<ConsoleSdk> sdk_;
    RecordedMessages messages_;
    MainFrame* frame_ = nullptr;
};

TEST_F(LiveVideoOverTheSdk, TestPageShowsTheBoardsCameras)
{
    ASSERT_EQ(run_start_scan(*sdk_, messages_, names_), ScanOutcome::written);
    frame_ = new MainFrame(*sdk_, messages_);
    frame_->Show();
    pump();
    // The first board of the machine is the TOKAQ7 with 16 inputs, all on page 0 of the display.
    auto firmware = vboard::boardfw::board_firmware_of(vboard::Machine::instance(), 0);
    ASSERT_NE(firmware, nullptr);
    ASSERT_NE(firmware->display_engine(), nullptr);
    win32::debug_output::clear();
    const uint64_t written_before = firmware->display_engine()->stats().windows_written;
    select("TOKAQ7");
    auto* book = dynamic_cast<wxNotebook*>(frame_->splitter()->GetWindow2());
    ASSERT_NE(book, nullptr) << (messages_.boxes.empty() ? "" : messages_.boxes[0].text);
    book->SetSelection(1);
    pump();
    ASSERT_TRUE(dispatch_until([] { return reported_frames().count >= 5; }, std::chrono::seconds(60)))
        << "the board shows frames";

    // Stopped, the overlay keeps the last frame: once the board's display engine is off, every
    // window it wrote has been reported when the callback count catches up with the board's. A
    // late size event places the video again and starts the engine, as the page should; the engine
    // is stopped again until it stays off.
    const auto& engine = *firmware->display_engine();
    bool stopped = false;
    for (int attempt = 0; attempt < 5 && !stopped; ++attempt) {
        ASSERT_EQ(sdk_->vga_stop(), QMB_OK);
        ASSERT_TRUE(dispatch_until(
            [&] {
                return !engine.running() &&
                       reported_frames().count == engine.stats().windows_written - written_before;
            },
            std::chrono::seconds(30)));
        dispatch_for(std::chrono::seconds(1));
        stopped = !engine.running();
    }
    ASSERT_TRUE(stopped);
    ASSERT_EQ(book->GetSelection(), 1) << "the Test page stays in front";
    const long picture_number = reported_frames().last;
    ASSERT_GE(picture_number, 0);
    EXPECT_TRUE(messages_.boxes.empty()) << messages_.boxes[0].text;

    // Where the video area shows its key, the overlay is shown scaled into the rectangle the page
    // placed it at; the frame's windows map into it.
    const std::vector<ddraw::OverlayUpdate> updates = ddraw::overlay_updates(0);
    ASSERT_FALSE(updates.empty());
    const RECT& to = updates.back().destination;
    const wxRect shown(wxPoint(to.left, to.top), wxPoint(to.right - 1, to.bottom - 1));
    const wxRect area = frame_->video_area()->GetScreenRect();
    const wxRect visible = area.Intersect(shown);
    int frame_width = 0, frame_lines = 0, ignored = 0;
    ASSERT_EQ(QMB_Board_GetWindowRect(0, 1, 0, &ignored, &ignored, &frame_width, &frame_lines), QMB_OK);
    // The overlay is the whole frame; a window's place on the screen.
    auto on_screen = [&](int x, int y, int width, int height) {
        return wxRect(shown.x + x * shown.width / frame_width, shown.y + y * shown.height / frame_lines,
                      width * shown.width / frame_width, height * shown.height / frame_lines);
    };

    // The frame the board composed: each camera's picture of that frame in its window of the
    // 16-window layout. Read back through the overlay's scaling, window by window where a window
    // lies inside the video area.
    struct Window
    {
        int camera;
        wxRect region; // the part of the window on the screen that is checked
    };
    std::vector<Window> windows;
    vboard::Picture composed(frame_width, frame_lines), swapped(frame_width, frame_lines);
    for (int w = 0; w < 16; ++w) {
        int x = 0, y = 0, width = 0, height = 0;
        ASSERT_EQ(QMB_Board_GetWindowRect(0, 16, w, &x, &y, &width, &height), QMB_OK);
        // The same window with the next camera's picture: what a board that mixed up its inputs shows.
        for (auto [frame, camera] : {std::pair{&composed, w}, std::pair{&swapped, (w + 1) % 16}}) {
            const vboard::Picture picture =
                vboard::CameraPictureSource(camera, width, height).picture(uint32_t(picture_number));
            for (int row = 0; row < height; ++row)
                std::copy_n(&picture.y[size_t(row) * size_t(width)], width,
                            &frame->y[size_t(y + row) * size_t(frame_width) + size_t(x)]);
        }
        const wxRect rect = on_screen(x, y, width, height);
        const wxRect region = rect.Intersect(visible).Deflate(3);
        if (region.width >= rect.width / 2 && region.height >= rect.height / 2)
            windows.push_back({w, region});
    }
    // The video is the video area, so every camera's window of the layout shows whole.
    EXPECT_EQ(shown, area) << "the video at " << shown.x << "," << shown.y << " " << shown.width << "x"
                           << shown.height << ", the video area at " << area.x << "," << area.y << " "
                           << area.width << "x" << area.height;
    EXPECT_EQ(windows.size(), 16u) << "windows inside the video area";
    ASSERT_GE(windows.size(), 8u);
    // The whole frame goes into the overlay's window (720 x 480), nearest line.
    auto into_overlay = [&](const vboard::Picture& frame) {
        vboard::Picture overlay(overlay_width, overlay_height);
        for (unsigned row = 0; row < overlay_height; ++row) {
            const unsigned from = row * unsigned(frame_lines) / overlay_height;
            for (unsigned column = 0; column < overlay_width; ++column)
                overlay.y[size_t(row) * overlay_width + column] =
                    frame.y[size_t(from) * size_t(frame_width) +
                            column * unsigned(frame_width) / overlay_width];
        }
        return overlay;
    };
    const vboard::Picture expected = into_overlay(composed), mixed_up = into_overlay(swapped);

    // The platform's presenter lays the overlay over the key on its own clock: the screen is read
    // until the windows show their cameras, 20 s at most.
    Screen screen;
    auto cameras_shown = [&] {
        screen = screenshot("board_test_page_sdk");
        for (const Window& w : windows)
            if (luma_psnr(screen, w.region, shown, expected) <= 30.0)
                return false;
        return true;
    };
    EXPECT_TRUE(dispatch_until(cameras_shown, std::chrono::seconds(20)));
    for (const Window& w : windows) {
        EXPECT_GT(luma_psnr(screen, w.region, shown, expected), 30.0)
            << "camera " << w.camera << ", picture " << picture_number;
        EXPECT_LT(luma_psnr(screen, w.region, shown, mixed_up), 25.0) << "camera " << w.camera;
    }

    // The video covers the video area from the picture's first rows: none hides behind the tabs,
    // and no key colour shows around the picture.
    EXPECT_GE(shown.y, visible.y) << "the top rows are above the Test page";
    const wxRect first_rows = wxRect(on_screen(0, 0, frame_width, 1).GetLeftTop(), wxSize(visible.width, 4))
                                  .Intersect(visible)
                                  .Deflate(3, 0);
    EXPECT_GT(first_rows.width, 100);
    if (!first_rows.IsEmpty()) {
        EXPECT_GT(luma_psnr(screen, first_rows, shown, expected), 30.0) << "the picture's first rows";
    }
    const wxRect seen = area.Intersect(frame_->video_area()->GetParent()->GetScreenRect());
    int keyed = 0;
    for (int y = seen.GetTop(); y <= seen.GetBottom(); ++y)
        for (int x = seen.GetLeft(); x <= seen.GetRight(); ++x)
            keyed += std::equal(key_pixel.begin(), key_pixel.end(), screen.at(x, y));
    EXPECT_EQ(keyed, 0) << "key colour pixels in the video area " << seen.x << "," << seen.y << " "
                        << seen.width << "x" << seen.height << ", the video at " << shown.x << "," << shown.y
                        << " " << shown.width << "x" << shown.height;
}

} // namespace
} // namespace tools::console

int main(int argc, char** argv)
{
    return tools::console::gui_test::run_gui_tests(argc, argv);
}
