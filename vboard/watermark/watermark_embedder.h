// The board encoder's watermark: walks the macroblocks as the verifier will and sets bit 0 of
// each carrier's magnitude to the bit the verifier will expect there. One embedder follows one
// stream; its first group carries the HMAC of an empty message, as a verifier that starts with
// the stream expects. The carrier walk and the message bytes are the board's own, repeated on
// purpose beside FRAMIX's verifier; only the constants are shared.
#pragma once

#include <cstdint>
#include <vector>

#include "common/watermark/watermark_constants.h"
#include "vboard/watermark/hmac_md5.h"

namespace vboard::watermark {

using qmb::watermark::WatermarkConstants;

class WatermarkEmbedder
{
public:
    // level as the board takes it (0..4); key: the 16 values, low bytes used.
    WatermarkEmbedder(const WatermarkConstants& constants, int level, const int32_t key[16]);

    // Call for every macroblock of every I or P picture, in decoding order and after the
    // levels are final except for the watermark, with not-coded macroblocks and uncoded blocks
    // as zeros. levels: the six blocks in raster order, intra blocks with the DC level (after
    // prediction) at 0. next_column: the column after this macroblock (0 at a row's end).
    void embed_macroblock(int next_column, int16_t (&levels)[6][64]);

private:
    void group_boundary();

    const WatermarkConstants& k_;
    int count_index_;
    HmacMd5 hmac_;
    std::vector<uint8_t> expected_;
    int bit_count_ = 0;
    size_t message_length_ = 0;
};

} // namespace vboard::watermark
