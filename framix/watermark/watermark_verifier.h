// The decoder-side watermark check. The decoder hands over every macroblock of its I, P and S
// pictures; the verifier gathers each group's message, reads the bits the group carries and,
// when the next group starts, compares them with the HMAC of the group before. A mismatch, and
// any decode error of such a picture, sets the failure latch with the picture and position.
//
// The record runs on from one picture, stream and decoder instance to the next: the board
// chains the HMAC across pictures, and the library keeps one verifier for the process. Only the
// latch (at each verified picture) and the reported flag (at each picture's first group) are
// reset, so a caller that wants to know about every picture asks after every picture; two
// streams decoded in turn disturb each other's chains.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "framix/m4core/watermark_hooks.h"
#include "framix/watermark/watermark_group.h"

namespace framix::watermark {

class WatermarkVerifier final : public M4coreWatermarkHooks
{
public:
    explicit WatermarkVerifier(const WatermarkConstants& constants = kBoardWatermark);

    void begin_picture() override;
    void check_macroblock(const M4coreWatermarkSettings& settings, int32_t vop_counter, int32_t mb_number,
                          int32_t next_column, const int16_t (&capture)[6][64],
                          const int16_t (&byte_counts)[6]) override;
    void decode_error(int32_t vop_counter, int32_t macroblocks_decoded) override;
    // M4CORE_WATERMARK_MISMATCH while the latch is set, except for the first comparison of the
    // first picture (frame word 0, position word = period), which compares against a chain
    // that began before the stream; a decode error there is still a mismatch.
    // The frame word is the picture's counter. The position word is, for a mismatch, the
    // macroblock number of the group start where the check ran (the altered group lies one or
    // two groups before it), and for a decode error the count of macroblocks up to and
    // including the failing one.
    int status(int32_t* frame_word, int32_t* position_word) override;

    bool failure_latch() const;
    int32_t frame_word() const;
    int32_t position_word() const;

private:
    void group_boundary(const M4coreWatermarkSettings& settings, int32_t mb_number);
    bool bits_mismatch() const;
    void append_message(const uint8_t bytes[64]);

    const WatermarkConstants& k_;
    mutable std::mutex mutex_; // decode calls of different instances may come from different threads
    std::vector<uint8_t> message_;
    size_t message_length_ = 0;
    std::vector<uint8_t> received_; // 0, 1 or kNotReceived
    std::vector<uint8_t> expected_;
    int bit_count_ = 0;
    uint32_t large_block_history_ = 0;
    bool reported_ = false;
    bool latch_ = false;
    bool latch_from_decode_error_ = false;
    int32_t frame_word_ = 0;
    int32_t position_word_ = 0;
};

// The process's verifier, registered with m4core: the FRAMIX library calls this once before
// its first decode. Registering again changes nothing.
WatermarkVerifier& watermark_install();

} // namespace framix::watermark
