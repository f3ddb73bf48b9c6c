// The variable-length codes of the bitstream, as data: each row a code (without its sign bit)
// and what it decodes to. The lookup tables are built from these rows at initialisation.
#pragma once

#include <cstdint>

namespace m4dec {

struct CodeRow
{
    const char* bits;
    int16_t value;
};

// Transform coefficients: value = last << 12 | run << 6 | level. Both tables share one code
// set; the intra table assigns it differently. The escape code is listed separately.
inline constexpr int16_t tcoef(int last, int run, int level)
{
    return static_cast<int16_t>(last << 12 | run << 6 | level);
}
inline constexpr int16_t kTcoefEscape = 0x7fff;
inline constexpr const char* kTcoefEscapeBits = "0000011";

extern const CodeRow kTcoefInter[102];
extern const CodeRow kTcoefIntra[102];
// mcbpc value: macroblock type | cbpc << 4; the stuffing code decodes to kMcbpcStuffing.
inline constexpr int16_t kMcbpcStuffing = 0x7f;
extern const CodeRow kMcbpcIntra[9];
extern const CodeRow kMcbpcInter[21];
extern const CodeRow kCbpy[16]; // the intra meaning; inter macroblocks use 15 - value
extern const CodeRow kMvd[33];  // magnitude 0..32; a sign bit follows all but 0
extern const CodeRow kDcSizeLuma[13];
extern const CodeRow kDcSizeChroma[13];

extern const uint8_t kZigzag[64];
extern const uint8_t kAlternateHorizontal[64];
extern const uint8_t kAlternateVertical[64];
extern const uint8_t kDefaultIntraMatrix[64]; // raster order
extern const uint8_t kDefaultInterMatrix[64];
extern const uint8_t kChromaRounding[16]; // four-vector chroma rounding

} // namespace m4dec
