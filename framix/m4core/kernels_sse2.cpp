// SSE2 versions of the kernels: the same integer arithmetic as kernels_reference.cpp, eight
// lanes at a time.
#include "framix/m4core/kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace m4dec {

namespace {

inline void transpose8(__m128i r[8])
{
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

inline __m128i pair(int16_t a, int16_t b)
{
    return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(a)) | (static_cast<int32_t>(b) << 16));
}

// The weights in the pairs the multiply-add takes, made once at load: built per call they cost
// as much as a sparse block's arithmetic.
struct PairedWeights
{
    __m128i k02[4], k46[4], k13[4], k57[4];
};

PairedWeights make_paired()
{
    const auto& w = idct_constants().weight;
    PairedWeights p;
    for (int x = 0; x < 4; ++x) {
        p.k02[x] = pair(w[x][0], w[x][2]);
        p.k46[x] = pair(w[x][4], w[x][6]);
        p.k13[x] = pair(w[x][1], w[x][3]);
        p.k57[x] = pair(w[x][5], w[x][7]);
    }
    return p;
}

const PairedWeights kPaired = make_paired();
// Read once: a DC-only block is the commonest block there is.
const int32_t kDcWeight = idct_constants().weight[0][0];

// out[x] over 8 lanes from in[u]; the sums are those of the reference pass. With Half, in[4] to
// in[7] are zero and their products, which add nothing, are left out.
template <int Shift, bool Half> inline void idct_pass(const __m128i in[8], __m128i out[8])
{
    const __m128i round = _mm_set1_epi32(1 << (Shift - 1));
    const __m128i e02l = _mm_unpacklo_epi16(in[0], in[2]), e02h = _mm_unpackhi_epi16(in[0], in[2]);
    const __m128i o13l = _mm_unpacklo_epi16(in[1], in[3]), o13h = _mm_unpackhi_epi16(in[1], in[3]);
    __m128i e46l{}, e46h{}, o57l{}, o57h{};
    if (!Half) {
        e46l = _mm_unpacklo_epi16(in[4], in[6]);
        e46h = _mm_unpackhi_epi16(in[4], in[6]);
        o57l = _mm_unpacklo_epi16(in[5], in[7]);
        o57h = _mm_unpackhi_epi16(in[5], in[7]);
    }
#pragma GCC unroll 4
    for (int x = 0; x < 4; ++x) {
        __m128i el = _mm_madd_epi16(e02l, kPaired.k02[x]), eh = _mm_madd_epi16(e02h, kPaired.k02[x]);
        __m128i ol = _mm_madd_epi16(o13l, kPaired.k13[x]), oh = _mm_madd_epi16(o13h, kPaired.k13[x]);
        if (!Half) {
            el = _mm_add_epi32(el, _mm_madd_epi16(e46l, kPaired.k46[x]));
            eh = _mm_add_epi32(eh, _mm_madd_epi16(e46h, kPaired.k46[x]));
            ol = _mm_add_epi32(ol, _mm_madd_epi16(o57l, kPaired.k57[x]));
            oh = _mm_add_epi32(oh, _mm_madd_epi16(o57h, kPaired.k57[x]));
        }
        el = _mm_add_epi32(el, round);
        eh = _mm_add_epi32(eh, round);
        const __m128i sl = _mm_srai_epi32(_mm_add_epi32(el, ol), Shift);
        const __m128i sh = _mm_srai_epi32(_mm_add_epi32(eh, oh), Shift);
        const __m128i dl = _mm_srai_epi32(_mm_sub_epi32(el, ol), Shift);
        const __m128i dh = _mm_srai_epi32(_mm_sub_epi32(eh, oh), Shift);
        out[x] = _mm_packs_epi32(sl, sh);
        out[7 - x] = _mm_packs_epi32(dl, dh);
    }
}

// Rows in r, transformed in place of out. With Half the block's coefficients lie in its
// top-left 4 x 4: the row pass then sees zero in columns 4 to 7 and, since a zero row
// transforms to zero, the column pass sees zero in rows 4 to 7.
template <bool Half> inline void idct_rows(__m128i r[8], __m128i out[8])
{
    __m128i t[8];
    transpose8(r);
    idct_pass<kIdctRowShift, Half>(r, t);
    transpose8(t);
    idct_pass<kIdctColumnShift, Half>(t, out);
}

inline bool all_zero(__m128i v)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())) == 0xffff;
}

inline int16_t saturate16(int32_t v)
{
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// A block with its DC coefficient alone (most coded blocks of a flat area, and the chroma of
// many inter macroblocks) transforms to one value: both passes reduce to a product with the
// DC weight. The rounding and saturation are those of the full passes.
inline __m128i dc_value(const int16_t* block)
{
    const int32_t w = kDcWeight;
    const int16_t row = saturate16((w * block[0] + (1 << (kIdctRowShift - 1))) >> kIdctRowShift);
    return _mm_set1_epi16(saturate16((w * row + (1 << (kIdctColumnShift - 1))) >> kIdctColumnShift));
}

// The transformed block: the one value of a DC-only block, the half passes of a block whose
// coefficients lie in the top-left quarter (most inter blocks), or the full passes.
inline void transform(int16_t* block, __m128i out[8])
{
    __m128i r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
    const __m128i top = _mm_or_si128(_mm_or_si128(r[1], r[2]), r[3]);
    const __m128i bottom = _mm_or_si128(_mm_or_si128(r[4], r[5]), _mm_or_si128(r[6], r[7]));
    const __m128i ac_top =
        _mm_or_si128(top, _mm_and_si128(r[0], _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0)));
    if (all_zero(_mm_or_si128(ac_top, bottom))) {
        const __m128i v = dc_value(block);
        for (int i = 0; i < 8; ++i)
            out[i] = v;
        return;
    }
    const __m128i right = _mm_and_si128(_mm_or_si128(top, r[0]), _mm_set_epi16(-1, -1, -1, -1, 0, 0, 0, 0));
    if (all_zero(_mm_or_si128(right, bottom)))
        idct_rows<true>(r, out);
    else
        idct_rows<false>(r, out);
}

void idct_8x8_sse2(int16_t* block)
{
    __m128i out[8];
    transform(block, out);
    for (int i = 0; i < 8; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * i), out[i]);
}

void idct_put_sse2(int16_t* block, uint8_t* dst, ptrdiff_t stride)
{
    __m128i out[8];
    transform(block, out);
    for (int i = 0; i < 8; ++i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * i), out[i]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i * stride), _mm_packus_epi16(out[i], out[i]));
    }
}

void idct_add_sse2(int16_t* block, uint8_t* dst, ptrdiff_t stride)
{
    __m128i out[8];
    transform(block, out);
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 8; ++i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * i), out[i]);
        uint8_t* d = dst + i * stride;
        const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)), zero);
        const __m128i s = _mm_adds_epi16(p, out[i]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(s, s));
    }
}

// Eight samples widened to 16 bits.
inline __m128i load8(const uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

template <int Rounding, int HalfY, int HalfX>
inline __m128i interpolate8(const uint8_t* src, ptrdiff_t stride)
{
    const __m128i a = load8(src);
    if (HalfX && HalfY) {
        const __m128i s = _mm_add_epi16(_mm_add_epi16(a, load8(src + 1)),
                                        _mm_add_epi16(load8(src + stride), load8(src + stride + 1)));
        return _mm_srli_epi16(_mm_add_epi16(s, _mm_set1_epi16(2 - Rounding)), 2);
    }
    if (HalfX || HalfY) {
        const __m128i b = load8(src + (HalfX ? 1 : stride));
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(a, b), _mm_set1_epi16(1 - Rounding)), 1);
    }
    return a;
}

template <int Width, int Rounding, int HalfY, int HalfX, bool Average>
void mc_sse2(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int rows)
{
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < Width; x += 8) {
            __m128i p = interpolate8<Rounding, HalfY, HalfX>(src + x, src_stride);
            __m128i packed = _mm_packus_epi16(p, p);
            if (Average)
                packed = _mm_avg_epu8(packed, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + x)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), packed);
        }
        src += src_stride;
        dst += dst_stride;
    }
}

template <int Width> inline __m128i load_row(const uint8_t* p)
{
    if (Width == 16)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

template <int Width> inline void store_row(uint8_t* p, __m128i v)
{
    if (Width == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// Whole-sample and one-direction half-sample fetches, in bytes without widening: the byte
// average is (a + b + 1) >> 1, and with rounding 1 the odd sums lose that one again.
template <int Width, int Rounding, int HalfY, int HalfX, bool Average>
void mc_bytes(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int rows)
{
    const __m128i one = _mm_set1_epi8(1);
    for (int y = 0; y < rows; ++y) {
        __m128i p = load_row<Width>(src);
        if (HalfX || HalfY) {
            const __m128i q = load_row<Width>(src + (HalfX ? 1 : src_stride));
            const __m128i mean = _mm_avg_epu8(p, q);
            p = Rounding ? _mm_sub_epi8(mean, _mm_and_si128(_mm_xor_si128(p, q), one)) : mean;
        }
        if (Average)
            p = _mm_avg_epu8(p, load_row<Width>(dst));
        store_row<Width>(dst, p);
        src += src_stride;
        dst += dst_stride;
    }
}

// The copies and the one-direction fetches in bytes, the two-direction ones widened.
template <bool Average>
constexpr McFamily mc_family = {
    .mc_copy8 = mc_bytes<8, 0, 0, 0, Average>,
    .mc_h8_r0 = mc_bytes<8, 0, 0, 1, Average>,
    .mc_v8_r0 = mc_bytes<8, 0, 1, 0, Average>,
    .mc_hv8_r0 = mc_sse2<8, 0, 1, 1, Average>,
    .mc_h8_r1 = mc_bytes<8, 1, 0, 1, Average>,
    .mc_v8_r1 = mc_bytes<8, 1, 1, 0, Average>,
    .mc_hv8_r1 = mc_sse2<8, 1, 1, 1, Average>,
    .mc_copy16 = mc_bytes<16, 0, 0, 0, Average>,
    .mc_h16_r0 = mc_bytes<16, 0, 0, 1, Average>,
    .mc_v16_r0 = mc_bytes<16, 0, 1, 0, Average>,
    .mc_hv16_r0 = mc_sse2<16, 0, 1, 1, Average>,
    .mc_h16_r1 = mc_bytes<16, 1, 0, 1, Average>,
    .mc_v16_r1 = mc_bytes<16, 1, 1, 0, Average>,
    .mc_hv16_r1 = mc_sse2<16, 1, 1, 1, Average>,
};

Kernels make_sse2()
{
    Kernels k{};
    k.idct_8x8 = idct_8x8_sse2;
    k.idct_put = idct_put_sse2;
    k.idct_add = idct_add_sse2;
    fill_mc(k.mc[0], mc_family<false>);
    fill_mc(k.mc[1], mc_family<true>);
    return k;
}

} // namespace

const Kernels& sse2_kernels()
{
    static const Kernels k = make_sse2();
    return k;
}

} // namespace m4dec

#else

namespace m4dec {
const Kernels& sse2_kernels()
{
    return reference_kernels();
}
} // namespace m4dec

#endif
