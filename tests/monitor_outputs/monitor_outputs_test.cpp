// The monitor outputs end to end: a TOKAQ7 and a TOKAR5 brought up by the SDK on the virtual
// machine, the display code talking to the boards through the mailbox, the DSP's table commands
// and I2C requests; the monitor pictures come from the boards' own composition, are saved as PNG
// in the test output and checked window by window against the cameras, the titles against the
// font metrics and the borders against their offsets; an encoder's four-page input sequence of
// sixteen cameras programs the chip's channel regions and rebuilds the monitor that lost a path.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "driver/host/driver_host.h"
#include "platform/kernel/kernel.h"
#include "platform/win32/windows.h"
#include "qmb/QMBAPI.h"
#include "sdk/bringup/bring_up.h"
#include "sdk/chips/monitor_outputs.h"
#include "sdk/chips/slot_display_board.h"
#include "sdk/core/board_lifecycle.h"
#include "sdk/display/window_layout.h"
#include "sdk/dspman/dspman.h"
#include "tests/support/firmware_resources.h"
#include "tests/support/in_process_boards.h"
#include "vboard/boardfw/board_firmware.h"
#include "vboard/boardfw/monitor_image_test_util.h"
#include "vboard/dsp/dsp_registers.h"
#include "vboard/encoder/camera_picture_source.h"
#include "vboard/firmware/dsp_firmware.h"
#include "vboard/images/firmware_image_layout.h"
#include "vboard/machine.h"

namespace qmb {
namespace {

namespace d = qmb::display;

class MonitorOutputs : public ::testing::Test, protected test_support::InProcessBoards
{
protected:
    MonitorOutputs() : InProcessBoards(1) {}
    void SetUp() override
    {
        make_machine("board TOKAQ7\nboard TOKAR5 revision=1\n");
        install_firmware();
        ASSERT_NO_FATAL_FAILURE(start_host());
        ASSERT_NO_FATAL_FAILURE(attach());
        // A GOP of at most one P picture between anchors leaves the first encoder room for 16
        // channels.
        const std::string config = "[config]\r\nMaxGopM=1\r\n";
        ASSERT_NO_FATAL_FAILURE(number_devices_in_ini(config));
        log_.set_flags(1);
        make_lifecycle();
    }
    void TearDown() override { shut_down({1, 2}); }

    // What the display exports work on for a device that is up.
    struct Display
    {
        Display(MonitorOutputs& t, int device)
            : shape(chips::board_shape(device, t.table_.slot(device), t.bring_up_->state(device))),
              io(device, t.table_.slot(device), t.bring_up_->state(device), t.log_),
              c{shape, io, t.bring_up_->state(device).display, t.log_}
        {
        }
        chips::BoardShape shape;
        chips::SlotDisplayBoard io;
        chips::DisplayContext c;
    };
};

using vboard::boardfw::testing::save_png;

double window_psnr(const vboard::boardfw::MonitorImage& image, d::WindowRect r, int camera, uint32_t picture,
                   int skip)
{
    return vboard::boardfw::testing::window_psnr(image, r.x, r.y, r.width, r.height, camera, picture, skip);
}

TEST_F(MonitorOutputs, FourCamerasFullScreenTitlesAndBordersOnBothBoards)
{
    for (int device : {1, 2}) {
        SCOPED_TRACE(device);
        ASSERT_EQ(lifecycle_->init(device, 0), 0) << win32::debug_output::joined();
        Display dsp(*this, device);
        const auto display = boardfw_[size_t(device - 1)]->monitors();
        ASSERT_TRUE(display);
        const bool q7 = dsp.shape.type == 0x100;
        const int four[4] = {0, 1, 2, 3};
        const int camera = q7 ? 9 : 2;
        ASSERT_EQ(chips::vout_set_sequence(dsp.c, 0, 4, four), 0);
        if (q7) {
            ASSERT_EQ(chips::vout_set_sequence_ex(dsp.c, 1, 1, &camera), 0);
        } else {
            EXPECT_EQ(chips::vout_set_sequence_ex(dsp.c, 1, 1, &camera), QMB_ERR_NOT_SUPPORTED);
            ASSERT_EQ(chips::vout_set_sequence(dsp.c, 1, 1, &camera), 0);
        }
        int height = 0;
        ASSERT_EQ(chips::string_height(5, &height), 0);
        std::vector<d::WindowRect> titles;
        for (int w = 0; w < 4; ++w) {
            const std::string title = "CAM " + std::to_string(w + 1);
            d::WindowRect r;
            ASSERT_EQ(d::window_rect(4, w, dsp.shape.standard, &r), 0);
            int width = 0;
            ASSERT_EQ(chips::string_width(title.c_str(), 5, &width), 0);
            titles.push_back({r.x + 16, r.y + 8, width, height});
            ASSERT_EQ(chips::vout_puts(dsp.c, 0, r.x + 16, r.y + 8, title.c_str(), 5, 1), 0);
        }
        ASSERT_EQ(chips::vout_put_border(dsp.c, 1, 0, 3, 2), 0);
        EXPECT_TRUE(display->errors().empty()) << display->errors().front();

        const auto m0 = display->monitor(0, 0, 11), m1 = display->monitor(1, 0, 11);
        const std::string name = q7 ? "TOKAQ7" : "TOKAR5";
        save_png(m0, name + "-monitor0-four-cameras");
        save_png(m1, name + "-monitor1-full-screen");
        for (int w = 0; w < 4; ++w) {
            d::WindowRect r;
            d::window_rect(4, w, dsp.shape.standard, &r);
            EXPECT_GT(window_psnr(m0, r, four[w], 11, 8 + height), 35) << "window " << w;
        }
        EXPECT_GT(window_psnr(m1, {0, 0, 720, m1.height}, camera, 11, 8), 20) << "under a border of 3";
        // Every title pixel lies in its rectangle, and each rectangle is drawn into.
        std::vector<int> drawn(titles.size(), 0);
        for (int y = 0; y < m0.height; ++y)
            for (int x = 0; x < 720; ++x) {
                if (display->osd_at(0, x, y) < 0)
                    continue;
                bool inside = false;
                for (size_t t = 0; t < titles.size(); ++t) {
                    const d::WindowRect& r = titles[t];
                    if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) {
                        inside = true;
                        ++drawn[t];
                    }
                }
                ASSERT_TRUE(inside) << x << "," << y;
            }
        for (int n : drawn)
            EXPECT_GT(n, 0);
        // The border: three lines in from the top and bottom; columns 0, 0 and 2 in from each side.
        for (int i : {0, 1, 2}) {
            EXPECT_EQ(display->osd_at(1, 300, i), 2);
            EXPECT_EQ(display->osd_at(1, 300, m1.height - 1 - i), 2);
        }
        EXPECT_EQ(display->osd_at(1, 0, 200), 2);
        EXPECT_EQ(display->osd_at(1, 1, 200), -1);
        EXPECT_EQ(display->osd_at(1, 2, 200), 2);
        EXPECT_EQ(display->osd_at(1, 717, 200), 2);
        // Colour bars on the second output, through the monitor encoder's register.
        ASSERT_EQ(chips::vout_set_parm(dsp.c, 1, QMB_VOUT_COLOR_BARS, 1), 0);
        EXPECT_TRUE(display->monitor(1, 0, 0).colour_bars);
        EXPECT_FALSE(display->monitor(0, 0, 0).colour_bars);
    }
}

TEST_F(MonitorOutputs, AnEncodersFourPageSequenceProgramsItsChannelsAndRebuildsTheMonitor)
{
    ASSERT_EQ(lifecycle_->init(1, 0), 0) << win32::debug_output::joined();
    Display dsp(*this, 1);
    const auto fw = boardfw_[0];
    const int two = 2;
    ASSERT_EQ(chips::vout_set_sequence_ex(dsp.c, 1, 1, &two), 0);
    const uint64_t tables_before = fw->monitors()->tables_taken();
    std::vector<int> inputs, pages;
    for (int i = 0; i < 16; ++i) {
        inputs.push_back(i);
        pages.push_back(i / 4);
    }
    ASSERT_GE(dsp.shape.encoder_channels[0], 16);
    const uint64_t commands_before = fw->local_bus()->chip(0).command_count();
    ASSERT_EQ(chips::build_page_sequence(dsp.c, 0, 16, inputs.data(), pages.data(), 1, d::TableKind::routed),
              0);
    // The chip's log: each channel's page, region and enable, as the layout of its page places it.
    std::vector<std::vector<uint16_t>> regions;
    for (const auto& command : fw->local_bus()->chip(0).commands_since(commands_before))
        if ((command.words[0] & ~0x780u) == 0xA847)
            regions.push_back(command.words);
    ASSERT_EQ(regions.size(), 16u);
    for (int ch = 0; ch < 16; ++ch) {
        d::WindowRect r;
        d::window_rect(4, ch % 4, dsp.shape.standard, &r);
        EXPECT_EQ(regions[size_t(ch)],
                  (std::vector<uint16_t>{uint16_t(ch << 7 | 0xA847), uint16_t(r.x / 16), uint16_t(r.y / 2),
                                         uint16_t(r.width / 16), uint16_t(r.height / 16)}));
        EXPECT_EQ(bring_up_->state(1).display.channel_records[0][size_t(ch)],
                  (d::ChannelRecord{ch, r.width / 16, r.height / 16, ch}));
    }
    EXPECT_EQ(bring_up_->state(1).memory.command.load(22) & 0xFF, 4u);
    // Four pages of the encoder, then the full-screen monitor again: it lost input 2's path.
    EXPECT_EQ(fw->monitors()->tables_taken(), tables_before + 5);
    EXPECT_EQ(fw->monitors()->pages(0), 4);
    ASSERT_TRUE(fw->monitors()->table(5, 0));
    EXPECT_EQ(fw->monitors()->table(5, 0)->window[0].input, 2);
    EXPECT_TRUE(fw->monitors()->errors().empty()) << fw->monitors()->errors().front();
    save_png(fw->monitors()->monitor(1, 0, 0), "TOKAQ7-monitor1-after-encoder-sequence");
}

} // namespace
} // namespace qmb
