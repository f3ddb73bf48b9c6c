#include "vboard/display/window_lines.h"

#include <algorithm>

namespace vboard::display {
namespace {

uint8_t clamp8(int v)
{
    return uint8_t(std::clamp(v, 0, 255));
}

// ITU-R BT.601, studio range.
struct Rgb
{
    uint8_t r, g, b;
};
Rgb to_rgb(int y, int u, int v)
{
    const int c = 298 * (y - 16);
    return {clamp8((c + 409 * (v - 128) + 128) >> 8),
            clamp8((c - 100 * (u - 128) - 208 * (v - 128) + 128) >> 8),
            clamp8((c + 516 * (u - 128) + 128) >> 8)};
}

// One loop per layout, so that the per-pixel work has no choice left in it.
template <LineFormat format>
void convert(const SourceLine& in, std::span<const uint32_t> source_column, uint8_t* out, uint8_t* out_cb,
             uint8_t* out_cr)
{
    for (size_t x = 0; x < source_column.size(); ++x) {
        const uint32_t sx = source_column[x];
        const uint8_t y = in.luma[sx];
        if constexpr (format == LineFormat::grey) {
            out[x] = y;
        } else if constexpr (format == LineFormat::yv12) {
            out[x] = y;
            if (x % 2 == 0) {
                out_cb[x / 2] = in.cb[sx / 2];
                out_cr[x / 2] = in.cr[sx / 2];
            }
        } else if constexpr (format == LineFormat::uyvy) {
            out[2 * x] = x % 2 ? in.cr[sx / 2] : in.cb[sx / 2];
            out[2 * x + 1] = y;
        } else {
            const Rgb c = to_rgb(y, in.cb[sx / 2], in.cr[sx / 2]);
            if constexpr (format == LineFormat::rgb555 || format == LineFormat::rgb565) {
                const uint16_t v = format == LineFormat::rgb555
                                       ? uint16_t((c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3)
                                       : uint16_t((c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3);
                out[2 * x] = uint8_t(v);
                out[2 * x + 1] = uint8_t(v >> 8);
            } else if constexpr (format == LineFormat::rgb24) {
                uint8_t* p = out + 3 * x;
                p[0] = c.b, p[1] = c.g, p[2] = c.r;
            } else {
                uint8_t* p = out + 4 * x;
                p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 0;
            }
        }
    }
}

} // namespace

void convert_line(LineFormat format, const SourceLine& in, std::span<const uint32_t> source_column,
                  uint8_t* out, uint8_t* out_cb, uint8_t* out_cr)
{
    switch (format) {
    case LineFormat::rgb555:
        return convert<LineFormat::rgb555>(in, source_column, out, out_cb, out_cr);
    case LineFormat::rgb565:
        return convert<LineFormat::rgb565>(in, source_column, out, out_cb, out_cr);
    case LineFormat::rgb24:
        return convert<LineFormat::rgb24>(in, source_column, out, out_cb, out_cr);
    case LineFormat::rgb32:
        return convert<LineFormat::rgb32>(in, source_column, out, out_cb, out_cr);
    case LineFormat::yv12:
        return convert<LineFormat::yv12>(in, source_column, out, out_cb, out_cr);
    case LineFormat::uyvy:
        return convert<LineFormat::uyvy>(in, source_column, out, out_cb, out_cr);
    case LineFormat::grey:
        return convert<LineFormat::grey>(in, source_column, out, out_cb, out_cr);
    }
}

} // namespace vboard::display
