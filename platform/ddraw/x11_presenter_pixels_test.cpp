// Which pixels of a window the presenter draws the video on, look after look: the key, and what it
// drew itself while the window has not painted there since.
#include "platform/ddraw/x11_presenter_pixels.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ddraw {
namespace {

constexpr unsigned long kKey = 0xF8011F, kVideo = 0x00FF00, kPage = 0xF6F5F4;

// A window two tiles wide and one high, as the presenter sees it: every pixel's value, nothing
// hidden unless set.
struct Window
{
    static constexpr int width = 2 * DrawnPixels::tile, height = DrawnPixels::tile;
    std::vector<unsigned long> pixels = std::vector<unsigned long>(width * height, kKey);
    std::vector<bool> covered = std::vector<bool>(width * height, false);

    unsigned long& at(int x, int y) { return pixels[size_t(y * width + x)]; }

    // One look of the presenter at the whole window; the pixels it draws get the video.
    std::vector<bool> present(DrawnPixels& drawn)
    {
        DrawnPixels::Look look{{0, 0, width, height}, pixels, {}, covered};
        for (unsigned long p : pixels)
            look.keyed.push_back(p == kKey);
        std::vector<bool> draw = drawn.choose(look);
        for (int i = 0; i < width * height; ++i)
            if (draw[size_t(i)]) {
                pixels[size_t(i)] = kVideo;
                drawn.drew(i % width, i / width, kVideo);
            }
        return draw;
    }
};

int count_in_tile(const std::vector<bool>& draw, int tile)
{
    int n = 0;
    for (int y = 0; y < Window::height; ++y)
        for (int x = tile * DrawnPixels::tile; x < (tile + 1) * DrawnPixels::tile; ++x)
            n += draw[size_t(y * Window::width + x)];
    return n;
}

TEST(DrawnPixels, PaintOverTheVideoEndsTheClaimOnItsTile)
{
    constexpr int all = DrawnPixels::tile * DrawnPixels::tile;
    DrawnPixels drawn;
    drawn.reset(Window::width, Window::height);
    Window window;
    std::vector<bool> draw = window.present(drawn);
    EXPECT_EQ(count_in_tile(draw, 0), all) << "the key";
    draw = window.present(drawn);
    EXPECT_EQ(count_in_tile(draw, 0), all) << "the video drawn before, the key gone";
    EXPECT_EQ(count_in_tile(draw, 1), all);

    // The window paints a page over the first tile, one of its pixels in the very colour of the
    // video: the whole tile is the window's, the other tile still the video's.
    for (int y = 0; y < Window::height; ++y)
        for (int x = 0; x < DrawnPixels::tile; ++x)
            window.at(x, y) = (x == 3 && y == 3) ? kVideo : kPage;
    draw = window.present(drawn);
    EXPECT_EQ(count_in_tile(draw, 0), 0);
    EXPECT_EQ(count_in_tile(draw, 1), all);
    draw = window.present(drawn);
    EXPECT_EQ(count_in_tile(draw, 0), 0) << "the pixel of the video's colour stays the window's";

    // A window above hides part of the second tile while the window paints under it: hidden pixels
    // are neither drawn nor taken for the window's; once uncovered they are the video's again.
    for (int y = 0; y < 4; ++y)
        for (int x = DrawnPixels::tile; x < DrawnPixels::tile + 4; ++x) {
            window.covered[size_t(y * Window::width + x)] = true;
            window.at(x, y) = kPage; // what the window above shows there
        }
    draw = window.present(drawn);
    EXPECT_EQ(count_in_tile(draw, 1), all - 16);
    for (int y = 0; y < 4; ++y)
        for (int x = DrawnPixels::tile; x < DrawnPixels::tile + 4; ++x) {
            window.covered[size_t(y * Window::width + x)] = false;
            window.at(x, y) = kVideo; // as it was under the window above
        }
    draw = window.present(drawn);
    EXPECT_EQ(count_in_tile(draw, 1), all);

    // The window shows the key again where it painted the page: the video goes there again.
    for (int y = 0; y < Window::height; ++y)
        for (int x = 0; x < DrawnPixels::tile; ++x)
            window.at(x, y) = kKey;
    draw = window.present(drawn);
    EXPECT_EQ(count_in_tile(draw, 0), all);

    // Another window, or this one at another size: nothing of it was drawn.
    drawn.reset(Window::width, Window::height);
    draw = window.present(drawn);
    EXPECT_EQ(count_in_tile(draw, 0) + count_in_tile(draw, 1), 0);
}

TEST(DrawnPixels, AnAreaBeyondTheWindowDrawsNothing)
{
    DrawnPixels drawn;
    drawn.reset(8, 8);
    DrawnPixels::Look look{{4, 4, 8, 8},
                           std::vector<unsigned long>(64, kKey),
                           std::vector<bool>(64, true),
                           std::vector<bool>(64, false)};
    const std::vector<bool> draw = drawn.choose(look);
    EXPECT_EQ(std::count(draw.begin(), draw.end(), true), 0);
}

} // namespace
} // namespace ddraw
