/*
 * Checks window_rect in three ways: against hand-computed rectangles, for refusals of unlisted
 * layouts and out-of-range windows that leave the output untouched, and, for both standards, that
 * every layout's windows stay in the frame, never overlap and cover it completely.
 */
#include "sdk/display/window_layout.h"

#include "qmb/QMBAPI.h"

#include <gtest/gtest.h>

namespace qmb::display {
namespace {

constexpr int kNtsc = 0;
constexpr int kPal = 1;
// Must match the counts that is_layout accepts; the loop below compares the two.
constexpr int kLayouts[] = {1, 2, 3, 4, 6, 7, 8, 9, 10, 13, 16};

TEST(WindowLayout, RectanglesOfTheNamedWindows)
{
    struct Case
    {
        int layout, window, standard;
        WindowRect expected;
    };
    // For example 10/5 NTSC: grid 4, cell 8 spanning 2 x 2, so x 0, y 2 x 120 = 240, size 360 x
    // 240.
    const Case cases[] = {
        {8, 0, kNtsc, {0, 0, 540, 360}},    {8, 7, kNtsc, {540, 360, 180, 120}},
        {4, 3, kPal, {360, 288, 360, 288}}, {1, 0, kPal, {0, 0, 720, 576}},
        {2, 1, kNtsc, {0, 240, 720, 240}},  {3, 0, kPal, {0, 0, 720, 288}},
        {3, 2, kPal, {360, 288, 360, 288}}, {6, 0, kNtsc, {0, 0, 480, 320}},
        {6, 1, kNtsc, {480, 0, 240, 160}},  {7, 2, kPal, {0, 288, 360, 288}},
        {9, 4, kPal, {240, 192, 240, 192}}, {10, 5, kNtsc, {0, 240, 360, 240}},
        {13, 1, kNtsc, {360, 0, 180, 120}}, {16, 15, kPal, {540, 432, 180, 144}},
    };
    for (const Case& c : cases) {
        WindowRect r;
        ASSERT_EQ(window_rect(c.layout, c.window, c.standard, &r), 0) << c.layout << "/" << c.window;
        EXPECT_EQ(r, c.expected) << "layout " << c.layout << " window " << c.window << " standard "
                                 << c.standard;
    }
}

TEST(WindowLayout, LayoutsAndWindowsOutsideTheListAreRefused)
{
    const std::pair<int, int> cases[] = {{5, 0},  {4, 4},  {4, -1}, {0, 0},
                                         {11, 0}, {17, 0}, {-1, 0}, {16, 16}};
    for (auto [layout, window] : cases) {
        // Prefilled so that any write on a refusal shows.
        WindowRect r{1, 2, 3, 4};
        EXPECT_EQ(window_rect(layout, window, kNtsc, &r), QMB_ERR_WINDOW_COUNT) << layout << "/" << window;
        EXPECT_EQ(r, (WindowRect{1, 2, 3, 4})) << "nothing is written on a refusal";
    }
    // -1 to 17 reaches one past each end of the listed counts.
    for (int n = -1; n <= 17; ++n) {
        bool listed = false;
        for (int l : kLayouts)
            listed = listed || l == n;
        EXPECT_EQ(is_layout(n), listed) << n;
    }
}

// Every layout tiles the frame: its windows lie inside it, overlap nowhere and cover it whole.
TEST(WindowLayout, EveryLayoutTilesTheFrame)
{
    for (int standard : {kNtsc, kPal})
        for (int layout : kLayouts) {
            SCOPED_TRACE(::testing::Message() << "layout " << layout << " standard " << standard);
            const int lines = frame_lines(standard);
            std::vector<WindowRect> windows(static_cast<size_t>(layout));
            // Windows that lie inside the frame and never overlap, with a total area equal to the
            // frame's, must cover all of it.
            long area = 0;
            for (int k = 0; k < layout; ++k) {
                WindowRect& r = windows[size_t(k)];
                ASSERT_EQ(window_rect(layout, k, standard, &r), 0);
                EXPECT_GE(r.x, 0);
                EXPECT_GE(r.y, 0);
                EXPECT_LE(r.x + r.width, kFrameWidth);
                EXPECT_LE(r.y + r.height, lines);
                area += long(r.width) * r.height;
                for (int j = 0; j < k; ++j) {
                    const WindowRect& o = windows[size_t(j)];
                    // Edges are half-open, so windows that only touch do not count as overlapping.
                    const bool apart = r.x + r.width <= o.x || o.x + o.width <= r.x ||
                                       r.y + r.height <= o.y || o.y + o.height <= r.y;
                    EXPECT_TRUE(apart) << "windows " << j << " and " << k << " overlap";
                }
            }
            EXPECT_EQ(area, long(kFrameWidth) * lines);
        }
}

} // namespace
} // namespace qmb::display
