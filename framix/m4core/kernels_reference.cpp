/*
 * Plain C++ versions of the inverse transform and the motion-compensated fetches, built once into
 * a static Kernels table that the SSE2 set must match byte for byte. The transform runs two
 * one-dimensional passes with transposes between them; put and add clamp its output into pixels.
 * mc_ref is instantiated for every width, rounding, half-sample and average combination, and
 * fill_mc lays these into selector order.
 */
#include <algorithm>
#include <cmath>

#include "framix/m4core/kernels.h"

namespace m4dec {

namespace {

// Only rows x = 0..3 are stored; idct_pass derives row 7 - x by negating the odd terms. Example: x
// = 0, u = 0 gives sqrt(0.5) / 2 * 16384 = 5792.6, stored as 5793.
IdctConstants make_constants()
{
    IdctConstants k{};
    for (int x = 0; x < 4; ++x) {
        for (int u = 0; u < 8; ++u) {
            const double cu = u == 0 ? std::sqrt(0.5) : 1.0;
            const double v = cu / 2 * std::cos((2 * x + 1) * u * M_PI / 16);
            k.weight[x][u] = static_cast<int16_t>(std::lround(v * 16384));
        }
    }
    return k;
}

int16_t saturate16(int32_t v)
{
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

// One pass over 8 vectors of 8 lanes: out[x][lane] from in[u][lane]. The sums wrap as 32-bit
// integers, exactly as the SIMD version's do.
void idct_pass(const int16_t in[8][8], int16_t out[8][8], const int16_t w[4][8], int shift)
{
    // Half of 2^shift, so the arithmetic shift rounds to nearest with halves going up.
    const uint32_t round = 1u << (shift - 1);
    for (int lane = 0; lane < 8; ++lane) {
        for (int x = 0; x < 4; ++x) {
            uint32_t even = 0, odd = 0;
            for (int u = 0; u < 8; u += 2)
                even += static_cast<uint32_t>(w[x][u] * in[u][lane]);
            for (int u = 1; u < 8; u += 2)
                odd += static_cast<uint32_t>(w[x][u] * in[u][lane]);
            // even + odd gives out[x] and even - odd gives out[7 - x]. Both saturate like the SIMD
            // pack.
            out[x][lane] = saturate16(static_cast<int32_t>(even + odd + round) >> shift);
            out[7 - x][lane] = saturate16(static_cast<int32_t>(even - odd + round) >> shift);
        }
    }
}

void transpose(const int16_t in[8][8], int16_t out[8][8])
{
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            out[j][i] = in[i][j];
}

void idct_8x8_ref(int16_t* block)
{
    const IdctConstants& k = idct_constants();
    int16_t(*b)[8] = reinterpret_cast<int16_t(*)[8]>(block);
    int16_t t[8][8], r[8][8];
    // The pass takes lanes as columns, so transposing first makes it transform rows. Each pass
    // multiplies by weights scaled by 2^14, 2^28 in all, which the two shifts of 11 and 17 remove.
    transpose(b, t);
    idct_pass(t, r, k.weight, kIdctRowShift); // r[x][row]
    transpose(r, t);                          // t[row][x]
    // The column pass writes straight into the caller's block, which serves as the output.
    idct_pass(t, b, k.weight, kIdctColumnShift);
}

void idct_put_ref(int16_t* block, uint8_t* dst, ptrdiff_t stride)
{
    idct_8x8_ref(block);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            dst[y * stride + x] = static_cast<uint8_t>(std::clamp<int>(block[y * 8 + x], 0, 255));
}

void idct_add_ref(int16_t* block, uint8_t* dst, ptrdiff_t stride)
{
    idct_8x8_ref(block);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t& d = dst[y * stride + x];
            d = static_cast<uint8_t>(std::clamp<int>(d + block[y * 8 + x], 0, 255));
        }
}

template <int Width, int Rounding, int HalfY, int HalfX, bool Average>
void mc_ref(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int rows)
{
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < Width; ++x) {
            // With a half-sample direction, each row reads one sample beyond Width, and the block
            // reads one row beyond rows.
            const int a = src[x], b = src[x + HalfX], c = src[x + HalfY * src_stride],
                      d = src[x + HalfX + HalfY * src_stride];
            int p;
            if (HalfX && HalfY)
                p = (a + b + c + d + 2 - Rounding) >> 2;
            else if (HalfX)
                p = (a + b + 1 - Rounding) >> 1;
            else if (HalfY)
                p = (a + c + 1 - Rounding) >> 1;
            else
                p = a;
            // The average rounds up, as _mm_avg_epu8 does.
            dst[x] = static_cast<uint8_t>(Average ? (p + dst[x] + 1) >> 1 : p);
        }
        src += src_stride;
        dst += dst_stride;
    }
}

template <bool Average>
constexpr McFamily mc_family = {
    .mc_copy8 = mc_ref<8, 0, 0, 0, Average>,
    .mc_h8_r0 = mc_ref<8, 0, 0, 1, Average>,
    .mc_v8_r0 = mc_ref<8, 0, 1, 0, Average>,
    .mc_hv8_r0 = mc_ref<8, 0, 1, 1, Average>,
    .mc_h8_r1 = mc_ref<8, 1, 0, 1, Average>,
    .mc_v8_r1 = mc_ref<8, 1, 1, 0, Average>,
    .mc_hv8_r1 = mc_ref<8, 1, 1, 1, Average>,
    .mc_copy16 = mc_ref<16, 0, 0, 0, Average>,
    .mc_h16_r0 = mc_ref<16, 0, 0, 1, Average>,
    .mc_v16_r0 = mc_ref<16, 0, 1, 0, Average>,
    .mc_hv16_r0 = mc_ref<16, 0, 1, 1, Average>,
    .mc_h16_r1 = mc_ref<16, 1, 0, 1, Average>,
    .mc_v16_r1 = mc_ref<16, 1, 1, 0, Average>,
    .mc_hv16_r1 = mc_ref<16, 1, 1, 1, Average>,
};

Kernels make_reference()
{
    Kernels k{};
    k.idct_8x8 = idct_8x8_ref;
    k.idct_put = idct_put_ref;
    k.idct_add = idct_add_ref;
    // mc[0] stores the fetch and mc[1] averages it into dst.
    fill_mc(k.mc[0], mc_family<false>);
    fill_mc(k.mc[1], mc_family<true>);
    return k;
}

} // namespace

const IdctConstants& idct_constants()
{
    // Built on first call as a function-local static.
    static const IdctConstants k = make_constants();
    return k;
}

const Kernels& reference_kernels()
{
    static const Kernels k = make_reference();
    return k;
}

const Kernels& best_kernels()
{
#if defined(__SSE2__)
    // Chosen when compiling, by __SSE2__, not by checking the processor at run time.
    return sse2_kernels();
#else
    return reference_kernels();
#endif
}

} // namespace m4dec
