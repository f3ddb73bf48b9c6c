// The board's display side through its mailbox and I2C bus, as the host drives it: the scalers
// programmed over I2C, the table command with its arguments in the command block, text drawn by
// the DSP; the monitor pictures are saved as PNG in the test output for a person to look at, and
// checked window by window against the cameras and the text against the font's rectangle.
#include <gtest/gtest.h>

#include <cstring>

#include "vboard/boardfw/board_test_host.h"
#include "vboard/boardfw/monitor_image_test_util.h"
#include "vboard/display/table_words_test_util.h"
#include "vboard/encoder/camera_picture_source.h"

namespace vboard::boardfw {
namespace {

namespace d = vboard::display;
using namespace testing;

class MonitorEngineTest : public BoardFirmwareTest
{
protected:
    void write_register(uint8_t address, uint8_t reg, std::vector<uint8_t> bytes)
    {
        ASSERT_EQ(i2c_transfer(false, address, reg, &bytes), 0);
    }
    // What the host does for a page: scalers of the windows' paths, then the table command.
    std::optional<int32_t> show(const d::BoardFacts& b, uint32_t output, const std::vector<int>& inputs,
                                int standard, uint32_t page = 0, uint32_t pages = 1)
    {
        const d::ScalerState s = d::testing::scaled_to(inputs, standard);
        for (int n : inputs)
            if (n >= 0 && n < 16)
                for (uint8_t r : {0x1C, 0x18}) {
                    const uint16_t v = r == 0x1C ? s[size_t(n)][0].horizontal : s[size_t(n)][0].vertical;
                    write_register(uint8_t(0x70 + 2 * (n / 4)), uint8_t(n % 4 * 0x40 + r),
                                   {uint8_t(v >> 8), uint8_t(v)});
                }
        const auto words = d::testing::page_of(b, output, inputs, page, pages);
        for (uint32_t i = 0; i < words.w.size(); ++i)
            set_cb(89 + i, words.w[i]);
        return exchange(7, 6);
    }
    std::optional<int32_t> puts(uint32_t monitor, int x, int y, const std::string& text, int size, int colour)
    {
        set_cb(60, monitor);
        set_cb(61, uint32_t(x));
        set_cb(62, uint32_t(y));
        set_cb(66, uint32_t(size));
        set_cb(67, uint32_t(colour));
        std::memcpy(tables_->host(cb_da() + 272), text.c_str(), text.size() + 1);
        return exchange(7, 5);
    }
};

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
