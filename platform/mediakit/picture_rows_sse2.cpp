// SSE2 row kernels: the plain kernels' arithmetic on 16 pixels at a time; the rest of a row goes
// to the plain kernel.
#include "platform/mediakit/picture_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace mediakit {
namespace {

// Each YuvToRgb coefficient is broadcast into all eight 16-bit lanes once per row call, so the
// block loop only multiplies and adds.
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

// Unaligned load and store, so neither the rows nor the output need any particular alignment.
inline __m128i load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Reads 16 luma bytes and 8 bytes each of Cb and Cr, one chroma sample per two pixels. Every term
// is scaled so that 64 units make one output step, which the final shift by 6 removes.
inline Channels convert16(const uint8_t* y, const uint8_t* u, const uint8_t* v, const Factors& f)
{
    // XOR with 0x80 turns each unsigned chroma byte into C − 128 as a signed byte: 144 becomes 16,
    // which the unpack places as 4096, and 100 becomes −28, placed as −7168.
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi8(-128);
    // (C - 128) << 8: the signed sample in the high byte.
    const __m128i cb =
        _mm_unpacklo_epi8(zero, _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)), bias));
    const __m128i cr =
        _mm_unpacklo_epi8(zero, _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)), bias));
    // A signed high multiply of (C − 128) << 8 by a coefficient yields (C − 128) × coefficient >>
    // 8.
    const __m128i red = _mm_mulhi_epi16(cr, f.red_cr);
    const __m128i green = _mm_add_epi16(_mm_mulhi_epi16(cb, f.green_cb), _mm_mulhi_epi16(cr, f.green_cr));
    // The arithmetic shift adds (C − 128) × 64, which after the final shift is one more whole Cb
    // step on top of blue_cb's share.
    const __m128i blue = _mm_add_epi16(_mm_mulhi_epi16(cb, f.blue_cb), _mm_srai_epi16(cb, 2));
    const __m128i luma = load(y);
    // Y << 8 reaches 65280, past the signed 16-bit range, so luma takes the unsigned high
    // multiply; the offset is added after scaling.
    const __m128i l[2] = {_mm_add_epi16(_mm_mulhi_epu16(_mm_unpacklo_epi8(zero, luma), f.gain), f.offset),
                          _mm_add_epi16(_mm_mulhi_epu16(_mm_unpackhi_epi8(zero, luma), f.gain), f.offset)};
    // Each chroma term serves two neighbouring pixels.
    const __m128i rr[2] = {_mm_unpacklo_epi16(red, red), _mm_unpackhi_epi16(red, red)};
    const __m128i gg[2] = {_mm_unpacklo_epi16(green, green), _mm_unpackhi_epi16(green, green)};
    const __m128i bb[2] = {_mm_unpacklo_epi16(blue, blue), _mm_unpackhi_epi16(blue, blue)};
    Channels c;
    // Saturating adds keep large sums from wrapping before the shift; results may still lie below
    // 0 or above 255 and are clamped by each caller.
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
    // Byte unpacks pair first with green and third with fourth for pixels 0-7 and 8-15; the 16-bit
    // unpacks join those pairs, so out[0] holds pixels 0-3, out[1] 4-7, out[2] 8-11 and out[3]
    // 12-15.
    const __m128i fg[2] = {_mm_unpacklo_epi8(first, green), _mm_unpackhi_epi8(first, green)};
    const __m128i tf[2] = {_mm_unpacklo_epi8(third, fourth), _mm_unpackhi_epi8(third, fourth)};
    for (int i = 0; i < 2; ++i) {
        out[2 * i] = _mm_unpacklo_epi16(fg[i], tf[i]);
        out[2 * i + 1] = _mm_unpackhi_epi16(fg[i], tf[i]);
    }
}

void bgra32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, const YuvToRgb& k)
{
    const Factors f(k);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const Channels c = convert16(y + x, u + x / 2, v + x / 2, f);
        __m128i q[4];
        // Unsigned saturating packs clamp each channel to 0..255; B, G, R take the first three
        // bytes and the all-ones vector sets alpha to 255.
        quads(_mm_packus_epi16(c.b[0], c.b[1]), _mm_packus_epi16(c.g[0], c.g[1]),
              _mm_packus_epi16(c.r[0], c.r[1]), _mm_set1_epi8(-1), q);
        for (int i = 0; i < 4; ++i)
            store(out + 4 * x + 16 * i, q[i]);
    }
    // x stays a multiple of 16, so x / 2 addresses the matching chroma sample; the plain kernel
    // finishes the fewer than 16 pixels left.
    plain_row_kernels().bgra32(y + x, u + x / 2, v + x / 2, out + 4 * x, width - x, k);
}

// Three-byte pixels: each pair of 32-bit pixels closes up to six bytes and goes out in one 8-byte
// store that the next store partly overwrites, so a block needs two bytes of room past its end:
// a block runs only while a pixel of the row follows it.
template <bool RedFirst>
void rgb24_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
               const YuvToRgb& k)
{
    const Factors f(k);
    // low selects bytes 0-2 of each 64-bit half and high bytes 4-6, the colour bytes of the two
    // pixels in that half.
    const __m128i low = _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF), high = _mm_slli_epi64(low, 32);
    int x = 0;
    // With width 32 the block at 0 runs, the block at 16 does not, and pixels 16-31 go to the
    // plain kernel.
    for (; x + 16 < width; x += 16) {
        const Channels c = convert16(y + x, u + x / 2, v + x / 2, f);
        const __m128i r = _mm_packus_epi16(c.r[0], c.r[1]), b = _mm_packus_epi16(c.b[0], c.b[1]);
        __m128i q[4];
        // RedFirst chooses which channel takes each pixel's first byte; the zero fourth byte is
        // masked away below.
        quads(RedFirst ? r : b, _mm_packus_epi16(c.g[0], c.g[1]), RedFirst ? b : r, _mm_setzero_si128(), q);
        uint8_t* p = out + 3 * x;
        for (int i = 0; i < 4; ++i) {
            // Shifting the second pixel's bytes down by one packs each 64-bit half into six colour
            // bytes followed by two zeros.
            const __m128i six =
                _mm_or_si128(_mm_and_si128(q[i], low), _mm_srli_epi64(_mm_and_si128(q[i], high), 8));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 12 * i), six);
            // The second half's six bytes land at +6, overwriting the two zeros the first store
            // left; the next store at +12 does the same to this one.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 12 * i + 6), _mm_srli_si128(six, 8));
        }
    }
    const RowKernels& plain = plain_row_kernels();
    (RedFirst ? plain.rgb24 : plain.bgr24)(y + x, u + x / 2, v + x / 2, out + 3 * x, width - x, k);
}

void rgb24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, const YuvToRgb& k)
{
    rgb24_row<true>(y, u, v, out, width, k);
}

void bgr24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, const YuvToRgb& k)
{
    rgb24_row<false>(y, u, v, out, width, k);
}

// 16-bit pixels from the clamped channels: red's top bits at RedShift, green's GreenBits top bits
// at 5, blue's top five bits at 0.
template <int RedShift, int GreenBits>
void rgb16_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
               const YuvToRgb& k)
{
    const Factors f(k);
    // Channels are clamped in 16-bit lanes rather than packed to bytes, because the 16-bit pixel
    // fields are assembled in those lanes.
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(255);
    const __m128i red_mask = _mm_set1_epi16(0xF8),
                  green_mask = _mm_set1_epi16((0xFF << (8 - GreenBits)) & 0xFF);
    auto clamp = [&](__m128i a) { return _mm_min_epi16(_mm_max_epi16(a, zero), top); };
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const Channels c = convert16(y + x, u + x / 2, v + x / 2, f);
        for (int i = 0; i < 2; ++i) {
            // For 565, red 0xF8 << 8 gives 0xF800 and green 0xFC << 3 gives 0x07E0; for 555, red
            // 0xF8 << 7 gives 0x7C00 and green 0xF8 << 2 gives 0x03E0.
            const __m128i r = _mm_slli_epi16(_mm_and_si128(clamp(c.r[i]), red_mask), RedShift - 3);
            const __m128i g = _mm_slli_epi16(_mm_and_si128(clamp(c.g[i]), green_mask), 5 - (8 - GreenBits));
            const __m128i b = _mm_srli_epi16(clamp(c.b[i]), 3);
            store(out + 2 * x + 16 * i, _mm_or_si128(_mm_or_si128(r, g), b));
        }
    }
    const RowKernels& plain = plain_row_kernels();
    (RedShift == 11 ? plain.rgb565 : plain.rgb555)(y + x, u + x / 2, v + x / 2, out + 2 * x, width - x, k);
}

void rgb565(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, const YuvToRgb& k)
{
    rgb16_row<11, 6>(y, u, v, out, width, k);
}

void rgb555(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, const YuvToRgb& k)
{
    rgb16_row<10, 5>(y, u, v, out, width, k);
}

template <bool LumaFirst>
void packed_422_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                    const YuvToRgb& k)
{
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i luma = load(y + x);
        // Cb and Cr interleave to u0 v0 u1 v1, sixteen bytes covering sixteen pixels.
        const __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2)));
        // Interleaving luma with that gives y0 u0 y1 v0 for yuy2 and u0 y0 v0 y1 for uyvy; 16
        // pixels yield 32 bytes.
        store(out + 2 * x, LumaFirst ? _mm_unpacklo_epi8(luma, uv) : _mm_unpacklo_epi8(uv, luma));
        store(out + 2 * x + 16, LumaFirst ? _mm_unpackhi_epi8(luma, uv) : _mm_unpackhi_epi8(uv, luma));
    }
    const RowKernels& plain = plain_row_kernels();
    (LumaFirst ? plain.yuy2 : plain.uyvy)(y + x, u + x / 2, v + x / 2, out + 2 * x, width - x, k);
}

void yuy2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, const YuvToRgb& k)
{
    packed_422_row<true>(y, u, v, out, width, k);
}

void uyvy(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, const YuvToRgb& k)
{
    packed_422_row<false>(y, u, v, out, width, k);
}

void nv12(const uint8_t* u, const uint8_t* v, uint8_t* out, int pairs)
{
    int i = 0;
    // pairs counts Cb/Cr pairs; every 16 pairs become 32 bytes alternating Cb and Cr.
    for (; i + 16 <= pairs; i += 16) {
        const __m128i a = load(u + i), b = load(v + i);
        store(out + 2 * i, _mm_unpacklo_epi8(a, b));
        store(out + 2 * i + 16, _mm_unpackhi_epi8(a, b));
    }
    plain_row_kernels().nv12(u + i, v + i, out + 2 * i, pairs - i);
}

// (a + 2b + c + 2) >> 2 in bytes: the rounded average of b and the truncated average of a and c
// (the rounded one less the bit it rounded up) is the same sum, rounded the same way.
void deinterlace(const uint8_t* above, const uint8_t* line, const uint8_t* below, uint8_t* out, int width)
{
    const __m128i one = _mm_set1_epi8(1);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i a = load(above + x), c = load(below + x);
        const __m128i outer = _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), one));
        store(out + x, _mm_avg_epu8(outer, load(line + x)));
    }
    plain_row_kernels().deinterlace(above + x, line + x, below + x, out + x, width - x);
}

// Aggregate initialization fills RowKernels' members in declaration order, so these entries must
// follow that order.
constexpr RowKernels kSse2 = {"sse2", rgb24, bgr24, bgra32, rgb565, rgb555, yuy2, uyvy, nv12, deinterlace};

} // namespace

const RowKernels* sse2_row_kernels()
{
    return &kSse2;
}

} // namespace mediakit

#else

namespace mediakit {
// Without SSE2 at compile time no table exists and a null pointer is returned.
const RowKernels* sse2_row_kernels()
{
    return nullptr;
}
} // namespace mediakit

#endif
