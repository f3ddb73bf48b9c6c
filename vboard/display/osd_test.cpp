// The DSP's font and drawing: text lands inside the rectangle its metrics give, nothing is drawn
// off the frame, and -1 erases.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "vboard/display/osd.h"

namespace vboard::display {
namespace {

int text_width(const std::string& text, int size)
{
    int w = 0;
    for (unsigned char c : text)
        w += glyph_width(size, c);
    return w;
}

TEST(Osd, FontMetricsAreTheDspFonts)
{
    struct Case
    {
        std::string text;
        int size, width, height;
    };
    const Case cases[] = {
        {"1200", 6, 128, 36}, {"1200", 3, 64, 24}, {"1200", 4, 72, 24},
        {"W", 5, 36, 36},     {"~", 1, 14, 16},    {" !", 2, 18, 16},
        {"A", 6, 16, 36},     {"", 5, 0, 36},      {"\x7f\x01", 1, 8, 16}, // outside the entry: '.'
        {"12", 7, 32, 36}, // size 7: size 6's lines, every character as its '.'
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " size " + std::to_string(c.size));
        EXPECT_EQ(text_width(c.text, c.size), c.width);
        EXPECT_EQ(glyph_height(c.size), c.height);
    }
    EXPECT_EQ(glyph_width(0, 'A'), 0);
    EXPECT_EQ(glyph_height(8), 0);
}

TEST(Osd, TextFillsTheRectangleOfItsMetrics)
{
    for (int size = 1; size <= 7; ++size) {
        SCOPED_TRACE(size);
        OsdLayer layer(576);
        const std::string text = "CAM 1";
        layer.text(100, 50, text, size, 3);
        const auto b = layer.bounds();
        ASSERT_TRUE(b);
        const int w = text_width(text, size), h = glyph_height(size);
        EXPECT_EQ(b->x, 100);
        EXPECT_EQ(b->y, 50);
        EXPECT_LE(b->x + b->width, 100 + w);
        EXPECT_GE(b->x + b->width, 100 + w - glyph_width(size, '1'));
        EXPECT_LE(b->y + b->height, 50 + h);
        EXPECT_EQ(layer.at(b->x, b->y + b->height / 2), 3) << "the C's left side";
    }
}

TEST(Osd, DrawingStaysOnTheFrameAndMinusOneErases)
{
    OsdLayer layer(480);
    layer.line(-5000, -7, 800, 2000, 1); // crosses the frame from outside to outside
    layer.point(720, 0, 2);
    layer.point(0, 480, 2);
    layer.text(700, 470, "WWWW", 5, 4);
    const auto b = layer.bounds();
    ASSERT_TRUE(b);
    EXPECT_LE(b->x + b->width, 720);
    EXPECT_LE(b->y + b->height, 480);
    layer.clear();
    EXPECT_FALSE(layer.bounds());
    layer.line(10, 10, 10, 20, 5);
    EXPECT_EQ(layer.bounds(), (Rect{10, 10, 1, 11}));
    layer.line(10, 15, 10, 20, -1);
    EXPECT_EQ(layer.bounds(), (Rect{10, 10, 1, 5}));
    layer.point(3, 3, 8); // not a colour
    EXPECT_EQ(layer.at(3, 3), -1);
}

// The host passes a client's coordinates on unchecked: any int, the ends of the range included,
// draws what falls on the frame and nothing else (in the test build an overflow would end the
// process), and a line from far outside keeps the slope its ends give it.
TEST(Osd, ExtremeCoordinatesDrawOnlyWhatFallsOnTheFrame)
{
    constexpr int big = std::numeric_limits<int>::max(), small = std::numeric_limits<int>::min();
    struct Case
    {
        const char* what;
        std::function<void(OsdLayer&)> draw;
        std::vector<std::pair<int, int>> drawn, clear; // pixels that must show colour 1, and stay clear
    };
    const Case cases[] = {
        {"point at the far corner", [](OsdLayer& l) { l.point(big, big, 1); }, {}, {}},
        {"character at the far corner", [](OsdLayer& l) { l.character(big, big, 'a', 7, 1); }, {}, {}},
        {"character at the near corner", [](OsdLayer& l) { l.character(small, small, 'W', 5, 1); }, {}, {}},
        {"character far above", [](OsdLayer& l) { l.character(100, small, 'W', 5, 1); }, {}, {}},
        {"character half off the right edge",
         [](OsdLayer& l) { l.character(718, 100, 'W', 5, 1); },
         {{718, 100}},
         {}},
        {"character half off the top", [](OsdLayer& l) { l.character(100, -2, 'W', 5, 1); }, {{100, 0}}, {}},
        {"text from the far right", [](OsdLayer& l) { l.text(big, 10, "CAM 1", 2, 1); }, {}, {}},
        {"text from the far left", [](OsdLayer& l) { l.text(small, 10, "CAM 1", 2, 1); }, {}, {}},
        {"text from the far bottom", [](OsdLayer& l) { l.text(10, big, "CAM 1", 2, 1); }, {}, {}},
        {"line from corner to corner of int",
         [](OsdLayer& l) { l.line(small, small, big, big, 1); },
         {{0, 0}, {300, 300}, {479, 479}},
         {{300, 301}}},
        {"line back the other way", [](OsdLayer& l) { l.line(big, big, small, small, 1); }, {{300, 300}}, {}},
        {"line with one end far out keeps its slope",
         [](OsdLayer& l) { l.line(0, 0, 100000, 50000, 1); },
         {{200, 100}, {719, 360}},
         {{200, 200}}},
        {"line along the far edge of int", [](OsdLayer& l) { l.line(small, big, big, big, 1); }, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OsdLayer layer(480);
        c.draw(layer);
        for (auto [x, y] : c.drawn)
            EXPECT_EQ(layer.at(x, y), 1) << x << "," << y;
        for (auto [x, y] : c.clear)
            EXPECT_EQ(layer.at(x, y), -1) << x << "," << y;
        if (c.drawn.empty()) {
            EXPECT_FALSE(layer.bounds());
        }
    }
}

} // namespace
} // namespace vboard::display
