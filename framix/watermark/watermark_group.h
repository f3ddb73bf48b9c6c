// The rules both ends of the watermark share: group starts, carrier selection, the message
// bytes of a block and the key block.
#pragma once

#include <array>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/watermark/watermark_constants.h"

namespace framix::watermark {

// The constants both ends share, under this library's names.
using qmb::watermark::kBoardWatermark;
using qmb::watermark::watermark_bit_capacity;
using qmb::watermark::watermark_bits_per_macroblock;
using qmb::watermark::watermark_constants_valid;
using qmb::watermark::watermark_count_index;
using qmb::watermark::watermark_message_capacity;
using qmb::watermark::WatermarkConstants;

// The macroblock whose successor is at next_column starts a group. The remainder is taken with
// truncating division, so the last macroblock of a row (next column 0) never starts one, except
// with a period of 1.
inline bool watermark_starts_group(const WatermarkConstants& k, int next_column)
{
    return (next_column - 1) % k.period == 0;
}

// The carriers of block `block` (0..3 luminance, 4..5 chrominance): the first
// count[count_index] candidates whose level is neither 0 nor +-1, up to the block's cap, each
// position once. Their raster positions go to `carriers` in candidate order; answers their
// number. A carrier's magnitude stays 2 or more whatever its bit, so the selection is the same
// before and after embedding.
int watermark_select_carriers(const WatermarkConstants& k, int count_index, int block,
                              const int16_t levels[64], uint8_t carriers[64]);

// The 64 message bytes of a block: the low byte of each level, with bit 0 of each carrier's
// magnitude cleared (the carried bits never enter the message they authenticate).
void watermark_message_bytes(const int16_t levels[64], const uint8_t* carriers, int count, uint8_t out[64]);

// Copies a block's 64 levels; answers whether any is nonzero (a block without one, an uncoded
// block, has no carrier and 64 zero message bytes).
inline bool watermark_copy_levels(const int16_t levels[64], int16_t out[64])
{
#ifdef __SSE2__
    __m128i any = _mm_setzero_si128();
#pragma GCC unroll 8
    for (int j = 0; j < 64; j += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), v);
        any = _mm_or_si128(any, v);
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xffff;
#else
    int16_t any = 0;
    for (int j = 0; j < 64; ++j) {
        out[j] = levels[j];
        any |= levels[j];
    }
    return any != 0;
#endif
}

// The positions among the first 16 x chunks whose level is neither 0 nor +-1 (the ones that
// may carry a bit), bit p set for raster position p.
uint64_t watermark_large_levels(const int16_t levels[64], int chunks);

// The 64-byte HMAC key: the low bytes of the 16 values at the placement positions, zeros elsewhere.
std::array<uint8_t, 64> watermark_key_block(const WatermarkConstants& k, const int32_t key[16]);

} // namespace framix::watermark
