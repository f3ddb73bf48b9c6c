// What a client sees through libqmbapi.so alone, on the process's virtual machine of one board of
// each type with monitor outputs: every layout the board takes on monitor output 0, each window
// against the camera asked for it (the TOKAR7's first monitor output is wired with its quarters'
// columns crossed). On the boards with two monitor outputs, four cameras on output 0 and one
// camera full screen on output 1, with titles and a border; the pictures are the boards' own
// composition, saved as PNG in the test output and checked window by window against the cameras,
// the titles against the metrics the library gives and the borders against their offsets; colour
// bars on the second output close each such board's run. On the TOKAQ7 an encoder's four-page sequence
// of sixteen cameras then programs the chip's channel regions, the record parameters and the
// board's page-sequence word, and the
// full-screen monitor whose path the encoder took is built again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qmb/QMBAPI.h"
#include "sdk/exports/testing/machine_boards.h"
#include "vboard/boardfw/testing/monitor_images.h"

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

std::string type_of(const Board& b)
{
    return b.name.substr(0, b.name.find(' '));
}

bool is_type(const Board& b, const std::string& type)
{
    return type_of(b) == type;
}

// The layouts in turn on monitor output 0, window i showing camera (5i + 2) modulo the board's
// inputs (distinct cameras in every layout that has as many inputs): each window is compared with
// the camera asked for it. The TOKAR7 takes no more than four windows on a monitor output.
void expect_every_layout(const Board& b, const vboard::boardfw::MonitorEngine& monitors)
{
    constexpr uint32_t picture = 3;
    const int largest = is_type(b, "TOKAR7") ? 4 : 16;
    for (int layout : {1, 2, 3, 4, 6, 7, 8, 9, 10, 13, 16}) {
        SCOPED_TRACE("layout " + std::to_string(layout));
        std::vector<int> cameras;
        for (int w = 0; w < layout; ++w)
            cameras.push_back(int((5 * unsigned(w) + 2) % b.inputs()));
        const int status = QMB_Vout_SetSequence(0, 0, layout, cameras.data());
        if (layout > largest) {
            EXPECT_EQ(status, QMB_ERR_WINDOW_COUNT);
            continue;
        }
        ASSERT_EQ(status, QMB_OK);
        const auto m = monitors.monitor(0, 0, picture);
        if (layout == 4)
            save_png(m, "exports-" + type_of(b) + "-monitor0-quad");
        for (int w = 0; w < layout; ++w) {
            const Rect r = window_of(layout, w);
            EXPECT_GT(window_psnr(m, r.x, r.y, r.width, r.height, cameras[size_t(w)], picture), 35)
                << "window " << w << ", camera " << cameras[size_t(w)];
        }
    }
    EXPECT_TRUE(monitors.errors().empty()) << monitors.errors().front();
}

// Four cameras with titles on monitor output 0, `camera` full screen under a border on output 1
// (through the single-window form where the board has it).
void expect_titles_and_border(const Board& b, const vboard::boardfw::MonitorEngine& monitors, int camera)
{
    const int four[4] = {0, 1, 2, 3};
    ASSERT_EQ(QMB_Vout_SetSequence(0, 0, 4, four), QMB_OK);
    if (is_type(b, "TOKAQ7")) {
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
    EXPECT_TRUE(monitors.errors().empty()) << monitors.errors().front();

    const auto m0 = monitors.monitor(0, 0, 11), m1 = monitors.monitor(1, 0, 11);
    const std::string name = "exports-" + type_of(b);
    save_png(m0, name + "-monitor0-four-cameras");
    save_png(m1, name + "-monitor1-full-screen");
    for (int w = 0; w < 4; ++w) {
        const Rect r = window_of(4, w);
        EXPECT_GT(window_psnr(m0, r.x, r.y, r.width, r.height, four[w], 11, 8 + text_height), 35)
            << "window " << w;
    }
    EXPECT_GT(window_psnr(m1, 0, 0, 720, m1.height, camera, 11, 8), 20) << "under a border of 3";
    expect_text_inside(monitors, 0, m0.height, titles);
    // The border: three lines in from the top and bottom, columns 0, 0 and 2 in from each side.
    for (int i : {0, 1, 2}) {
        EXPECT_EQ(monitors.osd_at(1, 300, i), 2);
        EXPECT_EQ(monitors.osd_at(1, 300, m1.height - 1 - i), 2);
    }
    EXPECT_EQ(monitors.osd_at(1, 0, 200), 2);
    EXPECT_EQ(monitors.osd_at(1, 1, 200), -1);
    EXPECT_EQ(monitors.osd_at(1, 2, 200), 2);
    EXPECT_EQ(monitors.osd_at(1, 717, 200), 2);
}

// The encoder's sixteen cameras over four pages after `camera` went full screen on monitor
// output 1 through the single-window form.
void expect_encoder_pages_rebuild_the_monitor(const Board& b, const vboard::boardfw::MonitorEngine& monitors,
                                              int camera)
{
    double channels = 0;
    ASSERT_EQ(QMB_Encoder_GetParm(0, 0, 0, QMB_ENCODER_PARM_CHANNELS, &channels), QMB_OK);
    ASSERT_GE(channels, 16);
    std::vector<int> inputs, pages;
    for (int i = 0; i < 16; ++i) {
        inputs.push_back(i);
        pages.push_back(i / 4);
    }
    const uint64_t commands_before = b.firmware->local_bus()->chip(0).command_count();
    const uint64_t tables_before = monitors.tables_taken();
    ASSERT_EQ(QMB_Encoder_SetSequence(0, 0, 16, inputs.data(), pages.data()), QMB_OK);
    expect_sixteen_channels(b, commands_before);
    // The encoder's page count, as the board reads it from the command block.
    const auto blocks = b.firmware->ring_blocks();
    ASSERT_TRUE(blocks);
    EXPECT_EQ(blocks->command_block.get(22) & 0xFF, 4u);
    // The encoder's four pages, then the full-screen monitor again: the camera's path went to
    // the encoder's window at 368, and the monitor up-scales from it.
    EXPECT_EQ(monitors.tables_taken(), tables_before + 5);
    EXPECT_EQ(monitors.pages(0), 4);
    const auto table = monitors.table(5, 0);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->window[0].input, camera);
    EXPECT_TRUE(monitors.errors().empty()) << monitors.errors().front();
    const auto again = monitors.monitor(1, 0, 11);
    save_png(again, "exports-" + type_of(b) + "-monitor1-after-encoder-sequence");
    EXPECT_GT(window_psnr(again, 0, 0, 720, again.height, camera, 11, 8), 20)
        << "the camera still fills the monitor";
}

TEST(MonitorExports, EveryLayoutTitlesBordersAndAnEncodersFourPagesOnEveryBoardType)
{
    const std::vector<Board> all = qmb::test::boards();
    ASSERT_EQ(all.size(), 4u);
    for (const Board& b : all) {
        SCOPED_TRACE(b.name);
        ASSERT_EQ(QMB_Board_Init(b.location, 0), QMB_OK);
        const auto monitors = b.firmware->monitors();
        ASSERT_TRUE(monitors);
        expect_every_layout(b, *monitors);
        const int camera = b.inputs() > 9 ? 9 : 2;
        if (b.firmware->population().monitor_outputs > 1)
            expect_titles_and_border(b, *monitors, camera);
        if (is_type(b, "TOKAQ7"))
            expect_encoder_pages_rebuild_the_monitor(b, *monitors, camera);
        if (b.firmware->population().monitor_outputs > 1) {
            // Colour bars on the second output, through the monitor encoder's register.
            ASSERT_EQ(QMB_Vout_SetParm(0, 1, QMB_VOUT_COLOR_BARS, 1), QMB_OK);
            EXPECT_TRUE(monitors->monitor(1, 0, 0).colour_bars);
            EXPECT_FALSE(monitors->monitor(0, 0, 0).colour_bars);
        }
        EXPECT_EQ(QMB_Board_Cleanup(0, 0), QMB_OK);
    }
}

} // namespace
