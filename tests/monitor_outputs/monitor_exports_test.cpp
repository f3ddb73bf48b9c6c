// What a client sees through libqmbapi.so alone: on a TOKAQ7 and a TOKAR5 of the process's
// virtual machine, four cameras on monitor output 0 and one camera full screen on output 1, with
// titles and a border; the pictures are the boards' own composition, saved as PNG in the test
// output and checked window by window against the cameras, the titles against the metrics the
// library gives. On the TOKAQ7 an encoder's four-page sequence of sixteen cameras then programs
// the chip's channel regions and the record parameters, and the full-screen monitor whose path
// the encoder took is built again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qmb/QMBAPI.h"
#include "sdk/exports/exports_test_boards.h"
#include "vboard/boardfw/monitor_image_test_util.h"

namespace {

using qmb::test::Board;
using vboard::boardfw::testing::save_png;
using vboard::boardfw::testing::window_psnr;

struct Rect
{
    int x = 0, y = 0, width = 0, height = 0;
};

Rect window_of(int layout, int window)
{
    Rect r;
    EXPECT_EQ(QMB_Board_GetWindowRect(0, layout, window, &r.x, &r.y, &r.width, &r.height), QMB_OK);
    return r;
}

// Every OSD pixel of monitor k lies in one of `rects`, and each of them is drawn into.
void expect_text_inside(const vboard::boardfw::MonitorEngine& monitors, unsigned k, int height,
                        const std::vector<Rect>& rects)
{
    std::vector<int> drawn(rects.size(), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 720; ++x) {
            if (monitors.osd_at(k, x, y) < 0)
                continue;
            bool inside = false;
            for (size_t t = 0; t < rects.size(); ++t) {
                const Rect& r = rects[t];
                if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) {
                    inside = true;
                    ++drawn[t];
                }
            }
            ASSERT_TRUE(inside) << x << "," << y;
        }
    for (size_t t = 0; t < rects.size(); ++t)
        EXPECT_GT(drawn[t], 0) << "title " << t;
}

// The encoder's sixteen channels over four pages of four windows: the chip's log holds each
// channel's region as the layout places its window, and the record parameters say the same.
void expect_sixteen_channels(const Board& b, uint64_t commands_before)
{
    std::vector<std::vector<uint16_t>> regions;
    for (const auto& command : b.firmware->local_bus()->chip(0).commands_since(commands_before))
        if ((command.words[0] & ~0x780u) == 0xA847)
            regions.push_back(command.words);
    ASSERT_EQ(regions.size(), 16u);
    for (int ch = 0; ch < 16; ++ch) {
        SCOPED_TRACE(ch);
        const Rect r = window_of(4, ch % 4);
        EXPECT_EQ(regions[size_t(ch)],
                  (std::vector<uint16_t>{uint16_t(ch << 7 | 0xA847), uint16_t(r.x / 16), uint16_t(r.y / 2),
                                         uint16_t(r.width / 16), uint16_t(r.height / 16)}));
        double width = 0, height = 0, input = 0;
        ASSERT_EQ(QMB_Record_GetParm(0, 0, ch, QMB_RECORD_PARM_WIDTH, &width), QMB_OK);
        ASSERT_EQ(QMB_Record_GetParm(0, 0, ch, QMB_RECORD_PARM_HEIGHT, &height), QMB_OK);
        ASSERT_EQ(QMB_Record_GetParm(0, 0, ch, QMB_RECORD_PARM_INPUT, &input), QMB_OK);
        EXPECT_EQ(width, r.width / 16);
        EXPECT_EQ(height, r.height / 16);
        EXPECT_EQ(input, ch);
    }
}

TEST(MonitorExports, FourCamerasAFullScreenCameraTitlesBordersAndAnEncodersFourPages)
{
    const std::vector<Board> all = qmb::test::boards();
    ASSERT_EQ(all.size(), 2u);
    for (const Board& b : all) {
        SCOPED_TRACE(b.name);
        const bool q7 = b.name.rfind("TOKAQ7", 0) == 0;
        ASSERT_EQ(QMB_Board_Init(b.location, 0), QMB_OK);
        const auto monitors = b.firmware->monitors();
        ASSERT_TRUE(monitors);

        const int four[4] = {0, 1, 2, 3};
        const int camera = q7 ? 9 : 2;
        ASSERT_EQ(QMB_Vout_SetSequence(0, 0, 4, four), QMB_OK);
        if (q7) {
            ASSERT_EQ(QMB_Vout_SetSequenceEx(0, 1, 1, &camera), QMB_OK);
        } else {
            EXPECT_EQ(QMB_Vout_SetSequenceEx(0, 1, 1, &camera), QMB_ERR_NOT_SUPPORTED);
            ASSERT_EQ(QMB_Vout_SetSequence(0, 1, 1, &camera), QMB_OK);
        }
        int text_height = 0;
        ASSERT_EQ(QMB_Vout_GetStringHeight(0, 0, 5, &text_height), QMB_OK);
        std::vector<Rect> titles;
        for (int w = 0; w < 4; ++w) {
            const std::string title = "CAM " + std::to_string(w + 1);
            const Rect r = window_of(4, w);
            int width = 0;
            ASSERT_EQ(QMB_Vout_GetStringWidth(0, title.c_str(), 5, &width), QMB_OK);
            titles.push_back({r.x + 16, r.y + 8, width, text_height});
            ASSERT_EQ(QMB_Vout_Puts(0, 0, r.x + 16, r.y + 8, title.c_str(), 5, 1), QMB_OK);
        }
        ASSERT_EQ(QMB_Vout_PutBorder(0, 1, 0, 3, 2), QMB_OK);
        EXPECT_TRUE(monitors->errors().empty()) << monitors->errors().front();

        const auto m0 = monitors->monitor(0, 0, 11), m1 = monitors->monitor(1, 0, 11);
        const std::string name = q7 ? "exports-TOKAQ7" : "exports-TOKAR5";
        save_png(m0, name + "-monitor0-four-cameras");
        save_png(m1, name + "-monitor1-full-screen");
        for (int w = 0; w < 4; ++w) {
            const Rect r = window_of(4, w);
            EXPECT_GT(window_psnr(m0, r.x, r.y, r.width, r.height, four[w], 11, 8 + text_height), 35)
                << "window " << w;
        }
        EXPECT_GT(window_psnr(m1, 0, 0, 720, m1.height, camera, 11, 8), 20) << "under a border of 3";
        expect_text_inside(*monitors, 0, m0.height, titles);
        // The border: three lines in from the top and bottom, columns 0, 0 and 2 in from each side.
        for (int i : {0, 1, 2}) {
            EXPECT_EQ(monitors->osd_at(1, 300, i), 2);
            EXPECT_EQ(monitors->osd_at(1, 300, m1.height - 1 - i), 2);
        }
        EXPECT_EQ(monitors->osd_at(1, 1, 200), -1);
        EXPECT_EQ(monitors->osd_at(1, 2, 200), 2);
        EXPECT_EQ(monitors->osd_at(1, 717, 200), 2);

        if (q7) {
            double channels = 0;
            ASSERT_EQ(QMB_Encoder_GetParm(0, 0, 0, QMB_ENCODER_PARM_CHANNELS, &channels), QMB_OK);
            ASSERT_GE(channels, 16);
            std::vector<int> inputs, pages;
            for (int i = 0; i < 16; ++i) {
                inputs.push_back(i);
                pages.push_back(i / 4);
            }
            const uint64_t commands_before = b.firmware->local_bus()->chip(0).command_count();
            const uint64_t tables_before = monitors->tables_taken();
            ASSERT_EQ(QMB_Encoder_SetSequence(0, 0, 16, inputs.data(), pages.data()), QMB_OK);
            expect_sixteen_channels(b, commands_before);
            // The encoder's four pages, then the full-screen monitor again: camera 9's path went
            // to the encoder's window at 368, and the monitor up-scales from it.
            EXPECT_EQ(monitors->tables_taken(), tables_before + 5);
            EXPECT_EQ(monitors->pages(0), 4);
            const auto table = monitors->table(5, 0);
            ASSERT_TRUE(table);
            EXPECT_EQ(table->window[0].input, camera);
            EXPECT_TRUE(monitors->errors().empty()) << monitors->errors().front();
            const auto again = monitors->monitor(1, 0, 11);
            save_png(again, name + "-monitor1-after-encoder-sequence");
            EXPECT_GT(window_psnr(again, 0, 0, 720, again.height, camera, 11, 8), 20)
                << "the camera still fills the monitor";
        }
        EXPECT_EQ(QMB_Board_Cleanup(0, 0), QMB_OK);
    }
}

} // namespace
