// Per-rate tables of the G.726 coder: quantizer decision levels, inverse quantizer outputs,
// scale factor multipliers and speed control values, all in the recommendation's fixed-point
// units (log domain with 7 fractional bits; WI with 4 fractional bits). Rows are indexed by the
// code's magnitude |I|.
#pragma once

#include <cstdint>
#include <span>

namespace framix::g726 {

struct RateTables
{
    int codeBits;
    std::span<const int16_t> decisionLevels; // |I| = number of levels the normalized DLN reaches
    std::span<const int16_t> reconstruct;    // DQLN by |I|
    std::span<const int16_t> scaleWeight;    // WI by |I|
    std::span<const int16_t> speedFunction;  // FI by |I|
    // Rates whose |I| = 0 stands for "no difference" code a positive zero as a negative zero,
    // so the all-zero code never appears; at 16 kbit/s |I| = 0 is a real level.
    bool zeroIsNegative;
};

inline constexpr int16_t kDecision16[] = {261};
inline constexpr int16_t kReconstruct16[] = {116, 365};
inline constexpr int16_t kWeight16[] = {-22, 439};
inline constexpr int16_t kSpeed16[] = {0, 7};

inline constexpr int16_t kDecision24[] = {8, 218, 331};
inline constexpr int16_t kReconstruct24[] = {-2048, 135, 273, 373};
inline constexpr int16_t kWeight24[] = {-4, 30, 137, 582};
inline constexpr int16_t kSpeed24[] = {0, 1, 2, 7};

inline constexpr int16_t kDecision32[] = {-124, 80, 178, 246, 300, 349, 400};
inline constexpr int16_t kReconstruct32[] = {-2048, 4, 135, 213, 273, 323, 373, 425};
inline constexpr int16_t kWeight32[] = {-12, 18, 41, 64, 112, 198, 355, 1122};
inline constexpr int16_t kSpeed32[] = {0, 0, 0, 1, 1, 1, 3, 7};

inline constexpr int16_t kDecision40[] = {-122, -16, 68,  139, 198, 250, 298, 339,
                                          378,  413, 445, 475, 502, 528, 553};
inline constexpr int16_t kReconstruct40[] = {-2048, -66, 28,  104, 169, 224, 274, 318,
                                             358,   395, 429, 459, 488, 514, 539, 566};
inline constexpr int16_t kWeight40[] = {14,  14,  24,  39,  40,  41,  58,  100,
                                        141, 179, 219, 280, 358, 440, 529, 696};
inline constexpr int16_t kSpeed40[] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6};

inline constexpr RateTables kRates[] = {
    {2, kDecision16, kReconstruct16, kWeight16, kSpeed16, false},
    {3, kDecision24, kReconstruct24, kWeight24, kSpeed24, true},
    {4, kDecision32, kReconstruct32, kWeight32, kSpeed32, true},
    {5, kDecision40, kReconstruct40, kWeight40, kSpeed40, true},
};

inline constexpr int kMinCodeBits = 2;
inline constexpr int kMaxCodeBits = 5;

constexpr bool tables_fit()
{
    for (const RateTables& t : kRates) {
        size_t levels = size_t{1} << (t.codeBits - 1);
        if (t.decisionLevels.size() != levels - 1 || t.reconstruct.size() != levels ||
            t.scaleWeight.size() != levels || t.speedFunction.size() != levels)
            return false;
    }
    return true;
}
static_assert(tables_fit(), "each rate has 2^(bits-1) magnitudes");

inline const RateTables& rate_tables(int codeBits)
{
    return kRates[codeBits - kMinCodeBits];
}

} // namespace framix::g726
