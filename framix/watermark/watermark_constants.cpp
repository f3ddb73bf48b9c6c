#include "framix/watermark/watermark_constants.h"

namespace framix::watermark {

namespace {

// Low-frequency AC positions first: they survive quantisation at every level the board offers,
// so the coarser levels still find carriers.
constexpr std::array<uint8_t, 64> kLumaCandidates = {1,  8,  9,  2, 16, 10, 3,  17,
                                                     24, 11, 18, 4, 25, 12, 19, 32};
constexpr std::array<uint8_t, 64> kChromaCandidates = {1, 8, 9, 2, 16, 10, 3, 17};

// (29 i + 5) mod 64: spreads a block's carriers over the group's bit sequence.
constexpr std::array<uint8_t, 64> kExtractionOrder = {
    5, 34, 63, 28, 57, 22, 51, 16, 45, 10, 39, 4, 33, 62, 27, 56, 21, 50, 15, 44, 9, 38,
    3, 32, 61, 26, 55, 20, 49, 14, 43, 8,  37, 2, 31, 60, 25, 54, 19, 48, 13, 42, 7, 36,
    1, 30, 59, 24, 53, 18, 47, 12, 41, 6,  35, 0, 29, 58, 23, 52, 17, 46, 11, 40,
};

} // namespace

const WatermarkConstants kBoardWatermark = {
    .period = 5,
    .luma_candidates = kLumaCandidates,
    .chroma_candidates = kChromaCandidates,
    // Indexed by level + 1: board levels 0..4 use entries 1..5; 0, 6 and 7 are the ends.
    .luma_counts = {4, 6, 8, 10, 12, 14, 16, 16},
    .chroma_counts = {2, 3, 4, 5, 6, 7, 8, 8},
    // 6 x 4 + 3 x 2 = 30 bits a macroblock, 150 a group of five: more than the 128 of a digest.
    .luma_cap = 6,
    .chroma_cap = 3,
    .extraction_order = kExtractionOrder,
    .luma_threshold = 96,
    .chroma_threshold = 64,
    .key_placement = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
};

bool watermark_constants_valid(const WatermarkConstants& k)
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

} // namespace framix::watermark
