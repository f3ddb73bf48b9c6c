// SSE2 row kernels: the plain kernels' arithmetic on 16 pixels at a time; the rest of a row goes
// to the plain kernel.
#include "base/mediakit/picture_rows.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace mediakit {
namespace {

struct Factors
{
    __m128i gain, offset, red_cr, green_cb, green_cr, blue_cb;
    explicit Factors(const YuvToRgb& k)
        : gain(_mm_set1_epi16(k.luma_gain)), offset(_mm_set1_epi16(k.offset)),
          red_cr(_mm_set1_epi16(k.red_cr)), green_cb(_mm_set1_epi16(k.green_cb)),
          green_cr(_mm_set1_epi16(k.green_cr)), blue_cb(_mm_set1_epi16(k.blue_cb))
    {
    }
};

// Pixels 0-7 in [0], 8-15 in [1]: 16-bit channel values before the clamp to 0..255.
struct Channels
{
    __m128i r[2], g[2], b[2];
};

inline __m128i load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// (a + 2b + c + 2) >> 2 in bytes: the rounded average of b and the truncated average of a and c
// (the rounded one less the bit it rounded up) is the same sum, rounded the same way.
inline __m128i filter3(__m128i a, __m128i b, __m128i c)
{
    const __m128i outer =
        _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1)));
    return _mm_avg_epu8(outer, b);
}

template <bool Filter> inline __m128i load_row(const PlaneRows& y, int x)
{
    if constexpr (Filter)
        return filter3(load(y.above + x), load(y.line + x), load(y.below + x));
    else
        return load(y.line + x);
}

inline __m128i load8(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

template <bool Filter>
inline Channels convert16(const PlaneRows& y, int x, const uint8_t* u, const uint8_t* v, const Factors& f)
{
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi8(-128);
    // (C - 128) << 8: the signed sample in the high byte.
    const __m128i cb = _mm_unpacklo_epi8(zero, _mm_xor_si128(load8(u + x / 2), bias));
    const __m128i cr = _mm_unpacklo_epi8(zero, _mm_xor_si128(load8(v + x / 2), bias));
    const __m128i red = _mm_mulhi_epi16(cr, f.red_cr);
    const __m128i green = _mm_add_epi16(_mm_mulhi_epi16(cb, f.green_cb), _mm_mulhi_epi16(cr, f.green_cr));
    const __m128i blue = _mm_add_epi16(_mm_mulhi_epi16(cb, f.blue_cb), _mm_srai_epi16(cb, 2));
    const __m128i luma = load_row<Filter>(y, x);
    const __m128i l[2] = {_mm_add_epi16(_mm_mulhi_epu16(_mm_unpacklo_epi8(zero, luma), f.gain), f.offset),
                          _mm_add_epi16(_mm_mulhi_epu16(_mm_unpackhi_epi8(zero, luma), f.gain), f.offset)};
    // Each chroma term serves two neighbouring pixels.
    const __m128i rr[2] = {_mm_unpacklo_epi16(red, red), _mm_unpackhi_epi16(red, red)};
    const __m128i gg[2] = {_mm_unpacklo_epi16(green, green), _mm_unpackhi_epi16(green, green)};
    const __m128i bb[2] = {_mm_unpacklo_epi16(blue, blue), _mm_unpackhi_epi16(blue, blue)};
    Channels c;
    for (int i = 0; i < 2; ++i) {
        c.r[i] = _mm_srai_epi16(_mm_adds_epi16(l[i], rr[i]), 6);
        c.g[i] = _mm_srai_epi16(_mm_adds_epi16(l[i], gg[i]), 6);
        c.b[i] = _mm_srai_epi16(_mm_adds_epi16(l[i], bb[i]), 6);
    }
    return c;
}

// Four vectors of four 32-bit pixels: bytes first, green, third, fourth.
inline void quads(__m128i first, __m128i green, __m128i third, __m128i fourth, __m128i out[4])
{
    const __m128i fg[2] = {_mm_unpacklo_epi8(first, green), _mm_unpackhi_epi8(first, green)};
    const __m128i tf[2] = {_mm_unpacklo_epi8(third, fourth), _mm_unpackhi_epi8(third, fourth)};
    for (int i = 0; i < 2; ++i) {
        out[2 * i] = _mm_unpacklo_epi16(fg[i], tf[i]);
        out[2 * i + 1] = _mm_unpackhi_epi16(fg[i], tf[i]);
    }
}

// Each format is a struct whose blocks() converts the row's whole blocks and answers where the
// plain kernel takes over; the luma filter is chosen once per row.
template <typename Format, bool Filter>
int blocks_from(int from, const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                const YuvToRgb& k)
{
    return from + Format::template blocks<Filter>(y.from(from), u + from / 2, v + from / 2,
                                                  out + from * Format::bytes, width - from, k);
}

// The whole blocks from the row's start, then one more block that ends where the row ends (at an
// even pixel, so it starts on a chroma sample): it converts some pixels again, to the same bytes,
// instead of leaving up to a block's worth to the plain kernel. The plain kernel takes what is left.
template <typename Format, bool Filter>
void convert_row(const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                 const YuvToRgb& k)
{
    int x = blocks_from<Format, Filter>(0, y, u, v, out, width, k);
    if (x < width && width >= Format::span)
        x = blocks_from<Format, Filter>((width - Format::span) & ~1, y, u, v, out, width, k);
    (plain_row_kernels().*Format::plain)(y.from(x), u + x / 2, v + x / 2, out + x * Format::bytes, width - x,
                                         k);
}

template <typename Format>
void convert(const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
             const YuvToRgb& k)
{
    if (y.above)
        convert_row<Format, true>(y, u, v, out, width, k);
    else
        convert_row<Format, false>(y, u, v, out, width, k);
}

struct Bgra32
{
    static constexpr int bytes = 4;
    static constexpr int span = 16; // pixels a block needs
    static constexpr ConvertRow RowKernels::*plain = &RowKernels::bgra32;
    template <bool Filter>
    static int blocks(const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                      const YuvToRgb& k)
    {
        const Factors f(k);
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            const Channels c = convert16<Filter>(y, x, u, v, f);
            __m128i q[4];
            quads(_mm_packus_epi16(c.b[0], c.b[1]), _mm_packus_epi16(c.g[0], c.g[1]),
                  _mm_packus_epi16(c.r[0], c.r[1]), _mm_set1_epi8(-1), q);
            for (int i = 0; i < 4; ++i)
                store(out + 4 * x + 16 * i, q[i]);
        }
        return x;
    }
};

// Three-byte pixels: each pair of 32-bit pixels closes up to six bytes and goes out in one 8-byte
// store that the next store partly overwrites, so a block needs two bytes of room past its end:
// a block runs only while a pixel of the row follows it.
template <bool RedFirst> struct Rgb24
{
    static constexpr int bytes = 3;
    static constexpr int span = 17; // pixels a block needs
    static constexpr ConvertRow RowKernels::*plain = RedFirst ? &RowKernels::rgb24 : &RowKernels::bgr24;
    template <bool Filter>
    static int blocks(const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                      const YuvToRgb& k)
    {
        const Factors f(k);
        const __m128i low = _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF), high = _mm_slli_epi64(low, 32);
        int x = 0;
        for (; x + 16 < width; x += 16) {
            const Channels c = convert16<Filter>(y, x, u, v, f);
            const __m128i r = _mm_packus_epi16(c.r[0], c.r[1]), b = _mm_packus_epi16(c.b[0], c.b[1]);
            __m128i q[4];
            quads(RedFirst ? r : b, _mm_packus_epi16(c.g[0], c.g[1]), RedFirst ? b : r, _mm_setzero_si128(),
                  q);
            uint8_t* p = out + 3 * x;
            for (int i = 0; i < 4; ++i) {
                const __m128i six =
                    _mm_or_si128(_mm_and_si128(q[i], low), _mm_srli_epi64(_mm_and_si128(q[i], high), 8));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 12 * i), six);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 12 * i + 6), _mm_srli_si128(six, 8));
            }
        }
        return x;
    }
};

// 16-bit pixels from the clamped channels: red's top five bits at RedShift, green's GreenBits top
// bits at 5, blue's top five bits at 0.
template <int RedShift, int GreenBits> struct Rgb16
{
    static constexpr int bytes = 2;
    static constexpr int span = 16; // pixels a block needs
    static constexpr ConvertRow RowKernels::*plain =
        RedShift == 11 ? &RowKernels::rgb565 : &RowKernels::rgb555;
    template <bool Filter>
    static int blocks(const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                      const YuvToRgb& k)
    {
        const Factors f(k);
        const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(255);
        const __m128i red_mask = _mm_set1_epi16(0xF8);
        const __m128i green_mask = _mm_set1_epi16((0xFF << (8 - GreenBits)) & 0xFF);
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            const Channels c = convert16<Filter>(y, x, u, v, f);
            for (int i = 0; i < 2; ++i) {
                const __m128i r = _mm_min_epi16(_mm_max_epi16(c.r[i], zero), top);
                const __m128i g = _mm_min_epi16(_mm_max_epi16(c.g[i], zero), top);
                const __m128i b = _mm_min_epi16(_mm_max_epi16(c.b[i], zero), top);
                const __m128i packed =
                    _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(r, red_mask), RedShift - 3),
                                              _mm_slli_epi16(_mm_and_si128(g, green_mask), GreenBits - 3)),
                                 _mm_srli_epi16(b, 3));
                store(out + 2 * x + 16 * i, packed);
            }
        }
        return x;
    }
};

template <bool LumaFirst> struct Packed422
{
    static constexpr int bytes = 2;
    static constexpr int span = 16; // pixels a block needs
    static constexpr ConvertRow RowKernels::*plain = LumaFirst ? &RowKernels::yuy2 : &RowKernels::uyvy;
    template <bool Filter>
    static int blocks(const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                      const YuvToRgb&)
    {
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            const __m128i luma = load_row<Filter>(y, x);
            const __m128i uv = _mm_unpacklo_epi8(load8(u + x / 2), load8(v + x / 2));
            store(out + 2 * x, LumaFirst ? _mm_unpacklo_epi8(luma, uv) : _mm_unpacklo_epi8(uv, luma));
            store(out + 2 * x + 16, LumaFirst ? _mm_unpackhi_epi8(luma, uv) : _mm_unpackhi_epi8(uv, luma));
        }
        return x;
    }
};

// The whole blocks of a row, the last one ending with the row: it goes over some bytes again, to
// the same values, instead of leaving up to a block to the plain kernel. False: the row is
// shorter than a block.
template <typename Block> inline bool row_blocks(int width, Block block)
{
    if (width < 16)
        return false;
    for (int x = 0;; x += 16) {
        x = std::min(x, width - 16);
        block(x);
        if (x + 16 == width)
            return true;
    }
}

template <bool Filter> void nv12_rows(const PlaneRows& u, const PlaneRows& v, uint8_t* out, int pairs)
{
    const bool done = row_blocks(pairs, [&](int i) {
        const __m128i a = load_row<Filter>(u, i), b = load_row<Filter>(v, i);
        store(out + 2 * i, _mm_unpacklo_epi8(a, b));
        store(out + 2 * i + 16, _mm_unpackhi_epi8(a, b));
    });
    if (!done)
        plain_row_kernels().nv12(u, v, out, pairs);
}

void nv12(const PlaneRows& u, const PlaneRows& v, uint8_t* out, int pairs)
{
    if (u.above)
        nv12_rows<true>(u, v, out, pairs);
    else
        nv12_rows<false>(u, v, out, pairs);
}

void deinterlace(const uint8_t* above, const uint8_t* line, const uint8_t* below, uint8_t* out, int width)
{
    const bool done = row_blocks(
        width, [&](int x) { store(out + x, filter3(load(above + x), load(line + x), load(below + x))); });
    if (!done)
        plain_row_kernels().deinterlace(above, line, below, out, width);
}

constexpr RowKernels kSse2 = {"sse2",
                              convert<Rgb24<true>>,
                              convert<Rgb24<false>>,
                              convert<Bgra32>,
                              convert<Rgb16<11, 6>>,
                              convert<Rgb16<10, 5>>,
                              convert<Packed422<true>>,
                              convert<Packed422<false>>,
                              nv12,
                              deinterlace};

} // namespace

const RowKernels* sse2_row_kernels()
{
    return &kSse2;
}

} // namespace mediakit

#else

namespace mediakit {
const RowKernels* sse2_row_kernels()
{
    return nullptr;
}
} // namespace mediakit

#endif
