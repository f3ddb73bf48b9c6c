// The plain row kernels, which define every output byte, and the choice of table.
#include "base/mediakit/picture_rows.h"

#include <algorithm>
#include <cstring>

namespace mediakit {
namespace {

// Fixed point with 14 fraction bits, rounded half away from zero. For example, 1.164 × 16384 =
// 19070.976 gives 19071, and -0.391 gives -6406.
constexpr int16_t q14(double factor)
{
    return static_cast<int16_t>(factor * 16384 + (factor < 0 ? -0.5 : 0.5));
}

// The black level after the luma gain, as the kernels compute it: hi_u(16 << 8, gain).
constexpr int16_t studio_black = static_cast<int16_t>((16 * 256 * q14(1.164)) >> 16);

// The offset is the half-step 32, for the later shift by six, minus the black level of 1191. Luma
// 16 then gives 1191 - 1159 = 32, which shifts to 0. Luma 235 gives 17506 - 1159 = 16347, which
// shifts to 255. The blue factor 2.018 in Q14 would be 33063, past the int16 range, so the table
// holds 2.018 - 1 and ChromaTerms adds the missing cb/4.
constexpr YuvToRgb kStudio = {q14(1.164),  static_cast<int16_t>(32 - studio_black),
                              q14(1.596),  q14(-0.391),
                              q14(-0.813), q14(2.018 - 1)};
// Full range needs no black-level shift, so the offset is only the rounding half-step.
constexpr YuvToRgb kFull = {q14(1.0), 32, q14(1.402), q14(-0.344136), q14(-0.714136), q14(1.772 - 1)};

int high_signed(int a, int b)
{
    // The upper 16 bits of the product, rounded toward minus infinity for negative values.
    return (a * b) >> 16;
}

int saturate16(int v)
{
    return std::clamp(v, -32768, 32767);
}

struct Rgb
{
    uint8_t r, g, b;
};

struct ChromaTerms
{
    int red, green, blue;

    // Chroma is centred on 128 and scaled so that every term is 64 times its value. This matches
    // the luma scale, where y × 256 × Q14 gain >> 16 is y × gain × 64.
    ChromaTerms(uint8_t u, uint8_t v, const YuvToRgb& k)
    {
        const int cb = (u - 128) * 256, cr = (v - 128) * 256;
        red = high_signed(cr, k.red_cr);
        green = high_signed(cb, k.green_cb) + high_signed(cr, k.green_cr);
        // cb >> 2 supplies the factor of 1 that the table leaves out of blue_cb.
        blue = high_signed(cb, k.blue_cb) + (cb >> 2);
    }

    Rgb pixel(uint8_t y, const YuvToRgb& k) const
    {
        const int luma =
            static_cast<int>((static_cast<unsigned>(y) * 256 * static_cast<uint16_t>(k.luma_gain)) >> 16) +
            k.offset;
        auto channel = [&](int term) {
            // The sum is clamped to 16 bits, shifted down by the scale of 64, then clamped to a
            // byte.
            return static_cast<uint8_t>(std::clamp(saturate16(luma + term) >> 6, 0, 255));
        };
        return {channel(red), channel(green), channel(blue)};
    }
};

// Every RGB format: the pixel's colour handed to a writer of Bytes bytes.
uint8_t filtered(const uint8_t* above, const uint8_t* line, const uint8_t* below, int x)
{
    // A 1-2-1 vertical blend with rounding: 10, 20 and 40 give (10 + 40 + 40 + 2) >> 2 = 23.
    return static_cast<uint8_t>((above[x] + 2 * line[x] + below[x] + 2) >> 2);
}

uint8_t sample_at(const PlaneRows& y, int x)
{
    // A row without a row above is taken unfiltered.
    return y.above ? filtered(y.above, y.line, y.below, x) : y.line[x];
}

template <int Bytes, typename Put>
void rgb_row(const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
             const YuvToRgb& k, Put put)
{
    for (int x = 0; x < width; ++x) {
        // Two neighbouring pixels share one chroma sample.
        const ChromaTerms c(u[x / 2], v[x / 2], k);
        put(out + static_cast<ptrdiff_t>(x) * Bytes, c.pixel(sample_at(y, x), k));
    }
}

// Low byte first.
void put16(uint8_t* p, unsigned value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void rgb24(const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, const YuvToRgb& k)
{
    rgb_row<3>(y, u, v, out, width, k, [](uint8_t* p, Rgb c) { p[0] = c.r, p[1] = c.g, p[2] = c.b; });
}

void bgr24(const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, const YuvToRgb& k)
{
    rgb_row<3>(y, u, v, out, width, k, [](uint8_t* p, Rgb c) { p[0] = c.b, p[1] = c.g, p[2] = c.r; });
}

void bgra32(const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
            const YuvToRgb& k)
{
    rgb_row<4>(y, u, v, out, width, k,
               [](uint8_t* p, Rgb c) { p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255; });
}

// Little-endian 16-bit pixels; each channel keeps its top bits.
void rgb565(const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
            const YuvToRgb& k)
{
    rgb_row<2>(y, u, v, out, width, k,
               [](uint8_t* p, Rgb c) { put16(p, (c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3); });
}

void rgb555(const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
            const YuvToRgb& k)
{
    rgb_row<2>(y, u, v, out, width, k,
               [](uint8_t* p, Rgb c) { put16(p, (c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3); });
}

// Pixel pairs of the 4:2:2 formats; `order` gives the position of Y0, U, Y1, V in a pair.
void packed_422(const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                const int (&order)[4])
{
    // An odd width still fills a whole last pair. Width 5 gives three pairs, and the last repeats
    // luma sample 4 as its second luma.
    for (int pair = 0; pair < (width + 1) / 2; ++pair) {
        const int x = 2 * pair;
        uint8_t* p = out + static_cast<ptrdiff_t>(pair) * 4;
        p[order[0]] = sample_at(y, x);
        p[order[1]] = u[pair];
        p[order[2]] = sample_at(y, x + 1 < width ? x + 1 : x);
        p[order[3]] = v[pair];
    }
}

void yuy2(const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, const YuvToRgb&)
{
    packed_422(y, u, v, out, width, {0, 1, 2, 3});
}

void uyvy(const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, const YuvToRgb&)
{
    // The order {1, 0, 3, 2} lays a pair out as U, Y0, V, Y1, against yuy2's Y0, U, Y1, V.
    packed_422(y, u, v, out, width, {1, 0, 3, 2});
}

void nv12(const PlaneRows& u, const PlaneRows& v, uint8_t* out, int pairs)
{
    // Interleaves U and V for each pair, each filtered when its plane has rows above and below.
    for (int i = 0; i < pairs; ++i) {
        out[2 * i] = sample_at(u, i);
        out[2 * i + 1] = sample_at(v, i);
    }
}

void deinterlace(const uint8_t* above, const uint8_t* line, const uint8_t* below, uint8_t* out, int width)
{
    for (int x = 0; x < width; ++x)
        out[x] = filtered(above, line, below, x);
}

constexpr RowKernels kPlain = {"plain", rgb24, bgr24, bgra32, rgb565, rgb555, yuy2, uyvy, nv12, deinterlace};

} // namespace

const YuvToRgb& yuv_to_rgb(ColorRange range)
{
    // Every range other than Full gets the studio table.
    return range == ColorRange::Full ? kFull : kStudio;
}

const RowKernels& plain_row_kernels()
{
    return kPlain;
}

std::vector<const RowKernels*> runnable_row_kernels()
{
    // The plain table comes first. The SSE2 and AVX2 tables are appended only when their getters
    // return one, so the last entry is AVX2 if present, else SSE2, else plain.
    std::vector<const RowKernels*> tables{&kPlain};
    for (const RowKernels* t : {sse2_row_kernels(), avx2_row_kernels()})
        if (t)
            tables.push_back(t);
    return tables;
}

const RowKernels& row_kernels()
{
    // The choice is made once, on the first call, and kept for the rest of the process.
    static const RowKernels& chosen = *runnable_row_kernels().back();
    return chosen;
}

} // namespace mediakit
