// The board's layouts against rectangles worked out by hand, and the property every layout must
// have: its windows tile the frame without overlap.
#include <gtest/gtest.h>

#include <vector>

#include "vboard/display/board_layouts.h"

namespace vboard::display {
namespace {

// Each expected rectangle follows from the table; e.g. six windows with standard 1 use grid 3, so
// window 0, spanning 2 by 2, is 2 * 240 = 480 wide and 2 * 192 = 384 high.
TEST(BoardLayouts, WindowRectanglesWorkedOutByHand)
{
    struct Case
    {
        int windows, window, standard;
        Rect rect;
    };
    const Case cases[] = {
        {8, 0, 0, {0, 0, 540, 360}},       {8, 7, 0, {540, 360, 180, 120}},  {4, 3, 1, {360, 288, 360, 288}},
        {1, 0, 1, {0, 0, 720, 576}},       {2, 1, 0, {0, 240, 720, 240}},    {3, 2, 1, {360, 288, 360, 288}},
        {6, 0, 1, {0, 0, 480, 384}},       {7, 2, 0, {0, 240, 360, 240}},    {10, 5, 0, {0, 240, 360, 240}},
        {13, 12, 1, {540, 432, 180, 144}}, {16, 5, 0, {180, 120, 180, 120}}, {9, 4, 1, {240, 192, 240, 192}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.windows << "/" << c.window << " std " << c.standard);
        auto r = window_rect(c.windows, c.window, c.standard);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.rect);
    }
    // Five windows is no layout, and windows 4 and -1 lie outside the four-window layout.
    EXPECT_FALSE(window_rect(5, 0, 0));
    EXPECT_FALSE(window_rect(4, 4, 0));
    EXPECT_FALSE(window_rect(4, -1, 0));
}

TEST(BoardLayouts, EveryLayoutTilesTheFrame)
{
    for (int standard : {0, 1})
        for (int n = 1; n <= 16; ++n) {
            if (!is_layout(n))
                continue;
            SCOPED_TRACE(n);
            const int lines = frame_lines(standard);
            // One counter for each pixel of the frame, counting the windows that cover it.
            std::vector<int> cover(size_t(frame_width) * size_t(lines), 0);
            for (int w = 0; w < n; ++w) {
                const Rect r = *window_rect(n, w, standard);
                // Every coordinate and size must be even.
                EXPECT_EQ(r.x % 2 + r.y % 2 + r.width % 2 + r.height % 2, 0) << "even, for the chroma";
                for (int y = r.y; y < r.y + r.height; ++y)
                    for (int x = r.x; x < r.x + r.width; ++x)
                        ++cover[size_t(y) * frame_width + size_t(x)];
                // The path that feeds the window is never narrower than the window by more than
                // the FPGA's crop of 16 pixels.
                EXPECT_GE(layout_path_width(n, w) + 12, r.width);
            }
            // Exactly one cover for each pixel means the windows leave no gap and never overlap.
            for (int v : cover)
                ASSERT_EQ(v, 1);
        }
}

TEST(BoardLayouts, DividerAndPathFields)
{
    // Low bytes 0 and 2 give 4, low byte 1 gives 4 only from revision 3, and low byte 3 gives 2.
    EXPECT_EQ(divider(0x100, 0), 4); // TOKAQ7
    EXPECT_EQ(divider(0x102, 0), 4);
    EXPECT_EQ(divider(0x101, 2), 2);
    EXPECT_EQ(divider(0x101, 3), 4);
    EXPECT_EQ(divider(0x103, 5), 2); // TOKAR5
    // Input 2 starts at 2 * 0x38000; path 1 only adds 0x3B8000 to both fields.
    EXPECT_EQ(path_fields(2, 0), (std::array<uint32_t, 2>{0x70000, 0x8C000}));
    EXPECT_EQ(path_fields(2, 1), (std::array<uint32_t, 2>{0x70000 + 0x3B8000, 0x8C000 + 0x3B8000}));
    // Input -1 gives no_input_field and the field 0x1C000 after it.
    EXPECT_EQ(path_fields(-1, 0), (std::array<uint32_t, 2>{0x738000, 0x754000}));
}

} // namespace
} // namespace vboard::display
