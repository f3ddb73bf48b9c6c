// The decoder-side watermark check. The decoder hands over every macroblock of its I, P and S
// pictures; the verifier gathers each group's message, reads the bits the group carries and,
// when the next group starts, compares them with the HMAC of the group before. A mismatch, and
// any decode error of such a picture, sets the failure latch with the picture and position.
//
// The record runs on from one picture to the next: the board chains the HMAC across the
// pictures of a stream. Each decoder context has a verifier of its own, so streams decoded in
// turn (several cameras) or at once on other threads never meet in one chain. The chain starts
// afresh with each stream (an instance's first verified picture), as the board's does; its
// first group carries the digest of a group this verifier never saw (the picture before a later
// key frame where decoding started, or the board's empty start), so the first comparison after
// the chain starts reports nothing, wherever in the picture it falls. The latch is reset at
// each verified picture and the reported flag at each picture's first group, so a caller that
// wants to know about every picture asks after every picture. Pictures skipped inside a stream
// (a seek) are removal to the chain: a player starts again with a new chain after a seek.
//
// What it costs is kept to what the answers need:
// - A group is kept as its levels as they come (a copy, and the few carriers' bits); its
//   message is made and hashed only when the check at the end of the next group compares
//   (bits were received, no large block nearby, nothing reported yet in the picture): most
//   checks compare nothing, and their groups are never hashed.
// - The checks run in order, but the digests they need wait and are computed many side by side
//   in the MD5 lanes (group_digests.h). After a mismatch (an unmarked stream, another key) the
//   next one is likely: a check that compares then runs at once, so that the rest of a failing
//   picture is known to compare nothing.
// Calls must not overlap: one decoder context uses its verifier on one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "framix/m4core/watermark_hooks.h"
#include "framix/watermark/group_digests.h"
#include "framix/watermark/watermark_group.h"

namespace framix::watermark {

class WatermarkVerifier final : public M4coreWatermarkHooks
{
public:
    // Digests that may be asked for before they are computed together; with 1 each check runs
    // at its group boundary. The answers are the same either way: every call that reads or
    // changes the latch first runs the checks still waiting.
    static constexpr int kBatchGroups = 64;
    explicit WatermarkVerifier(const WatermarkConstants& constants = kBoardWatermark,
                               int batch_groups = kBatchGroups);

    void begin_stream() override;
    void begin_picture() override;
    void watermark_check_macroblock(const M4coreWatermarkSettings& settings, int32_t vop_counter,
                                    int32_t mb_number, int32_t next_column, const int16_t (&capture)[6][64],
                                    const int16_t (&byte_counts)[6], uint32_t coded) override;
    void decode_error(int32_t vop_counter, int32_t macroblocks_decoded) override;
    // M4CORE_WATERMARK_MISMATCH while the latch is set. The frame word is the picture's counter.
    // The position word is, for a mismatch, the macroblock number of the group start where the
    // check ran (the altered group lies one or two groups before it), and for a decode error the
    // count of macroblocks up to and including the failing one.
    int status(int32_t* frameWord, int32_t* positionWord) override;

    bool failureLatch() const;
    int32_t frameWord() const;
    int32_t positionWord() const;

private:
    using Job = GroupDigests::Job;

    // What waits in order for the digests it needs: a check at a group boundary, the latch's
    // reset at a picture's start, a decode error.
    struct Event
    {
        enum class Kind : uint8_t
        {
            kCheck,
            kLatchReset,
            kDecodeError,
        };
        Kind kind;
        bool compares; // check: bits received, reporting allowed; the reported flag decides
        int32_t value; // check: macroblock number; decode error: macroblocks decoded
        uint32_t bits; // check: the received bits, at queued_bits_[bits]
        Job expected;  // check: the job whose digest the bits must match (kNoJob: zero bits)
    };

    // A group as the decoder gave it: per block of its message (as many as it holds), a zero
    // block or the levels of one that is not; the carriers of those, once worked out; and, once
    // the group has ended, where its hashes start.
    struct GroupLevels
    {
        explicit GroupLevels(size_t capacity)
            : slot(capacity), levels(64 * capacity), rule(capacity), carriers(capacity)
        {
        }
        std::vector<int32_t> slot; // -1: a zero block; else the block's place in levels
        std::vector<int16_t> levels;
        std::vector<uint8_t> rule; // count index, and 8 for a chrominance block
        std::vector<uint64_t> carriers;
        size_t slots = 0;
        size_t stored = 0;
        size_t leading_zero = 0;
        size_t with_carriers = 0; // stored blocks whose carriers are worked out
        // The received bits of the stored blocks are in received_ (and those of any block
        // beyond the message follow them as they come).
        bool bits_read = false;
        GroupStart start{};
        void clear() { slots = stored = leading_zero = with_carriers = 0, bits_read = false; }
    };

    // The received bits as the library loads them: the first not received, the others received
    // as 0.
    void received_at_load();
    bool starts_group(int32_t next_column) const;
    void group_boundary(const M4coreWatermarkSettings& settings, int32_t mb_number);
    void gather_block(int count_index, int block, const int16_t* levels);
    void add_zero_blocks(size_t count);
    uint64_t carriers_of(int rule, const int16_t* levels) const;
    void work_out_carriers(GroupLevels& g) const;
    void extract_bits(uint64_t carriers, const int16_t* levels);
    // The bits of the group being gathered, read from its stored blocks when first wanted.
    void read_bits();
    // The message of the group that ended at the last boundary, handed to the digests.
    GroupDigests::Job hand_over_previous();
    void reset_received_bits();
    bool bits_mismatch(const uint64_t* received, Job expected) const;
    // Runs the waiting events in order.
    void run_pending_checks() const;
    void queue_or_apply(const Event& e);
    void apply(const Event& e) const;

    const WatermarkConstants& k_;
    const size_t batch_groups_;
    const int bit_capacity_;
    const size_t bit_words_;
    std::array<uint8_t, 64> extraction_rank_{}; // place of each raster position in the extraction order
    std::array<uint8_t, 64> group_start_{};     // by next column below 64: 1 where a group starts
    uint64_t examined_[2][8] = {};              // [chroma][count index]: the candidates examined
    int examined_chunks_[2][8] = {};            // groups of 16 levels that hold them

    mutable GroupDigests digests_;
    const size_t capacity_blocks_; // message blocks of a group
    // The group being gathered and the one that ended at the last boundary (none before the
    // first: the first check compares with expected bits of zero), taking turns.
    GroupLevels groups_[2];
    int current_ = 0;
    bool previous_ended_ = false;
    GroupLevels& current_group() { return groups_[current_]; }
    GroupLevels& previous_group() { return groups_[current_ ^ 1]; }
    // The received bits of the group being gathered: values, then which were received.
    std::vector<uint64_t> received_;
    int bit_count_ = 0;
    // Group boundaries since the chain started, up to 2: the checks at the first two compare
    // bits against no digest of a group this verifier gathered whole.
    int boundaries_in_chain_ = 0;
    uint32_t largeBlockHistory = 0;
    int32_t frameWord_ = 0;

    mutable std::vector<Event> pending_;
    mutable std::vector<uint64_t> queued_bits_;
    mutable size_t pending_digests_ = 0; // waiting jobs of the checks in pending_

    // The answers, up to the last event run.
    mutable bool reported_ = false;
    mutable bool failureLatch_ = false;
    mutable int32_t positionWord_ = 0;
    mutable bool last_check_failed_ = false;
};

} // namespace framix::watermark
