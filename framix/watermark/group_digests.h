// The HMAC digests of the watermark's group messages, many groups side by side in the MD5 lanes.
//
// A group's message is whole 64-byte blocks, one per coefficient block, so each is one MD5
// block after the key's pad. The zero blocks that open a group are not hashed: their state
// comes from a table made once per key, as does the digest of a group of zero blocks alone.
// A message is handed over whole when its digest is wanted, and hashed with the others when
// the verifier asks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framix/watermark/md5.h"
#include "framix/watermark/watermark_group.h"

namespace framix::watermark {

// Where a group's hashes start, fixed by the key in force when the group ends.
struct GroupStart
{
    uint32_t inner[4]; // after the key's inner pad and the group's leading zero blocks
    uint32_t outer[4]; // after the key's outer pad
    bool zero_only;    // the group has no other block: `digest` is its digest
    Md5Digest digest;
};

class GroupDigests
{
public:
    using Job = uint32_t;
    static constexpr Job kNoJob = UINT32_MAX;

    explicit GroupDigests(const WatermarkConstants& constants);

    // The HMAC key for the groups that end from now on (the low bytes of the 16 values).
    void use_key(const int32_t key[16]);

    // The start of a group of `blocks` blocks whose first `leading_zero` are zero blocks,
    // under the key in use.
    GroupStart start_of(size_t leading_zero, size_t blocks) const;

    // A message to hash, after its leading zero blocks: its blocks in order, a zero block or
    // one whose 64 bytes the caller writes; then `finish` with its start and whole length.
    void add_zero_block() { refs_.push_back(kZeroRef); }
    uint8_t* add_block();
    Job finish(const GroupStart& start, size_t blocks);
    // A job whose digest is known already.
    Job ready(const Md5Digest& digest);

    bool waiting(Job job) const { return job != kNoJob && !entries_[job].ready; }
    // Computes the digests of the jobs still waiting among these, side by side.
    void compute(const Job* jobs, size_t count);
    // The digest of a job once computed.
    const Md5Digest& digest(Job job) const { return entries_[job].digest; }
    // Forgets every job.
    void clear();

private:
    struct Entry
    {
        uint32_t refs_begin, refs_end; // into refs_
        uint32_t blocks;               // the message's length in blocks
        bool ready;
        uint32_t inner[4];
        uint32_t outer[4];
        Md5Digest digest;
    };
    static constexpr uint32_t kZeroRef = UINT32_MAX;

    const WatermarkConstants& k_;
    std::array<uint8_t, 64> key_block_{};
    int32_t key_values_[16] = {}; // as last given
    bool key_ready_ = false;
    uint32_t key_outer_[4] = {};
    // Inner state after the key's pad and k zero blocks; digest of a message of k zero blocks;
    // for k up to a group's capacity.
    std::vector<std::array<uint32_t, 4>> zero_states_;
    std::vector<Md5Digest> zero_digests_;

    std::vector<Entry> entries_;
    std::vector<uint32_t> refs_; // kZeroRef or the block's number in arena_
    std::vector<uint8_t> arena_; // stored blocks, 64 bytes each
    size_t arena_used_ = 0;      // blocks
    size_t job_refs_begin_ = 0;  // the message being handed over
};

} // namespace framix::watermark
