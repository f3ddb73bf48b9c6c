#include "vboard/watermark/watermark_embedder.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace vboard::watermark {

namespace {

using qmb::watermark::watermark_bit_capacity;
using qmb::watermark::watermark_count_index;
using qmb::watermark::watermark_message_capacity;

// The 64-byte key: the low byte of each of the 16 values at its placement, zeros elsewhere.
std::array<uint8_t, 64> key_block(const WatermarkConstants& k, const int32_t key[16])
{
    std::array<uint8_t, 64> block{};
    for (int i = 0; i < 16; ++i)
        block[k.key_placement[size_t(i)]] = static_cast<uint8_t>(key[i]);
    return block;
}

// The carriers of one block: among the first `examined` candidates, those whose magnitude is 2
// or more, up to the block's cap. Embedding keeps every magnitude at 2 or more, so the verifier
// finds the same carriers in the levels it decodes.
void mark_carriers(const WatermarkConstants& k, int count_index, int block, const int16_t (&levels)[64],
                   bool (&carrier)[64])
{
    const bool luma = block < 4;
    const int examined = luma ? k.luma_counts[size_t(count_index)] : k.chroma_counts[size_t(count_index)];
    int room = luma ? k.luma_cap : k.chroma_cap;
    std::fill(std::begin(carrier), std::end(carrier), false);
    for (int i = 0; i < examined && room > 0; ++i) {
        const int pos = luma ? k.luma_candidates[size_t(i)] : k.chroma_candidates[size_t(i)];
        if (!carrier[pos] && std::abs(levels[pos]) > 1) {
            carrier[pos] = true;
            --room;
        }
    }
}

// The bytes a block gives the message: each level's low byte, a carrier's with the carried bit
// (bit 0 of its magnitude) taken out, so that the code does not sign itself.
void message_bytes(const int16_t (&levels)[64], const bool (&carrier)[64], uint8_t (&out)[64])
{
    for (int i = 0; i < 64; ++i) {
        int v = levels[i];
        if (carrier[i])
            v = v < 0 ? -(-v & ~1) : (v & ~1);
        out[i] = static_cast<uint8_t>(v);
    }
}

} // namespace

WatermarkEmbedder::WatermarkEmbedder(const WatermarkConstants& constants, int level, const int32_t key[16])
    : k_(constants), count_index_(watermark_count_index(level + 1)),
      hmac_(key_block(constants, key).data(), 64),
      expected_(static_cast<size_t>(watermark_bit_capacity(constants)), 0)
{
}

// A new group: the bits it must carry are the digest of the group before, most significant bit
// of byte 0 first; room beyond the digest's 128 bits repeats its first bit.
void WatermarkEmbedder::group_boundary()
{
    const Digest digest = hmac_.digest();
    for (size_t i = 0; i < expected_.size(); ++i)
        expected_[i] = static_cast<uint8_t>(i < 128 ? digest[i / 8] >> (7 - i % 8) & 1 : digest[0] >> 7);
    message_length_ = 0;
    bit_count_ = 0;
}

void WatermarkEmbedder::embed_macroblock(int next_column, int16_t (&levels)[6][64])
{
    // The macroblock before a multiple of the period starts a group; the division truncates, so
    // the last of a row (next column 0) does not, except with a period of 1.
    if ((next_column - 1) % k_.period == 0)
        group_boundary();
    const size_t capacity = static_cast<size_t>(watermark_message_capacity(k_));
    for (int c = 0; c < 6; ++c) {
        bool carrier[64];
        mark_carriers(k_, count_index_, c, levels[c], carrier);
        for (uint8_t pos : k_.extraction_order) {
            if (!carrier[pos])
                continue;
            // Bits past the capacity are not compared by the verifier; leave those levels be.
            if (bit_count_ < static_cast<int>(expected_.size())) {
                const int v = levels[c][pos];
                const int magnitude = (std::abs(v) & ~1) | expected_[size_t(bit_count_)];
                levels[c][pos] = static_cast<int16_t>(v < 0 ? -magnitude : magnitude);
            }
            ++bit_count_;
        }
        uint8_t bytes[64];
        message_bytes(levels[c], carrier, bytes);
        const size_t take = std::min<size_t>(64, capacity - message_length_);
        hmac_.add(bytes, take);
        message_length_ += take;
    }
}

} // namespace vboard::watermark
