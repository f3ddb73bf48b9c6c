// The inverse transform's accuracy against the double-precision definition (the IEEE 1180
// procedure), and the SIMD kernels against the plain ones, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "framix/m4core/kernels.h"

namespace {

using m4dec::Kernels;

// The procedure's own pseudo-random generator, so the blocks are the ones it specifies.
struct Ieee1180Random
{
    // The seed is reset for each parameter set, so every range draws the same value stream from
    // its start.
    long x = 1;
    // Returns an integer in [-low, high]. For low 256 and high 255, a fraction in [0, 1) is scaled
    // by 512 and 256 is subtracted, giving -256..255.
    long next(long low, long high)
    {
        x = (x * 1103515245L + 12345L) & 0xffffffffL;
        // Clearing bit 0 and the top bit keeps i below 0x7fffffff, so the fraction on the next
        // line stays under 1 and the result never exceeds high.
        const long i = x & 0x7ffffffeL;
        const double v = double(i) / double(0x7fffffff) * double(low + high + 1);
        return long(v) - low;
    }
};

// Computes an orthonormal 8-point DCT in double precision. The forward transform sums over samples
// n for each frequency k; the inverse swaps the roles, so out[k] is the sum over frequencies n at
// sample k.
void dct_1d(const double in[8], double out[8], bool inverse)
{
    for (int k = 0; k < 8; ++k) {
        double s = 0;
        for (int n = 0; n < 8; ++n) {
            const int u = inverse ? n : k, x = inverse ? k : n;
            // The sqrt(0.5) on frequency 0 keeps the scale orthonormal: in two dimensions a lone
            // DC of 1024 comes back as 1024 * (sqrt(0.5) / 2)^2 = 128 in every sample.
            const double cu = u == 0 ? std::sqrt(0.5) : 1.0;
            s += cu / 2 * (inverse ? in[n] : in[n]) * std::cos((2 * x + 1) * u * M_PI / 16);
        }
        out[k] = s;
    }
}

// Applies the transform separably: each row goes into tmp, then each column of tmp is gathered
// into a, transformed and scattered into out.
void dct_2d(const double in[64], double out[64], bool inverse)
{
    double tmp[64], a[8], b[8];
    for (int r = 0; r < 8; ++r) {
        dct_1d(in + 8 * r, tmp + 8 * r, inverse);
    }
    for (int c = 0; c < 8; ++c) {
        for (int r = 0; r < 8; ++r)
            a[r] = tmp[8 * r + c];
        dct_1d(a, b, inverse);
        for (int r = 0; r < 8; ++r)
            out[8 * r + c] = b[r];
    }
}

// Pixels are drawn from [-low, high] and multiplied by sign, so each negative case mirrors a
// positive one.
struct AccuracyRange
{
    long low;
    long high;
    int sign;
};

class IdctAccuracy : public ::testing::TestWithParam<AccuracyRange>
{
};

TEST_P(IdctAccuracy, MeetsIeee1180Limits)
{
    const AccuracyRange range = GetParam();
    const Kernels& k = m4dec::reference_kernels();
    Ieee1180Random rng;
    constexpr int kBlocks = 10000;
    double err_sum[64] = {}, err_sq[64] = {};
    int peak = 0;
    for (int n = 0; n < kBlocks; ++n) {
        double pixels[64], coef[64], exact[64];
        for (double& p : pixels)
            p = double(rng.next(range.low, range.high) * range.sign);
        dct_2d(pixels, coef, false);
        int16_t block[64];
        for (int i = 0; i < 64; ++i) {
            // Coefficients are rounded and clamped to the 12-bit signed range before the integer
            // block gets them. exact is computed from these rounded values, so only the kernel's
            // own error is measured.
            coef[i] = std::clamp(std::nearbyint(coef[i]), -2048.0, 2047.0);
            block[i] = int16_t(coef[i]);
        }
        dct_2d(coef, exact, true);
        // Transforms in place. Below, both this output and the rounded exact result are clamped to
        // [-256, 255] before they are compared.
        k.idct_8x8(block);
        for (int i = 0; i < 64; ++i) {
            const int want = int(std::clamp(std::nearbyint(exact[i]), -256.0, 255.0));
            const int got = std::clamp<int>(block[i], -256, 255);
            const int e = got - want;
            // peak is the largest error over all blocks and positions; err_sum and err_sq
            // accumulate signed and squared errors per position.
            peak = std::max(peak, std::abs(e));
            err_sum[i] += e;
            err_sq[i] += e * e;
        }
    }
    double total = 0, total_sq = 0, worst_mse = 0, worst_mean = 0;
    for (int i = 0; i < 64; ++i) {
        total += err_sum[i];
        total_sq += err_sq[i];
        // Per-position figures divide by the 10000 blocks; the overall figures in the checks below
        // divide by all 640000 samples.
        worst_mse = std::max(worst_mse, err_sq[i] / kBlocks);
        worst_mean = std::max(worst_mean, std::abs(err_sum[i]) / kBlocks);
    }
    EXPECT_LE(peak, 1);
    EXPECT_LE(worst_mse, 0.06);
    EXPECT_LE(total_sq / (64.0 * kBlocks), 0.02);
    EXPECT_LE(worst_mean, 0.015);
    EXPECT_LE(std::abs(total) / (64.0 * kBlocks), 0.0015);
}

// Draws -256..255, -5..5 and -300..300, each once as drawn and once negated.
INSTANTIATE_TEST_SUITE_P(Ranges, IdctAccuracy,
                         ::testing::Values(AccuracyRange{256, 255, 1}, AccuracyRange{5, 5, 1},
                                           AccuracyRange{300, 300, 1}, AccuracyRange{256, 255, -1},
                                           AccuracyRange{5, 5, -1}, AccuracyRange{300, 300, -1}));

TEST(Idct, ZeroBlockStaysZeroAndDcOnlyIsFlat)
{
    // Runs on both kernel sets. The second transform reuses the block the first one left at zero,
    // with only its DC set.
    for (const Kernels* k : {&m4dec::reference_kernels(), &m4dec::sse2_kernels()}) {
        int16_t block[64] = {};
        k->idct_8x8(block);
        for (int16_t v : block)
            EXPECT_EQ(v, 0);
        block[0] = 1024; // DC 1024 is a flat 128
        k->idct_8x8(block);
        for (int16_t v : block)
            EXPECT_EQ(v, 128);
    }
}

// Random coefficients, including the extremes a hostile stream can reach.
void random_block(std::mt19937& rng, int16_t* block)
{
    // kind picks one of six shapes; kinds 2 and 3 both fall to default.
    std::uniform_int_distribution<int> kind(0, 5), small(-64, 64), any(-32768, 32767), pos(0, 63);
    std::memset(block, 0, 64 * sizeof(int16_t));
    switch (kind(rng)) {
    case 4: // DC alone, which the SIMD version transforms by a shortcut
        // The shift is 0, 3, 6, 9 or 12 bits, so the DC ranges from the full int16 span down to a
        // few units.
        block[0] = int16_t(any(rng) >> (pos(rng) % 5 * 3));
        break;
    case 5: // the top-left quarter alone (half passes), extremes included
        // Writes six positions in the top-left 4 x 4, small values for even n and full-range ones
        // for odd n; the same position may be drawn twice.
        for (int n = 0; n < 6; ++n)
            block[8 * (pos(rng) % 4) + pos(rng) % 4] = int16_t(n % 2 ? any(rng) : small(rng));
        break;
    case 0:
        for (int i = 0; i < 64; ++i)
            block[i] = int16_t(any(rng));
        break;
    case 1:
        for (int i = 0; i < 64; ++i)
            block[i] = int16_t(std::clamp(any(rng), -2048, 2047));
        break;
    default:
        // Writes six sparse entries, each a multiple of 8 in -512..512.
        for (int n = 0; n < 6; ++n)
            block[pos(rng)] = int16_t(small(rng) * 8);
        break;
    }
}

TEST(KernelsSse2, TransformPutAndAddMatchReferenceBitForBit)
{
    const Kernels& ref = m4dec::reference_kernels();
    const Kernels& simd = m4dec::sse2_kernels();
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int n = 0; n < 20000; ++n) {
        int16_t a[64], b[64];
        random_block(rng, a);
        std::memcpy(b, a, sizeof(a));
        // Destination rows are 24 bytes apart and the block starts at offset 3, so comparing the
        // whole buffer catches writes outside the 8 x 8 area.
        uint8_t da[8 * 24], db[8 * 24];
        for (uint8_t& v : da)
            v = uint8_t(byte(rng));
        std::memcpy(db, da, sizeof(da));
        // Cycles through transform only, put and add, all fed from one random stream.
        switch (n % 3) {
        case 0:
            ref.idct_8x8(a);
            simd.idct_8x8(b);
            break;
        case 1:
            ref.idct_put(a, da + 3, 24);
            simd.idct_put(b, db + 3, 24);
            break;
        default:
            ref.idct_add(a, da + 3, 24);
            simd.idct_add(b, db + 3, 24);
            break;
        }
        // The coefficient block is compared as well as the pixels, so a difference left in either
        // one fails.
        ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << "block " << n;
        ASSERT_EQ(0, std::memcmp(da, db, sizeof(da))) << "pixels " << n;
    }
}

TEST(KernelsSse2, EveryFetchMatchesReferenceBitForBit)
{
    const Kernels& ref = m4dec::reference_kernels();
    const Kernels& simd = m4dec::sse2_kernels();
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> byte(0, 255);
    constexpr int kStride = 40;
    uint8_t src[kStride * 20];
    for (int n = 0; n < 200; ++n) {
        for (uint8_t& v : src)
            v = uint8_t(byte(rng));
        for (int average = 0; average < 2; ++average) {
            for (int sel = 0; sel < 16; ++sel) {
                for (int rows : {4, 8, 16}) {
                    // 16 rows are tried only for selectors 8 and above.
                    if (rows == 16 && sel < 8)
                        continue;
                    uint8_t da[kStride * 17], db[kStride * 17];
                    for (uint8_t& v : da)
                        v = uint8_t(byte(rng));
                    std::memcpy(db, da, sizeof(da));
                    // Offsets 1 and 2 start both pointers inside their buffers, so a stray write
                    // just before the destination shows up in the compare.
                    ref.mc[average][sel](da + 1, kStride, src + 2, kStride, rows);
                    simd.mc[average][sel](db + 1, kStride, src + 2, kStride, rows);
                    ASSERT_EQ(0, std::memcmp(da, db, sizeof(da)))
                        << "average " << average << " selector " << sel;
                }
            }
        }
    }
}

// Hand-worked samples of each interpolation, both roundings, with and without averaging.
TEST(KernelsReference, HalfSampleFormulas)
{
    // a b / c d = 10 11 / 13 20; the sample already in place is 100.
    const uint8_t src[2][17] = {{10, 11}, {13, 20}};
    // Each entry gives a selector, whether to average with the 100 already in dst, and the
    // expected first sample.
    struct Row
    {
        int selector;
        bool average;
        int expected;
    } rows[] = {
        {0, false, 10}, {1, false, 11}, {2, false, 12}, {3, false, 14}, // (54 + 2) >> 2
        {5, false, 10}, {6, false, 11}, {7, false, 13},                 // rounding 1
        {1, true, 56},  {7, true, 57},                                  // (p + 100 + 1) >> 1
    };
    for (const Row& r : rows) {
        uint8_t dst[8 * 1] = {100, 100, 100, 100, 100, 100, 100, 100};
        // The two source rows are laid 17 bytes apart, matching the stride passed below.
        uint8_t s[2 * 17] = {};
        std::memcpy(s, src[0], 17);
        std::memcpy(s + 17, src[1], 17);
        // Produces one output row with destination stride 8, and only dst[0] is checked. Selector
        // 2's 12 matches (10 + 13 + 1) >> 1; selector 6's 11 matches (10 + 13) >> 1 under the
        // other rounding.
        m4dec::reference_kernels().mc[r.average][r.selector](dst, 8, s, 17, 1);
        EXPECT_EQ(dst[0], r.expected) << "selector " << r.selector << " average " << r.average;
    }
}

} // namespace
