// Composition against the board's own cameras at each window's size: every window shows its
// camera (PSNR), masks are black, cameras without signal and empty windows stay black.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "vboard/display/composer.h"
#include "vboard/encoder/camera_picture_source.h"

namespace vboard::display {
namespace {

FpgaTable page(const std::vector<int>& inputs)
{
    FpgaTable t;
    t.windows = int(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        t.window[i] = {inputs[i], inputs[i] < 0 ? -1 : 0, layout_path_width(t.windows, int(i))};
    return t;
}

// PSNR of the frame's luma inside r against a picture of r's size.
double psnr(const Picture& frame, Rect r, const Picture& ref)
{
    double sum = 0;
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            const double d = frame.y[size_t(r.y + y) * size_t(frame.width) + size_t(r.x + x)] -
                             ref.y[size_t(y) * size_t(ref.width) + size_t(x)];
            sum += d * d;
        }
    const double mse = sum / (r.width * r.height);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

bool all_black(const Picture& frame, Rect r)
{
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x)
            if (frame.y[size_t(y) * size_t(frame.width) + size_t(x)] != 16)
                return false;
    return true;
}

TEST(Composer, EachWindowShowsItsCameraAtTheWindowsSize)
{
    for (int standard : {0, 1})
        for (const std::vector<int>& inputs :
             {std::vector<int>{3}, std::vector<int>{0, 1, 2, 3}, std::vector<int>{7, 6, 5, 4, 3, 2, 1, 0}}) {
            const FpgaTable t = page(inputs);
            const Picture frame = compose_page(t, standard, {}, default_sources(nullptr), 5);
            ASSERT_EQ(frame.height, frame_lines(standard));
            for (int i = 0; i < t.windows; ++i) {
                const Rect r = *window_rect(t.windows, i, standard);
                const Picture own = CameraPictureSource(inputs[size_t(i)], r.width, r.height).picture(5);
                const Picture other =
                    CameraPictureSource(inputs[size_t(i)] + 1, r.width, r.height).picture(5);
                EXPECT_GT(psnr(frame, r, own), 60);
                EXPECT_LT(psnr(frame, r, other), 30) << "the cameras are told apart";
            }
        }
}

TEST(Composer, MasksNoSignalAndEmptyWindowsAreBlack)
{
    const FpgaTable t = page({0, 1, -1, 3});
    InputMasks masks{};
    masks[0] = {0, 90, 0, 60};   // the top left quarter of camera 0's picture
    masks[3] = {40, 20, 0, 100}; // right before left: no mask
    const Picture frame = compose_page(t, 0, masks, default_sources([](int input) { return input != 1; }), 0);
    EXPECT_TRUE(all_black(frame, {0, 0, 180, 120}));
    EXPECT_FALSE(all_black(frame, {180, 0, 180, 120}));
    EXPECT_TRUE(all_black(frame, {360, 0, 360, 240})) << "camera 1 has no signal";
    EXPECT_TRUE(all_black(frame, {0, 240, 360, 240})) << "empty window";
    const Rect r3 = *window_rect(4, 3, 0);
    EXPECT_GT(psnr(frame, r3, CameraPictureSource(3, r3.width, r3.height).picture(0)), 60);
}

// The decoder's whole output frame in a window of input 16, at the window's size: a frame whose
// left half is dark and right half bright stays so in a quarter window; without a frame (the
// decoder never started) the window is black.
TEST(Composer, TheDecoderPictureAndTheMonitorColours)
{
    Picture played(720, 576);
    for (int y = 0; y < 576; ++y)
        for (int x = 0; x < 720; ++x)
            played.y[size_t(y) * 720 + size_t(x)] = x < 360 ? 40 : 200;
    std::fill(played.u.begin(), played.u.end(), uint8_t(128));
    std::fill(played.v.begin(), played.v.end(), uint8_t(128));
    PictureSources sources = default_sources(nullptr);
    sources.decoder = decoder_picture_from([&] { return played; });
    const Picture quad = compose_page(page({0, 16, -1, -1}), 1, {}, sources, 0);
    const Rect r = *window_rect(4, 1, 1);
    EXPECT_EQ(quad.y[size_t(r.y + 10) * 720 + size_t(r.x + 5)], 40);
    EXPECT_EQ(quad.y[size_t(r.y + r.height - 1) * 720 + size_t(r.x + r.width - 1)], 200);
    EXPECT_EQ(quad.y[size_t(r.y + 10) * 720 + size_t(r.x + r.width / 2 - 2)], 40);
    EXPECT_EQ(quad.y[size_t(r.y + 10) * 720 + size_t(r.x + r.width / 2 + 1)], 200);
    sources.decoder = decoder_picture_from([] { return Picture{}; });
    EXPECT_TRUE(all_black(compose_page(page({16}), 1, {}, sources, 0), {0, 0, 720, 576}));

    const Picture frame = compose_page(page({16}), 1, {}, default_sources(nullptr), 0);
    EXPECT_TRUE(all_black(frame, {0, 0, 720, 576})) << "no decoder, no picture";
    OsdLayer osd(576);
    osd.point(10, 10, 2);
    const auto rgb = monitor_rgb(frame, &osd);
    ASSERT_EQ(rgb.size(), size_t(720 * 576 * 3));
    EXPECT_EQ(rgb[(10 * 720 + 10) * 3], 255);
    EXPECT_EQ(rgb[(10 * 720 + 10) * 3 + 1], 0);
    const auto bars = colour_bars_rgb(480);
    EXPECT_EQ(bars[0], 191);                  // white
    EXPECT_EQ(bars[(720 - 1) * 3], 0);        // black
    EXPECT_EQ(bars[(1 * 90 + 5) * 3 + 2], 0); // yellow has no blue
}

} // namespace
} // namespace vboard::display
