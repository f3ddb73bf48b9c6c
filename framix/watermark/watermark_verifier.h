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

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "framix/m4core/watermark_hooks.h"
#include "framix/watermark/watermark_group.h"

namespace framix::watermark {

class WatermarkVerifier final : public M4coreWatermarkHooks
{
public:
    // Groups whose digests are computed side by side before their checks run in order; with 1
    // each group is hashed and checked at its boundary. The answers are the same either way:
    // every call that reads or changes the latch first runs the checks still waiting.
    static constexpr int kBatchGroups = 256;
    explicit WatermarkVerifier(const WatermarkConstants& constants = kBoardWatermark,
                               int batch_groups = kBatchGroups);

    void begin_picture() override;
    void check_macroblock(const M4coreWatermarkSettings& settings, int32_t vop_counter, int32_t mb_number,
                          int32_t next_column, const int16_t (&capture)[6][64],
                          const int16_t (&byte_counts)[6], uint32_t coded) override;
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
    // A group boundary whose check waits for the digest of the group that ended there.
    struct Boundary
    {
        int32_t mb_number;
        bool may_report;       // early report or past the first period, and no large block lately
        size_t message_offset; // into pending_message_: the group's blocks, then its padding block
        size_t blocks;         // held there, including the padding block; 0: all zero
        // The key's inner pad state advanced past the group's leading zero blocks; for a group
        // of zero blocks alone, its digest.
        uint32_t inner[4];
        uint32_t outer[4];
    };

    void group_boundary(const M4coreWatermarkSettings& settings, int32_t mb_number);
    uint8_t* next_message_block(); // null once the group is at its capacity
    void zero_message_block();
    void use_key(const M4coreWatermarkSettings& settings);
    // Hashes the waiting groups together and runs their checks in boundary order.
    void run_pending_checks() const;

    const WatermarkConstants& k_;
    const size_t batch_groups_;
    mutable std::mutex mutex_; // decode calls of different instances may come from different threads
    // Messages of the waiting groups and of the group being gathered (from group_begin_).
    mutable std::vector<uint8_t> pending_message_;
    mutable size_t message_end_ = 0; // bytes of pending_message_ in use
    mutable size_t group_begin_ = 0;
    // Blocks of the group being gathered, and how many of them are zero blocks before its
    // first stored one: those are not stored, their hash comes from zero_states_.
    size_t group_blocks_ = 0;
    size_t group_leading_zero_ = 0;
    mutable std::vector<Boundary> pending_;
    mutable std::vector<uint8_t> pending_received_; // the received bits of each waiting boundary
    std::array<uint8_t, 64> extraction_rank_{};     // place of each raster position in the extraction order
    std::array<uint8_t, 64> key_block_{};
    uint32_t key_inner_[4] = {};
    uint32_t key_outer_[4] = {};
    // The inner state after the key's pad block and k zero blocks, for k up to a group's
    // capacity: most groups of a P picture begin with uncoded macroblocks.
    std::vector<std::array<uint32_t, 4>> zero_states_;
    std::vector<std::array<uint32_t, 4>> zero_digests_; // of a group of k zero blocks
    bool key_ready_ = false;
    std::vector<uint8_t> received_; // 0, 1 or kNotReceived
    mutable std::vector<uint8_t> expected_;
    int bit_count_ = 0;
    uint32_t large_block_history_ = 0;
    mutable bool reported_ = false;
    mutable bool latch_ = false;
    mutable bool latch_from_decode_error_ = false;
    int32_t frame_word_ = 0;
    mutable int32_t position_word_ = 0;
};

// The process's verifier, registered with m4core: the FRAMIX library calls this once before
// its first decode. Registering again changes nothing.
WatermarkVerifier& watermark_install();

} // namespace framix::watermark
