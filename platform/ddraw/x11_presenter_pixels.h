// Which pixels of a window the presenter lays the overlay on, as the overlay engine shows it where
// the screen has the colour key. Drawing the video into the window replaces the key there, so the
// presenter remembers what it drew at each pixel, in the window's own coordinates (they hold when
// the window moves): a pixel that still shows what was drawn is drawn again. A pixel the window has
// painted since is the window's: it ends the presenter's claim on every pixel of its tile, so that
// a page painted over the video, even where one of its colours happens to equal the picture's,
// is left to the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ddraw {

struct PixelArea
{
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    bool contains(const PixelArea& o) const
    {
        return o.x >= x && o.y >= y && o.x + o.width <= x + width && o.y + o.height <= y + height;
    }
    PixelArea intersect(const PixelArea& o) const;
    PixelArea moved(int dx, int dy) const { return {x + dx, y + dy, width, height}; }
};

class DrawnPixels
{
public:
    static constexpr int tile = 16;

    // A window of this size, nothing drawn in it yet.
    void reset(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }

    // What the window shows in an area inside it, row by row.
    struct Look
    {
        PixelArea area;
        std::vector<unsigned long> pixels;
        std::vector<bool> keyed;   // the pixel has the colour key
        std::vector<bool> covered; // another window hides the pixel
    };
    // The pixels of the area to draw, row by row; forgets the pixels the window has painted since
    // they were drawn. Hidden pixels are neither drawn nor forgotten.
    std::vector<bool> choose(const Look& look);

    // What was drawn at a pixel.
    void drew(int x, int y, unsigned long value);

private:
    static constexpr unsigned long nothing = ~0ul; // no pixel of a 24- or 32-bit window has this value
    unsigned long& at(int x, int y) { return drawn_[size_t(y) * size_t(width_) + size_t(x)]; }

    int width_ = 0, height_ = 0;
    std::vector<unsigned long> drawn_;
};

} // namespace ddraw
