// The board's display side through its mailbox and I2C bus, as the host drives it: the scalers
// programmed over I2C, the table command with its arguments in the command block, text drawn by
// the DSP; the monitor pictures are saved as PNG in the test output for a person to look at, and
// checked window by window against the cameras and the text against the font's rectangle.
#include <gtest/gtest.h>

#include <cstring>

#include "vboard/boardfw/testing/monitor_engine_host.h"

namespace vboard::boardfw {
namespace {

namespace d = vboard::display;
using namespace testing;
using testing::MonitorEngineTest;

// A window's PSNR against its camera.
double window_psnr(const MonitorImage& image, d::Rect r, int camera, uint32_t picture, int skip = 0)
{
    return testing::window_psnr(image, r.x, r.y, r.width, r.height, camera, picture, skip);
}

TEST_F(MonitorEngineTest, FourCamerasAndTextOnEachMonitorOfTheBoards)
{
    struct Case
    {
        const char* machine;
        const char* image;
        d::BoardFacts facts;
        int standard;
    };
    const Case cases[] = {
        {"board TOKAQ7 revision=2 assembly=3\n", "TOKA-FPGA", {0x100, 2, 4, 2, 16, true}, 1},
        {"board TOKAR5 revision=1\n", "TOKAS3-FPGA", {0x103, 1, 1, 2, 4, false}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        TearDown();
        make(c.machine);
        boot_through(c.image);
        write_register(0x50, 1, {uint8_t(c.standard)});
        const auto display = board_->monitors();
        ASSERT_TRUE(display);
        const std::vector<int> four{0, 1, 2, 3};
        ASSERT_EQ(show(c.facts, c.facts.encoders, four, c.standard), 0);
        ASSERT_EQ(show(c.facts, c.facts.encoders + 1, {2}, c.standard), 0);
        EXPECT_TRUE(display->errors().empty()) << display->errors().front();
        ASSERT_EQ(puts(0, 40, 24, "CAM 1", 5, 1), 0);

        const MonitorImage m0 = display->monitor(0, 0, 7), m1 = display->monitor(1, 0, 7);
        testing::save_png(m0, std::string(c.image) + "-monitor0");
        testing::save_png(m1, std::string(c.image) + "-monitor1");
        ASSERT_EQ(m0.height, c.standard ? 576 : 480);
        for (int w = 0; w < 4; ++w) {
            const d::Rect r = *d::window_rect(4, w, c.standard);
            EXPECT_GT(window_psnr(m0, r, four[size_t(w)], 7, w == 0 ? 72 : 0), 35) << "window " << w;
        }
        EXPECT_GT(window_psnr(m1, {0, 0, 720, m1.height}, 2, 7), 35);
        EXPECT_LT(window_psnr(m1, {0, 0, 720, m1.height}, 3, 7), 25);
        // "CAM 1" at size 5: 2 x (14 + 14 + 17 + 6 + 13) wide, 36 lines high.
        const auto text = display->osd_bounds(0);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->x, 40);
        EXPECT_EQ(text->y, 24);
        EXPECT_LE(text->x + text->width, 40 + 128);
        EXPECT_GT(text->x + text->width, 40 + 128 - 26);
        EXPECT_LE(text->y + text->height, 24 + 36);
        EXPECT_FALSE(display->osd_bounds(1)) << "text on its own output only";
    }
}

TEST_F(MonitorEngineTest, PagesCycleAsThePageSequenceBlockSays)
{
    make();
    boot_through();
    const d::BoardFacts q7{0x100, 2, 4, 2, 16, true};
    ASSERT_EQ(show(q7, 4, {0, 1, 2, 3}, 0, 0, 2), 0);
    ASSERT_EQ(show(q7, 4, {4, 5, 6, 7}, 0, 1, 2), 0);
    const auto display = board_->monitors();
    EXPECT_EQ(display->pages(4), 2);
    EXPECT_EQ(display->page_shown(4, 1), 0) << "a cycle of one page until the block says more";
    tables_->put(sm(36) + 8, 2);
    EXPECT_EQ(display->page_shown(4, 1), 1);
    EXPECT_EQ(display->page_shown(4, 2), 0);
    const MonitorImage odd = display->monitor(0, 3, 0);
    EXPECT_GT(window_psnr(odd, *d::window_rect(4, 1, 0), 5, 0), 35);
    // A new sequence of one page replaces both pages.
    ASSERT_EQ(show(q7, 4, {9}, 0), 0);
    EXPECT_EQ(display->pages(4), 1);
    EXPECT_FALSE(display->table(4, 1));

    // A DSP restart: the FPGA is configured again, without tables, and the DSP's text is gone.
    ASSERT_EQ(puts(0, 8, 8, "X", 1, 1), 0);
    fw_->stop();
    set_sm(12, 0);
    set_sm(28, 0);
    boot();
    step();
    EXPECT_EQ(display->pages(4), 0);
    EXPECT_FALSE(display->osd_bounds(0));
}

// The PC display shows the display output's page as the FPGA composes it, as a monitor output
// would: four cameras sent to the display output, one full-frame window into memory in 24-bit
// RGB, each quarter against its camera's picture of the frame counter the engine wrote.
TEST_F(MonitorEngineTest, TheDisplayOutputsPageReachesThePcDisplay)
{
    make();
    boot_through();
    write_register(0x50, 1, {1}); // PAL
    const d::BoardFacts q7{0x100, 2, 4, 2, 16, true};
    const auto display = board_->monitors();
    ASSERT_EQ(display->display_output(), 6);
    const std::vector<int> four{0, 1, 2, 3};
    ASSERT_EQ(show(q7, 6, four, 1), 0);
    EXPECT_TRUE(display->errors().empty()) << display->errors().front();

    constexpr uint32_t kPitch = 720 * 3;
    const DmaBlock target = machine_->memory().allocate_dma(0x140000);
    const uint32_t block = sm(48);
    tables_->put(block, 576u | 1u << 16); // frame height, one page
    tables_->put(block + 4, 1);           // one window on page 0
    const uint32_t rec = block + 36;
    const uint32_t record[9] = {0, 576u << 16 | 720, target.phys, 0, 0, 576u << 16 | 720, kPitch, 16, 0};
    for (uint32_t i = 0; i < 9; ++i)
        tables_->put(rec + 4 * i, record[i]);
    ASSERT_EQ(exchange(2, 1), 0);
    ASSERT_TRUE(board_->display_engine()->render_frame());
    EXPECT_EQ(board_->display_engine()->stats().windows_written, 1u)
        << board_->display_engine()->stats().last_refusal;
    const uint32_t picture = tables_->get(rec + 4 * 11);

    MonitorImage shown;
    shown.width = 720;
    shown.height = 576;
    shown.rgb.resize(size_t(720) * 576 * 3);
    for (size_t i = 0; i < size_t(720) * 576; ++i)
        for (size_t k = 0; k < 3; ++k)
            shown.rgb[i * 3 + k] = target.host[i * 3 + 2 - k]; // blue, green, red in memory
    testing::save_png(shown, "pc-display-four-cameras");
    for (int w = 0; w < 4; ++w)
        EXPECT_GT(window_psnr(shown, *d::window_rect(4, w, 1), four[size_t(w)], picture), 35)
            << "window " << w;
    EXPECT_LT(window_psnr(shown, *d::window_rect(4, 0, 1), 1, picture), 25);
    machine_->memory().free_dma(target.phys);
}

TEST_F(MonitorEngineTest, RefusedTablesDrawingErrorsAndColourBars)
{
    make();
    boot_through();
    const d::BoardFacts q7{0x100, 2, 4, 2, 16, true};
    auto words = d::testing::page_of(q7, 4, {0, 1, 2, 3});
    words[93] = 2;
    for (uint32_t i = 0; i < words.w.size(); ++i)
        set_cb(89 + i, words.w[i]);
    EXPECT_EQ(exchange(7, 6), -1);
    const auto display = board_->monitors();
    EXPECT_EQ(display->tables_taken(), 0u);
    EXPECT_FALSE(display->errors().empty());
    EXPECT_EQ(puts(2, 0, 0, "X", 1, 1), -1) << "no third monitor output";
    EXPECT_EQ(puts(0, 0, 0, "X", 8, 1), -1) << "no size 8";
    EXPECT_EQ(puts(0, 0, 0, "X", 1, 8), -1) << "no colour 8";
    EXPECT_FALSE(display->osd_bounds(0));
    write_register(0x88, 0x3A, {0x93});
    const MonitorImage bars = display->monitor(0, 0, 0);
    EXPECT_TRUE(bars.colour_bars);
    testing::save_png(bars, "colour-bars");
    write_register(0x88, 0x3A, {0x13});
    EXPECT_FALSE(display->monitor(0, 0, 0).colour_bars);
    EXPECT_FALSE(display->monitor(1, 0, 0).colour_bars);
}

} // namespace
} // namespace vboard::boardfw
