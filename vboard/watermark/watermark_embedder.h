// The encoder-side watermark: mirrors the verifier's walk over the macroblocks and sets bit 0
// of each carrier's magnitude to the bit the verifier will expect there. One embedder follows
// one stream; its first group carries the HMAC of an empty message, as a verifier that starts
// with the stream expects.
#pragma once

#include <cstdint>
#include <vector>

#include "framix/watermark/hmac_md5.h"
#include "framix/watermark/watermark_constants.h"

namespace framix::watermark {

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

} // namespace framix::watermark
