// The MPEG-4 part 2 tables the board's encoder codes with: variable-length codes, the zigzag
// scan, the intra DC scaler. Repeated on purpose: FRAMIX's decoder keeps its own tables, and the
// board's are written apart from them from the video standard, so that a wrong row on either
// side shows up as a stream that does not decode instead of a round trip that hides it.
#pragma once

#include <cstdint>

namespace vboard::mpeg4enc {

// A code as the standard's tables give it: its bits, most significant first, and their count.
struct Vlc
{
    uint16_t code;
    uint8_t length;
};

// A coefficient event of the intra or inter table: a (last, run, level) and its code without
// the sign bit that follows it.
struct TcoefCode
{
    uint8_t last;
    uint8_t run;
    uint8_t level;
    Vlc vlc;
};

inline constexpr int kTcoefCodes = 102;
extern const TcoefCode kIntraTcoef[kTcoefCodes];
extern const TcoefCode kInterTcoef[kTcoefCodes];
inline constexpr Vlc kTcoefEscape = {0x03, 7};

// mcbpc of an I picture by cbpc, for macroblock type 3 (intra).
extern const Vlc kMcbpcIntra[4];
// mcbpc of a P picture by cbpc, for macroblock type 0 (inter, one vector).
extern const Vlc kMcbpcInter[4];
// cbpy by the intra meaning of its four bits; an inter macroblock sends 15 - cbpy.
extern const Vlc kCbpy[16];
// Motion vector difference by magnitude in half samples, 0..32; a sign bit follows all but 0.
extern const Vlc kMvdMagnitude[33];
// Intra DC size (bits of the differential), 0..12.
extern const Vlc kDcSizeLuma[13];
extern const Vlc kDcSizeChroma[13];

// Zigzag order: position in the scan -> raster index in the 8x8 block.
extern const uint8_t kZigzag[64];

// The intra DC quantiser step for a quantiser 1..31.
int dc_scaler(int quant, bool luma);

// Bits of the VOP time increment: enough for resolution - 1, at least 1.
int time_increment_bits(int resolution);

// A one-vector macroblock's chroma vector component from its luma component (half samples):
// halved, with any fraction sent to the half sample.
inline int chroma_vector(int luma)
{
    return (luma >> 1) | (luma & 1);
}

} // namespace vboard::mpeg4enc
