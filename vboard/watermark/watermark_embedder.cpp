#include "framix/watermark/watermark_embedder.h"

#include <algorithm>
#include <cstdlib>

#include "framix/watermark/watermark_group.h"

namespace framix::watermark {

WatermarkEmbedder::WatermarkEmbedder(const WatermarkConstants& constants, int level, const int32_t key[16])
    : k_(constants), count_index_(watermark_count_index(level + 1)),
      hmac_(watermark_key_block(constants, key).data(), 64),
      expected_(static_cast<size_t>(watermark_bit_capacity(constants)), 0)
{
}

void WatermarkEmbedder::group_boundary()
{
    const Md5Digest digest = hmac_.finish();
    watermark_expected_bits(digest, expected_.data(), static_cast<int>(expected_.size()));
    message_length_ = 0;
    bit_count_ = 0;
}

void WatermarkEmbedder::embed_macroblock(int next_column, int16_t (&levels)[6][64])
{
    if (watermark_starts_group(k_, next_column))
        group_boundary();
    const size_t capacity = static_cast<size_t>(watermark_message_capacity(k_));
    for (int c = 0; c < 6; ++c) {
        uint8_t flags[64];
        watermark_select_carriers(k_, count_index_, c, levels[c], flags);
        for (int i = 0; i < 64; ++i) {
            const int pos = k_.extraction_order[i];
            if (!flags[pos])
                continue;
            // Bits past the capacity are not compared by the verifier; leave those levels be.
            if (bit_count_ < static_cast<int>(expected_.size())) {
                const int v = levels[c][pos];
                const int magnitude = (std::abs(v) & ~1) | expected_[bit_count_];
                levels[c][pos] = static_cast<int16_t>(v < 0 ? -magnitude : magnitude);
            }
            ++bit_count_;
        }
        uint8_t bytes[64];
        watermark_message_bytes(levels[c], flags, bytes);
        const size_t take = std::min<size_t>(64, capacity - message_length_);
        hmac_.update(bytes, take);
        message_length_ += take;
    }
}

} // namespace framix::watermark
