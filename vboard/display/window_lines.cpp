/*
 * Converts one line of the composed 4:2:0 frame into a window's pixel layout. Each destination
 * column picks a source column from a caller-given table. The caller picks the layout at run time
 * through convert_line, which hands off to one template instance per layout. The RGB layouts go
 * through a BT.601 table built at compile time, so each pixel costs a few table reads and
 * additions.
 */
#include "vboard/display/window_lines.h"

#include <algorithm>
#include <array>

namespace vboard::display {
namespace {

// ITU-R BT.601, studio range, in 8.8 fixed point: each sample value's term looked up, and the
// sums' 8-bit clip looked up too, so that a pixel costs a few additions.
struct Bt601
{
    // Shifting a sum right by 8 and adding this offset turns it into an index into clip. Sums
    // below zero give 0 and sums above 255 give 255.
    static constexpr int clip_offset = 384; // the sums, shifted, lie within [-278, 538]
    std::array<int, 256> luma{}, red_v{}, green_u{}, green_v{}, blue_u{};
    std::array<uint8_t, 1024> clip{};

    constexpr Bt601()
    {
        for (int i = 0; i < 256; ++i) {
            // The +128 is half of 256, so the later shift by 8 rounds to the nearest value.
            // Example: y = 16, v = 128 gives 128, which shifts to 0 (black). y = 235 gives 65390,
            // which shifts to 255.
            luma[size_t(i)] = 298 * (i - 16) + 128;
            red_v[size_t(i)] = 409 * (i - 128);
            green_u[size_t(i)] = -100 * (i - 128);
            green_v[size_t(i)] = -208 * (i - 128);
            blue_u[size_t(i)] = 516 * (i - 128);
        }
        for (int i = 0; i < 1024; ++i)
            clip[size_t(i)] = uint8_t(std::clamp(i - clip_offset, 0, 255));
    }
    // sum is an int, so the shift is arithmetic and negative sums stay negative before the offset
    // moves them into the table.
    uint8_t clipped(int sum) const { return clip[size_t((sum >> 8) + clip_offset)]; }
};
constexpr Bt601 bt601;

struct Rgb
{
    uint8_t r, g, b;
};
// y, u and v must be 0..255, because each one indexes a 256-entry table directly.
inline Rgb to_rgb(int y, int u, int v)
{
    const int c = bt601.luma[size_t(y)];
    return {bt601.clipped(c + bt601.red_v[size_t(v)]),
            bt601.clipped(c + bt601.green_u[size_t(u)] + bt601.green_v[size_t(v)]),
            bt601.clipped(c + bt601.blue_u[size_t(u)])};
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
                // Chroma is written only at even destination columns. A line of 5 columns
                // therefore writes 3 samples of each plane (x = 0, 2, 4).
                out_cb[x / 2] = in.cb[sx / 2];
                out_cr[x / 2] = in.cr[sx / 2];
            }
        } else if constexpr (format == LineFormat::uyvy) {
            // Even columns carry cb and odd columns carry cr, so each pair of columns comes out as
            // U, Y, V, Y.
            out[2 * x] = x % 2 ? in.cr[sx / 2] : in.cb[sx / 2];
            out[2 * x + 1] = y;
        } else {
            // Chroma is at half the horizontal resolution, so source column sx shares chroma
            // sample sx / 2 with its neighbour.
            const Rgb c = to_rgb(y, in.cb[sx / 2], in.cr[sx / 2]);
            if constexpr (format == LineFormat::rgb555 || format == LineFormat::rgb565) {
                // Example: white (255, 255, 255) packs to 0x7FFF in rgb555, since its top bit
                // stays clear, and to 0xFFFF in rgb565, where green keeps 6 bits.
                const uint16_t v = format == LineFormat::rgb555
                                       ? uint16_t((c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3)
                                       : uint16_t((c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3);
                // The low byte is written first.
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
    // A format value outside the enumerators matches no case, so nothing is written.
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
