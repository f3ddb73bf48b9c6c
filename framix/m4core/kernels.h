// The hot kernels behind one small table: a plain version that states the arithmetic, and an
// SSE2 version that must give the same bytes (kernels_test checks them against each other).
#pragma once

#include <cstddef>
#include <cstdint>

namespace m4dec {

// Motion-compensated fetch of a block `width` (8 or 16) wide and `rows` high. With average, the
// result p is stored as (p + q + 1) >> 1 with q the sample already in dst.
using McKernel = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                          int rows);

// One set's fetch family by name: the block width (8, 16), the half-sample direction (h
// across, v down, hv both) and the rounding type (r0, r1); a whole-sample copy has no rounding.
struct McFamily
{
    McKernel mc_copy8, mc_h8_r0, mc_v8_r0, mc_hv8_r0, mc_h8_r1, mc_v8_r1, mc_hv8_r1;
    McKernel mc_copy16, mc_h16_r0, mc_v16_r0, mc_hv16_r0, mc_h16_r1, mc_v16_r1, mc_hv16_r1;
};

struct Kernels
{
    // Inverse transform in place, coefficients and output in raster order.
    void (*idct_8x8)(int16_t* block);
    // Transform, then write (put) or add to dst with every sample clamped to 0..255. The block
    // is left transformed.
    void (*idct_put)(int16_t* block, uint8_t* dst, ptrdiff_t stride);
    void (*idct_add)(int16_t* block, uint8_t* dst, ptrdiff_t stride);
    // mc[average][selector]: selector = 8 * (width 16) + 4 * rounding + 2 * half_y + half_x.
    McKernel mc[2][16];
};

// The family in selector order, as Kernels::mc holds it.
inline void fill_mc(McKernel (&mc)[16], const McFamily& f)
{
    const McKernel table[16] = {
        f.mc_copy8,  f.mc_h8_r0,  f.mc_v8_r0,  f.mc_hv8_r0,  f.mc_copy8,  f.mc_h8_r1,
        f.mc_v8_r1,  f.mc_hv8_r1, f.mc_copy16, f.mc_h16_r0,  f.mc_v16_r0, f.mc_hv16_r0,
        f.mc_copy16, f.mc_h16_r1, f.mc_v16_r1, f.mc_hv16_r1,
    };
    for (int s = 0; s < 16; ++s)
        mc[s] = table[s];
}

const Kernels& reference_kernels();
const Kernels& sse2_kernels();
// The fastest set this build has.
const Kernels& best_kernels();

// The transform's constants, one table for both passes: round(2^14 * c(u)/2 *
// cos((2x+1)u pi/16)) for rows x = 0..3; rows 7 - x follow by symmetry.
struct IdctConstants
{
    int16_t weight[4][8];
};
const IdctConstants& idct_constants();
inline constexpr int kIdctRowShift = 11;
inline constexpr int kIdctColumnShift = 17;

} // namespace m4dec
