/*
 * Decides, look after look, which pixels of a window get the overlay: those showing the key, and
 * those still showing what was drawn there, unless the window visibly repainted another pixel of
 * the same 16x16 tile. Per picture the caller calls choose, draws the chosen pixels and records
 * each with drew; reset starts over when the window or its size changes.
 */
#include "platform/ddraw/x11_presenter_pixels.h"

#include <algorithm>

namespace ddraw {

// Edges are clamped at zero, so {0,0,10,10} with {8,8,5,5} gives {8,8,2,2}, and disjoint areas
// give an empty area.
PixelArea PixelArea::intersect(const PixelArea& o) const
{
    const int left = std::max(x, o.x), top = std::max(y, o.y);
    const int right = std::min(x + width, o.x + o.width), bottom = std::min(y + height, o.y + o.height);
    return {left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
}

void DrawnPixels::reset(int width, int height)
{
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    drawn_.assign(size_t(width_) * size_t(height_), nothing);
}

std::vector<bool> DrawnPixels::choose(const Look& look)
{
    const PixelArea& a = look.area;
    const size_t count = size_t(std::max(a.width, 0)) * size_t(std::max(a.height, 0));
    std::vector<bool> draw(count, false);
    // An area reaching outside the window, or a Look of the wrong size, draws nothing and leaves
    // the memory as it was.
    if (a.x < 0 || a.y < 0 || a.x + a.width > width_ || a.y + a.height > height_ ||
        look.pixels.size() != count || look.keyed.size() != count || look.covered.size() != count)
        return draw;
    const int tiles_across = (width_ + tile - 1) / tile;
    auto tile_of = [&](int x, int y) { return size_t(y / tile) * size_t(tiles_across) + size_t(x / tile); };
    auto index = [&](int x, int y) { return size_t(y - a.y) * size_t(a.width) + size_t(x - a.x); };

    // A tile the window has painted in since the last look: none of its pixels is the video's now.
    std::vector<bool> lost(size_t(tiles_across) * size_t((height_ + tile - 1) / tile), false);
    // All lost tiles are found before any pixel is chosen, so a tile lost at its last pixel also
    // loses its first.
    for (int y = a.y; y < a.y + a.height; ++y)
        for (int x = a.x; x < a.x + a.width; ++x) {
            const size_t i = index(x, y);
            const unsigned long drawn = at(x, y);
            if (drawn != nothing && !look.covered[i] && look.pixels[i] != drawn && !look.keyed[i])
                lost[tile_of(x, y)] = true;
        }

    for (int y = a.y; y < a.y + a.height; ++y)
        for (int x = a.x; x < a.x + a.width; ++x) {
            const size_t i = index(x, y);
            if (look.covered[i])
                continue;
            unsigned long& drawn = at(x, y);
            // A pixel neither keyed nor still ours is forgotten, so it is not drawn again until
            // the key returns.
            const bool ours = drawn != nothing && look.pixels[i] == drawn && !lost[tile_of(x, y)];
            if (look.keyed[i] || ours)
                draw[i] = true;
            else
                drawn = nothing;
        }
    return draw;
}

void DrawnPixels::drew(int x, int y, unsigned long value)
{
    // Pixels outside the window are not recorded.
    if (x >= 0 && y >= 0 && x < width_ && y < height_)
        at(x, y) = value;
}

} // namespace ddraw
