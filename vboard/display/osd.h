// The on-screen layer the DSP draws over a monitor output: points, lines, characters and text in
// eight palette colours, -1 erasing. Its font is the DSP's: one entry a text size, each character
// as wide and as tall as the board's font table says (a table unit is two pixels, a field line
// two frame lines), so that a client that places text with the metrics finds it where it asked.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vboard/display/board_layouts.h"

namespace vboard::display {

inline constexpr int osd_transparent = -1;
inline constexpr int osd_colours = 8;

// The palette's colours as R, G, B.
std::array<uint8_t, 3> osd_colour(int colour);

// The font of the DSP: a character's cell in frame pixels and lines (text sizes 1..7; a
// character the entry does not have is drawn as '.'; size 7 uses size 6's lines and the width of
// its '.'). 0 for a size outside 1..7.
int glyph_width(int size, unsigned char character);
int glyph_height(int size);

class OsdLayer
{
public:
    explicit OsdLayer(int lines = 480);
    int width() const { return frame_width; }
    int lines() const { return lines_; }
    // The colour at a pixel, -1 where nothing is drawn.
    int at(int x, int y) const;
    // The smallest rectangle holding every drawn pixel (none when the layer is clear).
    std::optional<Rect> bounds() const;

    void clear();
    void point(int x, int y, int colour);
    void line(int x1, int y1, int x2, int y2, int colour);
    // A character with its top left corner at (x, y); the width it took.
    int character(int x, int y, unsigned char c, int size, int colour);
    void text(int x, int y, std::string_view text, int size, int colour);

private:
    int lines_;
    std::vector<int8_t> pixels_;
};

} // namespace vboard::display
