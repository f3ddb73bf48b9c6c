// The constants of the board encoders' watermark: which coefficients carry the bits, how the
// macroblocks are grouped, and how the 16-byte watermark value becomes the HMAC key. They are by
// definition one set of values, so this one neutral header serves both ends: the board's
// embedder (vboard/watermark) and FRAMIX's verifier (framix/watermark). Everything else of the
// watermark (the carrier walk, the message bytes, HMAC-MD5) each end keeps for itself, so that
// the two check each other.
#pragma once

#include <array>
#include <cstdint>

namespace qmb::watermark {

struct WatermarkConstants
{
    // Macroblock columns per group. A group starts at every column that is a multiple of the
    // period, except the last column of a row, which joins the group before it: a group is
    // period or period + 1 macroblocks long. Also the start-up count of the report gate and the
    // position the status answer excuses in the first picture.
    int period;
    // Candidate raster positions (0..63), examined in list order; only the first
    // luma_counts[index] (chroma_counts[index]) entries are examined, index = level + 1.
    std::array<uint8_t, 64> luma_candidates;
    std::array<uint8_t, 64> chroma_candidates;
    std::array<uint8_t, 8> luma_counts;
    std::array<uint8_t, 8> chroma_counts;
    // Most carriers one luminance (chrominance) block gives.
    int luma_cap;
    int chroma_cap;
    // Order in which a block's carriers give up their bits: a permutation of 0..63.
    std::array<uint8_t, 64> extraction_order;
    // A block whose codes took more bytes than this is large; no mismatch is reported while
    // one of the last ten macroblocks was large.
    int luma_threshold;
    int chroma_threshold;
    // Key-block byte that takes the low byte of watermark value i.
    std::array<uint8_t, 16> key_placement;
};

// The table the boards' encoders use.
inline constexpr WatermarkConstants kBoardWatermark = {
    .period = 5,
    // Low-frequency AC positions first: they survive quantisation at every level the board
    // offers, so the coarser levels still find carriers.
    .luma_candidates = {1, 8, 9, 2, 16, 10, 3, 17, 24, 11, 18, 4, 25, 12, 19, 32},
    .chroma_candidates = {1, 8, 9, 2, 16, 10, 3, 17},
    // Indexed by level + 1: board levels 0..4 use entries 1..5; 0, 6 and 7 are the ends.
    .luma_counts = {4, 6, 8, 10, 12, 14, 16, 16},
    .chroma_counts = {2, 3, 4, 5, 6, 7, 8, 8},
    // 6 x 4 + 3 x 2 = 30 bits a macroblock, 150 a group of five: more than the 128 of a digest.
    .luma_cap = 6,
    .chroma_cap = 3,
    // (29 i + 5) mod 64: spreads a block's carriers over the group's bit sequence.
    .extraction_order = {5, 34, 63, 28, 57, 22, 51, 16, 45, 10, 39, 4, 33, 62, 27, 56, 21, 50, 15, 44, 9, 38,
                         3, 32, 61, 26, 55, 20, 49, 14, 43, 8,  37, 2, 31, 60, 25, 54, 19, 48, 13, 42, 7, 36,
                         1, 30, 59, 24, 53, 18, 47, 12, 41, 6,  35, 0, 29, 58, 23, 52, 17, 46, 11, 40},
    .luma_threshold = 96,
    .chroma_threshold = 64,
    .key_placement = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
};

// Bits one macroblock can carry: four luminance and two chrominance blocks at their caps.
constexpr int watermark_bits_per_macroblock(const WatermarkConstants& k)
{
    return 4 * k.luma_cap + 2 * k.chroma_cap;
}

// Received and expected bits of one group. A group may be period + 1 macroblocks long (the
// last column joins the group before it), so both hold that many macroblocks' bits.
constexpr int watermark_bit_capacity(const WatermarkConstants& k)
{
    return (k.period + 1) * watermark_bits_per_macroblock(k);
}

// Message bytes of one group, for the same reason sized for period + 1 macroblocks.
constexpr int watermark_message_capacity(const WatermarkConstants& k)
{
    return (k.period + 1) * 6 * 64;
}

// Index of the count tables for a stored level (level + 1). The setup stores any value a
// caller gives; values outside the tables take the nearest end.
constexpr int watermark_count_index(int level_plus_one)
{
    return level_plus_one < 0 ? 0 : level_plus_one > 7 ? 7 : level_plus_one;
}

// True when the table is usable: positive period and caps, counts within the candidate lists,
// positions below 64, an extraction order that is a permutation, distinct key positions.
constexpr bool watermark_constants_valid(const WatermarkConstants& k)
{
    if (k.period < 1 || k.luma_cap < 0 || k.chroma_cap < 0)
        return false;
    for (int i = 0; i < 8; ++i)
        if (k.luma_counts[i] > 64 || k.chroma_counts[i] > 64)
            return false;
    for (int i = 0; i < 64; ++i)
        if (k.luma_candidates[i] > 63 || k.chroma_candidates[i] > 63)
            return false;
    bool seen[64] = {};
    for (uint8_t p : k.extraction_order) {
        if (p > 63 || seen[p])
            return false;
        seen[p] = true;
    }
    bool placed[64] = {};
    for (uint8_t p : k.key_placement) {
        if (p > 63 || placed[p])
            return false;
        placed[p] = true;
    }
    return true;
}

static_assert(watermark_constants_valid(kBoardWatermark));
static_assert(watermark_bits_per_macroblock(kBoardWatermark) * kBoardWatermark.period >= 128,
              "a group must carry a whole digest");

} // namespace qmb::watermark
