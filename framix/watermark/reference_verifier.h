// The watermark check written as plainly as it reads: a coefficient copy and a flag per
// position, one byte per received and expected bit, the group's message in one buffer and a
// whole HMAC-MD5 at every group boundary. Far too slow for a decoder; the tests hold every
// answer of the library's verifier against it.
#pragma once

#include <cstdint>
#include <vector>

#include "framix/m4core/watermark_hooks.h"
#include "framix/watermark/md5.h"
#include "framix/watermark/watermark_group.h"

namespace framix::watermark {

class ReferenceVerifier final : public M4coreWatermarkHooks
{
public:
    explicit ReferenceVerifier(const WatermarkConstants& constants = kBoardWatermark);

    void begin_stream() override;
    void begin_picture() override;
    void watermark_check_macroblock(const M4coreWatermarkSettings& settings, int32_t vop_counter,
                                    int32_t mb_number, int32_t next_column, const int16_t (&capture)[6][64],
                                    const int16_t (&byte_counts)[6], uint32_t coded) override;
    void decode_error(int32_t vop_counter, int32_t macroblocks_decoded) override;
    int status(int32_t* frameWord, int32_t* positionWord) override;

    bool failureLatch() const { return failureLatch_; }

private:
    // The chain as the library loads it: no message, the first bit not received and the others
    // received as 0, all expected 0.
    void start_chain();
    void group_boundary(const M4coreWatermarkSettings& settings, int32_t mb_number);
    // A received bit differs from the expected one at its index (bits not received never do).
    bool bits_mismatch() const;
    // The expected bits: the digest's 128 bits, byte 0 and each byte's most significant bit
    // first, then copies of its first bit.
    void digest_to_bits(const Md5Digest& digest);
    // Every received bit becomes not received.
    void reset_received_bits();
    // A candidate of the current block: a carrier unless its level is 0 or +-1; its copy loses
    // bit 0 of the magnitude.
    void select_coefficient(int pos);
    // The carriers' bits of the current block (levels null: an uncoded block, all zero) in
    // extraction order; the selection flags are cleared.
    void extract_bits(const int16_t* levels);

    const WatermarkConstants& k_;
    int16_t copy_[64] = {};
    uint8_t selected_flag_[64] = {};
    int selected_count_ = 0;
    std::vector<uint8_t> message_; // whole blocks of 64 bytes, at most the group's capacity
    std::vector<uint8_t> received_;
    std::vector<uint8_t> expected_;
    int bit_count_ = 0;
    // Group boundaries since the chain started, up to 2: the checks at the first two compare
    // the bits with no digest of a whole group of the chain.
    int boundaries_in_chain_ = 0;
    uint32_t largeBlockHistory = 0;
    bool reported_ = false;
    bool failureLatch_ = false;
    int32_t frameWord_ = 0;
    int32_t positionWord_ = 0;
};

} // namespace framix::watermark
