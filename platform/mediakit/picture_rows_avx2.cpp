// AVX2 row kernels: the plain kernels' arithmetic on 32 pixels at a time, the rest of a row to the
// plain kernel. Only the functions of this file use the instructions (a target attribute each, not
// a file-wide flag), so nothing shared with other files is built for AVX2 by accident. Unpacking
// works within each 128-bit half, so pixels 0-7 and 16-23 travel together until a final swap of
// halves before each store.
#include "platform/mediakit/picture_rows.h"

#if defined(__x86_64__)
#include <immintrin.h>

// Callers reach these functions only through kAvx2, which avx2_row_kernels returns only when the
// running CPU reports AVX2.
#define AVX2_KERNEL [[gnu::target("avx2")]]

namespace mediakit {
namespace {

struct Factors
{
    __m256i gain, offset, red_cr, green_cb, green_cr, blue_cb;
};

// Each coefficient is broadcast to all sixteen 16-bit lanes once per row call, outside the block
// loops.
AVX2_KERNEL inline Factors factors(const YuvToRgb& k)
{
    return {_mm256_set1_epi16(k.luma_gain), _mm256_set1_epi16(k.offset),   _mm256_set1_epi16(k.red_cr),
            _mm256_set1_epi16(k.green_cb),  _mm256_set1_epi16(k.green_cr), _mm256_set1_epi16(k.blue_cb)};
}

// [0]: pixels 0-7 and 16-23; [1]: pixels 8-15 and 24-31; 16-bit values before the clamp.
struct Channels
{
    __m256i r[2], g[2], b[2];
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
    // Selector 0x20 takes both low halves and 0x31 both high halves. With first holding pixels 0-7
    // | 16-23 and second 8-15 | 24-31, the two stores write pixels 0-15 and then 16-31.
    store(p, _mm256_permute2x128_si256(first, second, 0x20));
    store(p + 32, _mm256_permute2x128_si256(first, second, 0x31));
}

AVX2_KERNEL inline Channels convert32(const uint8_t* y, const uint8_t* u, const uint8_t* v, const Factors& f)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m128i bias = _mm_set1_epi8(-128);
    // (C - 128) << 8, chroma 0-7 in the low half and 8-15 in the high half.
    const __m256i cb = _mm256_slli_epi16(_mm256_cvtepi8_epi16(_mm_xor_si128(load16(u), bias)), 8);
    const __m256i cr = _mm256_slli_epi16(_mm256_cvtepi8_epi16(_mm_xor_si128(load16(v), bias)), 8);
    const __m256i red = _mm256_mulhi_epi16(cr, f.red_cr);
    const __m256i green =
        _mm256_add_epi16(_mm256_mulhi_epi16(cb, f.green_cb), _mm256_mulhi_epi16(cr, f.green_cr));
    // Adding cb >> 2 makes the effective Cb factor blue_cb + 16384 on the same scale as the
    // products.
    const __m256i blue = _mm256_add_epi16(_mm256_mulhi_epi16(cb, f.blue_cb), _mm256_srai_epi16(cb, 2));
    const __m256i luma = load(y);
    // A zero byte below each luma byte makes Y << 8, so the unsigned mulhi gives Y * gain / 256.
    // The per-lane unpacks take pixels 0-7 | 16-23 and 8-15 | 24-31, the order Channels keeps.
    const __m256i l[2] = {
        _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, luma), f.gain), f.offset),
        _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, luma), f.gain), f.offset)};
    // Doubling each chroma term gives each pair of neighbouring pixels one value: the low unpack
    // spreads chroma 0-3 over pixels 0-7 and chroma 8-11 over 16-23, matching l[0].
    const __m256i rr[2] = {_mm256_unpacklo_epi16(red, red), _mm256_unpackhi_epi16(red, red)};
    const __m256i gg[2] = {_mm256_unpacklo_epi16(green, green), _mm256_unpackhi_epi16(green, green)};
    const __m256i bb[2] = {_mm256_unpacklo_epi16(blue, blue), _mm256_unpackhi_epi16(blue, blue)};
    Channels c;
    for (int i = 0; i < 2; ++i) {
        // The saturating add and the arithmetic shift by 6 leave signed values that can fall below
        // 0 or above 255; the packs and clamp_byte bound them later.
        c.r[i] = _mm256_srai_epi16(_mm256_adds_epi16(l[i], rr[i]), 6);
        c.g[i] = _mm256_srai_epi16(_mm256_adds_epi16(l[i], gg[i]), 6);
        c.b[i] = _mm256_srai_epi16(_mm256_adds_epi16(l[i], bb[i]), 6);
    }
    return c;
}

// 32-bit pixels, bytes first, green, third, fourth: out[0] pixels 0-3 | 16-19, out[1] 4-7 | 20-23,
// out[2] 8-11 | 24-27, out[3] 12-15 | 28-31.
AVX2_KERNEL inline void quads(const Channels& c, bool red_first, __m256i fourth, __m256i out[4])
{
    // The unsigned saturating pack clamps to 0-255 and, working per lane, leaves pixels 0-15 in
    // the low lane and 16-31 in the high lane, in order.
    const __m256i r = _mm256_packus_epi16(c.r[0], c.r[1]), b = _mm256_packus_epi16(c.b[0], c.b[1]);
    const __m256i first = red_first ? r : b, third = red_first ? b : r;
    const __m256i green = _mm256_packus_epi16(c.g[0], c.g[1]);
    const __m256i fg[2] = {_mm256_unpacklo_epi8(first, green), _mm256_unpackhi_epi8(first, green)};
    const __m256i tf[2] = {_mm256_unpacklo_epi8(third, fourth), _mm256_unpackhi_epi8(third, fourth)};
    for (int i = 0; i < 2; ++i) {
        out[2 * i] = _mm256_unpacklo_epi16(fg[i], tf[i]);
        out[2 * i + 1] = _mm256_unpackhi_epi16(fg[i], tf[i]);
    }
}

AVX2_KERNEL void bgra32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                        const YuvToRgb& k)
{
    const Factors f = factors(k);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i q[4];
        quads(convert32(y + x, u + x / 2, v + x / 2, f), false, _mm256_set1_epi8(-1), q);
        uint8_t* p = out + 4 * x;
        // Pairing the low halves of q[0] and q[1] writes pixels 0-7, and q[2] with q[3] writes
        // 8-15; the high halves then give 16-23 and 24-31.
        store(p, _mm256_permute2x128_si256(q[0], q[1], 0x20));
        store(p + 32, _mm256_permute2x128_si256(q[2], q[3], 0x20));
        store(p + 64, _mm256_permute2x128_si256(q[0], q[1], 0x31));
        store(p + 96, _mm256_permute2x128_si256(q[2], q[3], 0x31));
    }
    // The plain kernel takes the 0-31 pixels left: for width 100 it converts the last 4, with
    // chroma starting at 48.
    plain_row_kernels().bgra32(y + x, u + x / 2, v + x / 2, out + 4 * x, width - x, k);
}

// Each half of four 32-bit pixels closes up to twelve bytes and goes out in a 16-byte store that
// the next store partly overwrites, so a block needs four bytes of room past its end: a block runs
// only while two pixels of the row follow it.
AVX2_KERNEL void rgb24_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                           const YuvToRgb& k, bool red_first)
{
    const Factors f = factors(k);
    // Within each lane this keeps bytes 0-2 of each four-byte pixel and zeroes the last four
    // bytes, since an index with the high bit set writes 0.
    const __m256i close_up = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2,
                                              4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    // For width 64 only the first block runs (32 + 34 > 64). Its last 16-byte store ends at byte
    // 100, four bytes past the block's 96.
    for (; x + 34 <= width; x += 32) {
        __m256i q[4];
        quads(convert32(y + x, u + x / 2, v + x / 2, f), red_first, _mm256_setzero_si256(), q);
        uint8_t* p = out + 3 * x;
        for (int i = 0; i < 4; ++i) {
            q[i] = _mm256_shuffle_epi8(q[i], close_up);
            // Stores go in ascending address order, so each one's four zero bytes are overwritten
            // by the next. Low lanes put pixels 0-15 at bytes 0-47, and high lanes put 16-31 at
            // 48-95.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 12 * i), _mm256_castsi256_si128(q[i]));
        }
        for (int i = 0; i < 4; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 48 + 12 * i), _mm256_extracti128_si256(q[i], 1));
    }
    const RowKernels& plain = plain_row_kernels();
    (red_first ? plain.rgb24 : plain.bgr24)(y + x, u + x / 2, v + x / 2, out + 3 * x, width - x, k);
}

AVX2_KERNEL void rgb24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                       const YuvToRgb& k)
{
    rgb24_row(y, u, v, out, width, k, true);
}

AVX2_KERNEL void bgr24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                       const YuvToRgb& k)
{
    rgb24_row(y, u, v, out, width, k, false);
}

AVX2_KERNEL inline __m256i clamp_byte(__m256i a)
{
    return _mm256_min_epi16(_mm256_max_epi16(a, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}

// 16-bit pixels: red's top five bits at red_shift, green's top green_bits bits at 5, blue's top
// five bits at 0.
AVX2_KERNEL void rgb16_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                           const YuvToRgb& k, int red_shift, int green_bits)
{
    const Factors f = factors(k);
    const __m256i red_mask = _mm256_set1_epi16(0xF8);
    // Keeps the top green_bits of a byte: 0xFC for six bits, 0xF8 for five.
    const __m256i green_mask = _mm256_set1_epi16(static_cast<int16_t>((0xFF << (8 - green_bits)) & 0xFF));
    // Masked red sits in bits 3-7 and moves up by red_shift - 3, and green likewise by green_bits
    // - 3. In 565, red 255, green 128 and blue 8 give 0xF800 | 0x0400 | 0x0001 = 0xFC01.
    const __m128i red_left = _mm_cvtsi32_si128(red_shift - 3), green_left = _mm_cvtsi32_si128(green_bits - 3);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const Channels c = convert32(y + x, u + x / 2, v + x / 2, f);
        __m256i p[2];
        for (int i = 0; i < 2; ++i) {
            const __m256i r = _mm256_sll_epi16(_mm256_and_si256(clamp_byte(c.r[i]), red_mask), red_left);
            const __m256i g = _mm256_sll_epi16(_mm256_and_si256(clamp_byte(c.g[i]), green_mask), green_left);
            const __m256i b = _mm256_srli_epi16(clamp_byte(c.b[i]), 3);
            p[i] = _mm256_or_si256(_mm256_or_si256(r, g), b);
        }
        store_halves(out + 2 * x, p[0], p[1]);
    }
    const RowKernels& plain = plain_row_kernels();
    (red_shift == 11 ? plain.rgb565 : plain.rgb555)(y + x, u + x / 2, v + x / 2, out + 2 * x, width - x, k);
}

AVX2_KERNEL void rgb565(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                        const YuvToRgb& k)
{
    rgb16_row(y, u, v, out, width, k, 11, 6);
}

AVX2_KERNEL void rgb555(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                        const YuvToRgb& k)
{
    rgb16_row(y, u, v, out, width, k, 10, 5);
}

AVX2_KERNEL void packed_422_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                                const YuvToRgb& k, bool luma_first)
{
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i luma = load(y + x);
        const __m128i cu = load16(u + x / 2), cv = load16(v + x / 2);
        // Cb/Cr pairs for chroma 0-7 fill the low lane and 8-15 the high lane. The per-lane
        // unpacks pair luma 0-7 and 16-23 with each lane's first eight bytes, so pixels 16 and 17
        // share chroma 8.
        const __m256i uv = _mm256_set_m128i(_mm_unpackhi_epi8(cu, cv), _mm_unpacklo_epi8(cu, cv));
        const __m256i lo = luma_first ? _mm256_unpacklo_epi8(luma, uv) : _mm256_unpacklo_epi8(uv, luma);
        const __m256i hi = luma_first ? _mm256_unpackhi_epi8(luma, uv) : _mm256_unpackhi_epi8(uv, luma);
        store_halves(out + 2 * x, lo, hi);
    }
    const RowKernels& plain = plain_row_kernels();
    (luma_first ? plain.yuy2 : plain.uyvy)(y + x, u + x / 2, v + x / 2, out + 2 * x, width - x, k);
}

AVX2_KERNEL void yuy2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                      const YuvToRgb& k)
{
    packed_422_row(y, u, v, out, width, k, true);
}

AVX2_KERNEL void uyvy(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                      const YuvToRgb& k)
{
    packed_422_row(y, u, v, out, width, k, false);
}

AVX2_KERNEL void nv12(const uint8_t* u, const uint8_t* v, uint8_t* out, int pairs)
{
    int i = 0;
    for (; i + 32 <= pairs; i += 32) {
        const __m256i a = load(u + i), b = load(v + i);
        // Interleaves U and V bytes. The per-lane unpacks yield pairs 0-7 | 16-23 and 8-15 |
        // 24-31, which store_halves puts back in order.
        store_halves(out + 2 * i, _mm256_unpacklo_epi8(a, b), _mm256_unpackhi_epi8(a, b));
    }
    plain_row_kernels().nv12(u + i, v + i, out + 2 * i, pairs - i);
}

// (a + 2b + c + 2) >> 2 in bytes, as the SSE2 kernel does it.
AVX2_KERNEL void deinterlace(const uint8_t* above, const uint8_t* line, const uint8_t* below, uint8_t* out,
                             int width)
{
    const __m256i one = _mm256_set1_epi8(1);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i a = load(above + x), c = load(below + x);
        // avg_epu8 rounds up, and subtracting the low bit of a ^ c makes it floor((a + c) / 2).
        // Averaging that with the line matches the formula: a = 1, b = 0, c = 2 gives 1 both ways.
        const __m256i outer =
            _mm256_sub_epi8(_mm256_avg_epu8(a, c), _mm256_and_si256(_mm256_xor_si256(a, c), one));
        store(out + x, _mm256_avg_epu8(outer, load(line + x)));
    }
    plain_row_kernels().deinterlace(above + x, line + x, below + x, out + x, width - x);
}

// Aggregate initialisation fills RowKernels' members in declaration order, so this list follows
// that order.
constexpr RowKernels kAvx2 = {"avx2", rgb24, bgr24, bgra32, rgb565, rgb555, yuy2, uyvy, nv12, deinterlace};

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
