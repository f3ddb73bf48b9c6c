#include "vboard/display/osd.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace vboard::display {
namespace {

// The DSP font's entries: field lines, last character, fixed width or per-character widths
// from character 32 on.
struct FontEntry
{
    int field_lines;
    int last;
    int fixed;
    std::array<uint8_t, 95> widths;
};

// clang-format off
constexpr FontEntry font[6] = {
    {8, 126, 0, {2, 2, 4, 8, 5, 7, 6, 2, 4, 4, 6, 6, 3, 6, 2, 4, 5, 3, 5, 5, 5, 5, 5, 5, 5, 5, 2, 3, 4, 5, 4, 4,
                 8, 6, 5, 5, 5, 4, 4, 5, 5, 2, 5, 5, 4, 6, 5, 5, 5, 5, 5, 5, 6, 5, 6, 10, 6, 6, 5, 3, 5, 3, 4,
                 7, 3, 5, 5, 4, 5, 5, 4, 5, 5, 2, 3, 5, 2, 6, 5, 5, 5, 5, 4, 4, 3, 5, 4, 6, 4, 4, 5, 4, 2, 4, 7}},
    {8, 126, 0, {5, 4, 6, 7, 7, 8, 9, 3, 5, 5, 7, 7, 4, 7, 4, 5, 7, 5, 7, 7, 7, 7, 7, 7, 7, 7, 4, 4, 6, 7, 6, 7,
                 8, 8, 8, 7, 8, 7, 7, 8, 8, 4, 7, 8, 7, 9, 8, 8, 8, 8, 8, 6, 8, 8, 8, 9, 8, 8, 7, 5, 7, 5, 7,
                 8, 5, 8, 8, 7, 8, 8, 5, 8, 8, 4, 4, 7, 5, 9, 8, 7, 8, 8, 8, 7, 5, 8, 8, 8, 8, 8, 7, 7, 4, 7, 8}},
    {12, 126, 8, {}},
    {12, 126, 9, {}},
    {18, 126, 0, {6, 6, 8, 13, 13, 14, 14, 5, 7, 7, 10, 13, 6, 7, 6, 11, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
                  6, 6, 13, 13, 13, 10, 18, 14, 12, 14, 16, 12, 11, 15, 16, 7, 9, 14, 11, 17, 15, 16, 12, 16,
                  14, 11, 14, 15, 14, 18, 13, 12, 13, 7, 11, 7, 13, 10, 13, 11, 13, 11, 13, 11, 8, 12, 13, 7,
                  7, 12, 7, 19, 13, 13, 13, 13, 9, 11, 8, 13, 12, 17, 12, 12, 12, 7, 5, 7, 13}},
    {18, 57, 0, {6, 8, 9, 21, 16, 22, 21, 5, 11, 11, 16, 22, 8, 11, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16}},
};
// clang-format on

constexpr std::array<std::array<uint8_t, 3>, osd_colours> palette{{
    {0, 0, 0},       // 0 black
    {255, 255, 255}, // 1 white
    {255, 0, 0},     // 2 red
    {0, 255, 0},     // 3 green
    {0, 0, 255},     // 4 blue
    {255, 255, 0},   // 5 yellow
    {0, 255, 255},   // 6 cyan
    {255, 0, 255},   // 7 magenta
}};

int units(const FontEntry& e, unsigned char c)
{
    if (c < 32 || c > e.last)
        c = '.';
    return e.fixed ? e.fixed : e.widths[c - 32u];
}

// The DSP font's shapes: 5 x 7 dots a character (a row's bit 4 is its left dot), stretched over
// the character's cell. Small letters are drawn as capitals; a character without a shape as a
// hollow box, so that it still fills its cell.
struct Shape
{
    char c;
    std::array<uint8_t, 7> rows;
};

// clang-format off
constexpr Shape shapes[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
};
// clang-format on
constexpr std::array<uint8_t, 7> box{0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F};

const std::array<uint8_t, 7>& shape_of(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        c = uint8_t(c - 'a' + 'A');
    for (const Shape& s : shapes)
        if (uint8_t(s.c) == c)
            return s.rows;
    return box;
}

} // namespace

std::array<uint8_t, 3> osd_colour(int colour)
{
    return colour >= 0 && colour < osd_colours ? palette[size_t(colour)] : std::array<uint8_t, 3>{0, 0, 0};
}

int glyph_width(int size, unsigned char character)
{
    if (size < 1 || size > 7)
        return 0;
    if (size == 7)
        return 2 * units(font[5], '.');
    return 2 * units(font[size - 1], character);
}

int glyph_height(int size)
{
    if (size < 1 || size > 7)
        return 0;
    return 2 * font[std::min(size, 6) - 1].field_lines;
}

OsdLayer::OsdLayer(int lines) : lines_(lines), pixels_(size_t(frame_width) * size_t(lines), int8_t(-1)) {}

int OsdLayer::at(int x, int y) const
{
    if (x < 0 || y < 0 || x >= frame_width || y >= lines_)
        return osd_transparent;
    return pixels_[size_t(y) * frame_width + size_t(x)];
}

std::optional<Rect> OsdLayer::bounds() const
{
    int x0 = frame_width, y0 = lines_, x1 = -1, y1 = -1;
    for (int y = 0; y < lines_; ++y)
        for (int x = 0; x < frame_width; ++x)
            if (pixels_[size_t(y) * frame_width + size_t(x)] >= 0) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    if (x1 < 0)
        return std::nullopt;
    return Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

void OsdLayer::clear()
{
    std::fill(pixels_.begin(), pixels_.end(), int8_t(-1));
}

void OsdLayer::point(int x, int y, int colour)
{
    // Whatever falls off the frame is not drawn.
    if (x < 0 || y < 0 || x >= frame_width || y >= lines_ || colour < -1 || colour >= osd_colours)
        return;
    pixels_[size_t(y) * frame_width + size_t(x)] = int8_t(colour);
}

void OsdLayer::line(int x1, int y1, int x2, int y2, int colour)
{
    // Positions in 64 bits: the host passes the client's coordinates on unchecked, and the
    // difference of two ints needs 33 bits. Pixel i of the line (0 at the first end, `steps` at
    // the second) is the line's point rounded to the pixel grid; only the steps whose pixel can
    // fall on the frame are walked, so a line given from far outside costs no more than one
    // across the frame and still takes the slope its ends give it.
    const int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
    const int64_t steps = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
    if (steps == 0) {
        point(x1, y1, colour);
        return;
    }
    // Along the longer axis every step moves one pixel: the steps on the frame are a range.
    const bool x_major = (dx < 0 ? -dx : dx) == steps;
    const int64_t start = x_major ? x1 : y1, delta = x_major ? dx : dy;
    const int64_t extent = x_major ? frame_width : lines_;
    int64_t first = delta > 0 ? -start : start - (extent - 1);
    int64_t last = delta > 0 ? extent - 1 - start : start;
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, steps);
    // i x delta needs up to 64 bits unsigned; the rounding is exact in 128.
    auto along = [steps](int64_t from, int64_t d, int64_t i) {
        const __int128 twice = __int128(2) * i * d + steps;
        const __int128 q = twice / (2 * steps) - (twice % (2 * steps) < 0 ? 1 : 0);
        return int64_t(from + q);
    };
    for (int64_t i = first; i <= last; ++i) {
        const int64_t x = along(x1, dx, i), y = along(y1, dy, i);
        if (x >= 0 && x < frame_width && y >= 0 && y < lines_)
            point(int(x), int(y), colour);
    }
}

int OsdLayer::character(int x, int y, unsigned char c, int size, int colour)
{
    const int w = glyph_width(size, c), h = glyph_height(size);
    if (w == 0)
        return 0;
    if (c == ' ')
        return w;
    // Two pixels and two lines of every cell are spacing. The cell's pixels in 64 bits, clipped to
    // the frame: a character placed near the ends of int reaches past them.
    const int cols = std::max(1, w - 2), rows = std::max(1, h - 2);
    const std::array<uint8_t, 7>& shape = shape_of(c);
    const int64_t left = x, top = y;
    const int64_t px_from = std::max<int64_t>(0, -left), px_to = std::min<int64_t>(cols, frame_width - left);
    const int64_t py_from = std::max<int64_t>(0, -top), py_to = std::min<int64_t>(rows, lines_ - top);
    for (int64_t py = py_from; py < py_to; ++py)
        for (int64_t px = px_from; px < px_to; ++px)
            if (shape[size_t(py * 7 / rows)] >> (4 - px * 5 / cols) & 1)
                point(int(left + px), int(top + py), colour);
    return w;
}

void OsdLayer::text(int x, int y, std::string_view text, int size, int colour)
{
    for (int64_t at = x; unsigned char c : text) {
        if (at >= frame_width)
            break;
        at += character(int(at), y, c, size, colour);
    }
}

} // namespace vboard::display
