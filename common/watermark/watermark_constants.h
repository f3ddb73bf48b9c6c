// The constants of the board encoders' watermark: which coefficients carry the bits, how the
// macroblocks are grouped, and how the 16-byte watermark value becomes the HMAC key. The
// verifier (watermark_verifier.h) and the virtual board's encoder (vboard/encoder) both read
// this one table, so a stream the encoder makes verifies.
#pragma once

#include <array>
#include <cstdint>

namespace framix::watermark {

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
extern const WatermarkConstants kBoardWatermark;

// Bits one macroblock can carry: four luminance and two chrominance blocks at their caps.
inline int watermark_bits_per_macroblock(const WatermarkConstants& k)
{
    return 4 * k.luma_cap + 2 * k.chroma_cap;
}

// Received and expected bits of one group. A group may be period + 1 macroblocks long (the
// last column joins the group before it), so both hold that many macroblocks' bits.
inline int watermark_bit_capacity(const WatermarkConstants& k)
{
    return (k.period + 1) * watermark_bits_per_macroblock(k);
}

// Message bytes of one group, for the same reason sized for period + 1 macroblocks.
inline int watermark_message_capacity(const WatermarkConstants& k)
{
    return (k.period + 1) * 6 * 64;
}

// Index of the count tables for a stored level (level + 1). The setup stores any value a
// caller gives; values outside the tables take the nearest end.
inline int watermark_count_index(int level_plus_one)
{
    return level_plus_one < 0 ? 0 : level_plus_one > 7 ? 7 : level_plus_one;
}

// True when the table is usable: positive period and caps, counts within the candidate lists,
// positions below 64, an extraction order that is a permutation, distinct key positions.
bool watermark_constants_valid(const WatermarkConstants& k);

} // namespace framix::watermark
