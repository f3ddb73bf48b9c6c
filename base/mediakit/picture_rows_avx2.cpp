// AVX2 row kernels: the plain kernels' arithmetic on 32 pixels at a time, the rest of a row to the
// plain kernel. Only the functions of this file use the instructions (a target attribute each, not
// a file-wide flag), so nothing shared with other files is built for AVX2 by accident. Unpacking
// works within each 128-bit half, so pixels 0-7 and 16-23 travel together until a final swap of
// halves before each store.
#include "base/mediakit/picture_rows.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>

#define AVX2_KERNEL [[gnu::target("avx2")]]

namespace mediakit {
namespace {

struct Factors
{
    __m256i gain, offset, red_cr, green_cb, green_cr, blue_cb;
};

AVX2_KERNEL inline Factors factors(const YuvToRgb& k)
{
    return {_mm256_set1_epi16(k.luma_gain), _mm256_set1_epi16(k.offset),   _mm256_set1_epi16(k.red_cr),
            _mm256_set1_epi16(k.green_cb),  _mm256_set1_epi16(k.green_cr), _mm256_set1_epi16(k.blue_cb)};
}

// Even pixels in e, odd pixels in o, pair i in 16-bit lane i: 16-bit values before the clamp.
// Kept apart, each pixel pair lines up with its chroma sample and no term is duplicated.
struct Channels
{
    __m256i re, ro, ge, go, be, bo;
};

AVX2_KERNEL inline __m256i load(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

AVX2_KERNEL inline __m128i load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

AVX2_KERNEL inline void store(uint8_t* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// The two vectors of halves in memory order: low halves first, then high halves.
AVX2_KERNEL inline void store_halves(uint8_t* p, __m256i first, __m256i second)
{
    store(p, _mm256_permute2x128_si256(first, second, 0x20));
    store(p + 32, _mm256_permute2x128_si256(first, second, 0x31));
}

// (a + 2b + c + 2) >> 2 in bytes, as the SSE2 kernel does it.
AVX2_KERNEL inline __m256i filter3(__m256i a, __m256i b, __m256i c)
{
    const __m256i outer =
        _mm256_sub_epi8(_mm256_avg_epu8(a, c), _mm256_and_si256(_mm256_xor_si256(a, c), _mm256_set1_epi8(1)));
    return _mm256_avg_epu8(outer, b);
}

template <bool Filter> AVX2_KERNEL inline __m256i load_row(const PlaneRows& y, int x)
{
    if constexpr (Filter)
        return filter3(load(y.above + x), load(y.line + x), load(y.below + x));
    else
        return load(y.line + x);
}

AVX2_KERNEL inline __m256i channel(__m256i luma, __m256i term)
{
    return _mm256_srai_epi16(_mm256_adds_epi16(luma, term), 6);
}

template <bool Filter>
AVX2_KERNEL inline Channels convert32(const PlaneRows& y, int x, const uint8_t* u, const uint8_t* v,
                                      const Factors& f)
{
    const __m128i bias = _mm_set1_epi8(-128);
    // (C - 128) << 8, chroma 0-7 in the low half and 8-15 in the high half.
    const __m256i cb = _mm256_slli_epi16(_mm256_cvtepi8_epi16(_mm_xor_si128(load16(u + x / 2), bias)), 8);
    const __m256i cr = _mm256_slli_epi16(_mm256_cvtepi8_epi16(_mm_xor_si128(load16(v + x / 2), bias)), 8);
    const __m256i red = _mm256_mulhi_epi16(cr, f.red_cr);
    const __m256i green =
        _mm256_add_epi16(_mm256_mulhi_epi16(cb, f.green_cb), _mm256_mulhi_epi16(cr, f.green_cr));
    const __m256i blue = _mm256_add_epi16(_mm256_mulhi_epi16(cb, f.blue_cb), _mm256_srai_epi16(cb, 2));
    // Y << 8 of the even and the odd pixel of each pair.
    const __m256i luma = load_row<Filter>(y, x);
    const __m256i even = _mm256_slli_epi16(luma, 8), odd = _mm256_and_si256(luma, _mm256_set1_epi16(-256));
    const __m256i le = _mm256_add_epi16(_mm256_mulhi_epu16(even, f.gain), f.offset);
    const __m256i lo = _mm256_add_epi16(_mm256_mulhi_epu16(odd, f.gain), f.offset);
    return {channel(le, red),   channel(lo, red),  channel(le, green),
            channel(lo, green), channel(le, blue), channel(lo, blue)};
}

// One channel's bytes in pixel order from its even and odd values, clamped to 0..255.
AVX2_KERNEL inline __m256i channel_bytes(__m256i even, __m256i odd)
{
    const __m256i interleave = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1,
                                                9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    return _mm256_shuffle_epi8(_mm256_packus_epi16(even, odd), interleave);
}

// 32-bit pixels, bytes first, green, third, fourth: out[0] pixels 0-3 | 16-19, out[1] 4-7 | 20-23,
// out[2] 8-11 | 24-27, out[3] 12-15 | 28-31.
AVX2_KERNEL inline void quads(const Channels& c, bool red_first, __m256i fourth, __m256i out[4])
{
    const __m256i r = channel_bytes(c.re, c.ro), b = channel_bytes(c.be, c.bo);
    const __m256i first = red_first ? r : b, third = red_first ? b : r;
    const __m256i green = channel_bytes(c.ge, c.go);
    const __m256i fg[2] = {_mm256_unpacklo_epi8(first, green), _mm256_unpackhi_epi8(first, green)};
    const __m256i tf[2] = {_mm256_unpacklo_epi8(third, fourth), _mm256_unpackhi_epi8(third, fourth)};
    for (int i = 0; i < 2; ++i) {
        out[2 * i] = _mm256_unpacklo_epi16(fg[i], tf[i]);
        out[2 * i + 1] = _mm256_unpackhi_epi16(fg[i], tf[i]);
    }
}

// Each format is a struct whose blocks() converts the row's whole blocks and answers where the
// plain kernel takes over; the luma filter is chosen once per row.
template <typename Format, bool Filter>
AVX2_KERNEL int blocks_from(int from, const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                            int width, const YuvToRgb& k)
{
    return from + Format::template blocks<Filter>(y.from(from), u + from / 2, v + from / 2,
                                                  out + from * Format::bytes, width - from, k);
}

// The whole blocks from the row's start, then one more block that ends where the row ends (at an
// even pixel, so it starts on a chroma sample): it converts some pixels again, to the same bytes,
// instead of leaving up to a block's worth to the plain kernel. The plain kernel takes what is left.
template <typename Format, bool Filter>
AVX2_KERNEL void convert_row(const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                             const YuvToRgb& k)
{
    int x = blocks_from<Format, Filter>(0, y, u, v, out, width, k);
    if (x < width && width >= Format::span)
        x = blocks_from<Format, Filter>((width - Format::span) & ~1, y, u, v, out, width, k);
    (plain_row_kernels().*Format::plain)(y.from(x), u + x / 2, v + x / 2, out + x * Format::bytes, width - x,
                                         k);
}

template <typename Format>
AVX2_KERNEL void convert(const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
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
    static constexpr int span = 32; // pixels a block needs
    static constexpr ConvertRow RowKernels::*plain = &RowKernels::bgra32;
    template <bool Filter>
    AVX2_KERNEL static int blocks(const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                                  int width, const YuvToRgb& k)
    {
        const Factors f = factors(k);
        int x = 0;
        for (; x + 32 <= width; x += 32) {
            __m256i q[4];
            quads(convert32<Filter>(y, x, u, v, f), false, _mm256_set1_epi8(-1), q);
            uint8_t* p = out + 4 * x;
            store(p, _mm256_permute2x128_si256(q[0], q[1], 0x20));
            store(p + 32, _mm256_permute2x128_si256(q[2], q[3], 0x20));
            store(p + 64, _mm256_permute2x128_si256(q[0], q[1], 0x31));
            store(p + 96, _mm256_permute2x128_si256(q[2], q[3], 0x31));
        }
        return x;
    }
};

// Each half of four 32-bit pixels closes up to twelve bytes and goes out in a 16-byte store that
// the next store partly overwrites, so a block needs four bytes of room past its end: a block runs
// only while two pixels of the row follow it.
template <bool RedFirst> struct Rgb24
{
    static constexpr int bytes = 3;
    static constexpr int span = 34; // pixels a block needs
    static constexpr ConvertRow RowKernels::*plain = RedFirst ? &RowKernels::rgb24 : &RowKernels::bgr24;
    template <bool Filter>
    AVX2_KERNEL static int blocks(const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                                  int width, const YuvToRgb& k)
    {
        const Factors f = factors(k);
        const __m256i close_up = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                                  1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        int x = 0;
        for (; x + 34 <= width; x += 32) {
            __m256i q[4];
            quads(convert32<Filter>(y, x, u, v, f), RedFirst, _mm256_setzero_si256(), q);
            uint8_t* p = out + 3 * x;
            for (int i = 0; i < 4; ++i) {
                q[i] = _mm256_shuffle_epi8(q[i], close_up);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 12 * i), _mm256_castsi256_si128(q[i]));
            }
            for (int i = 0; i < 4; ++i)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 48 + 12 * i),
                                 _mm256_extracti128_si256(q[i], 1));
        }
        return x;
    }
};

AVX2_KERNEL inline __m256i clamp_byte(__m256i a)
{
    return _mm256_min_epi16(_mm256_max_epi16(a, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}

// 16-bit pixels: red's top five bits at RedShift, green's top GreenBits bits at 5, blue's top
// five bits at 0; even and odd pixels packed apart, then interleaved.
template <int RedShift, int GreenBits> struct Rgb16
{
    static constexpr int bytes = 2;
    static constexpr int span = 32; // pixels a block needs
    static constexpr ConvertRow RowKernels::*plain =
        RedShift == 11 ? &RowKernels::rgb565 : &RowKernels::rgb555;

    AVX2_KERNEL static __m256i pack(__m256i r, __m256i g, __m256i b)
    {
        const __m256i red_mask = _mm256_set1_epi16(0xF8);
        const __m256i green_mask = _mm256_set1_epi16(static_cast<int16_t>((0xFF << (8 - GreenBits)) & 0xFF));
        return _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(clamp_byte(r), red_mask), RedShift - 3),
                            _mm256_slli_epi16(_mm256_and_si256(clamp_byte(g), green_mask), GreenBits - 3)),
            _mm256_srli_epi16(clamp_byte(b), 3));
    }

    template <bool Filter>
    AVX2_KERNEL static int blocks(const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                                  int width, const YuvToRgb& k)
    {
        const Factors f = factors(k);
        int x = 0;
        for (; x + 32 <= width; x += 32) {
            const Channels c = convert32<Filter>(y, x, u, v, f);
            const __m256i even = pack(c.re, c.ge, c.be), odd = pack(c.ro, c.go, c.bo);
            store_halves(out + 2 * x, _mm256_unpacklo_epi16(even, odd), _mm256_unpackhi_epi16(even, odd));
        }
        return x;
    }
};

template <bool LumaFirst> struct Packed422
{
    static constexpr int bytes = 2;
    static constexpr int span = 32; // pixels a block needs
    static constexpr ConvertRow RowKernels::*plain = LumaFirst ? &RowKernels::yuy2 : &RowKernels::uyvy;
    template <bool Filter>
    AVX2_KERNEL static int blocks(const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                                  int width, const YuvToRgb&)
    {
        int x = 0;
        for (; x + 32 <= width; x += 32) {
            const __m256i luma = load_row<Filter>(y, x);
            const __m128i cu = load16(u + x / 2), cv = load16(v + x / 2);
            const __m256i uv = _mm256_set_m128i(_mm_unpackhi_epi8(cu, cv), _mm_unpacklo_epi8(cu, cv));
            const __m256i lo = LumaFirst ? _mm256_unpacklo_epi8(luma, uv) : _mm256_unpacklo_epi8(uv, luma);
            const __m256i hi = LumaFirst ? _mm256_unpackhi_epi8(luma, uv) : _mm256_unpackhi_epi8(uv, luma);
            store_halves(out + 2 * x, lo, hi);
        }
        return x;
    }
};

// The whole blocks of a row, the last one ending with the row: it goes over some bytes again, to
// the same values, instead of leaving up to a block to the plain kernel. False: the row is
// shorter than a block.
template <typename Block> AVX2_KERNEL inline bool row_blocks(int width, Block block)
{
    if (width < 32)
        return false;
    for (int x = 0;; x += 32) {
        x = std::min(x, width - 32);
        block(x);
        if (x + 32 == width)
            return true;
    }
}

template <bool Filter> struct Nv12Block
{
    const PlaneRows &u, &v;
    uint8_t* out;
    AVX2_KERNEL void operator()(int i) const
    {
        const __m256i a = load_row<Filter>(u, i), b = load_row<Filter>(v, i);
        store_halves(out + 2 * i, _mm256_unpacklo_epi8(a, b), _mm256_unpackhi_epi8(a, b));
    }
};

AVX2_KERNEL void nv12(const PlaneRows& u, const PlaneRows& v, uint8_t* out, int pairs)
{
    const bool done = u.above ? row_blocks(pairs, Nv12Block<true>{u, v, out})
                              : row_blocks(pairs, Nv12Block<false>{u, v, out});
    if (!done)
        plain_row_kernels().nv12(u, v, out, pairs);
}

struct FilterBlock
{
    const uint8_t *above, *line, *below;
    uint8_t* out;
    AVX2_KERNEL void operator()(int x) const
    {
        store(out + x, filter3(load(above + x), load(line + x), load(below + x)));
    }
};

AVX2_KERNEL void deinterlace(const uint8_t* above, const uint8_t* line, const uint8_t* below, uint8_t* out,
                             int width)
{
    if (!row_blocks(width, FilterBlock{above, line, below, out}))
        plain_row_kernels().deinterlace(above, line, below, out, width);
}

constexpr RowKernels kAvx2 = {"avx2",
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

const RowKernels* avx2_row_kernels()
{
    return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr;
}

} // namespace mediakit

#else

namespace mediakit {
const RowKernels* avx2_row_kernels()
{
    return nullptr;
}
} // namespace mediakit

#endif
