// The DSP's font and drawing: text lands inside the rectangle its metrics give, nothing is drawn
// off the frame, and -1 erases.
#include <gtest/gtest.h>

#include <string>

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

TEST(Osd, FontMetricsAreTheDocumentedOnes)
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

} // namespace
} // namespace vboard::display
