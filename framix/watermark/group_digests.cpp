#include "framix/watermark/group_digests.h"

#include <algorithm>
#include <cstring>

#include "framix/watermark/hmac_md5.h"

namespace framix::watermark {

namespace {

constexpr uint8_t kZeroBlock[64] = {};

void store_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// MD5's closing block for a message of `bytes` bytes whose last `used` (0..55) bytes are
// already at the block's start.
void final_block(uint8_t* block, uint64_t bytes, size_t used)
{
    std::memset(block + used, 0, 64 - used);
    block[used] = 0x80;
    store_le32(block + 56, static_cast<uint32_t>(bytes * 8));
    store_le32(block + 60, static_cast<uint32_t>((bytes * 8) >> 32));
}

// The outer hash's one block after the key's pad: the inner digest, closed.
void outer_block(uint8_t* block, const uint32_t inner[4])
{
    for (int w = 0; w < 4; ++w)
        store_le32(block + 4 * w, inner[w]);
    final_block(block, kHmacBlockSize + 16, 16);
}

void initial_state(uint32_t state[4])
{
    Md5Context ctx;
    md5_init(ctx);
    std::memcpy(state, ctx.state, sizeof(ctx.state));
}

Md5Digest digest_of(const uint32_t state[4])
{
    Md5Digest d;
    for (int w = 0; w < 4; ++w)
        store_le32(d.data() + 4 * w, state[w]);
    return d;
}

// Runs of blocks, one run per state: run r is blocks[offset[r]] .. blocks[offset[r + 1] - 1].
struct Runs
{
    std::vector<const uint8_t*> blocks;
    std::vector<size_t> offset{0};
    std::vector<std::array<uint32_t, 4>> state;
    size_t count() const { return state.size(); }
    size_t length(size_t r) const { return offset[r + 1] - offset[r]; }
};

// Advances each state by its run, N runs at a time: a lane that finishes takes the next run, a
// lane without one hashes a dummy block whose result is dropped, and a run left alone finishes
// in the single-lane transform.
template <int N> void hash_runs_in(void (*transform)(uint32_t (*)[N], const uint8_t* const*), Runs& runs)
{
    const size_t count = runs.count();
    // Longest runs first: the lanes then run out of work at nearly the same time, where runs
    // of mixed lengths taken in order leave most lanes idle behind the last long one.
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return runs.length(x) > runs.length(y); });
    size_t next = 0;
    size_t job[N], done[N];
    bool busy[N] = {};
    uint32_t lanes[4][N] = {}; // word by word, as the transforms take them
    for (;;) {
        int active = 0;
        for (int l = 0; l < N; ++l) {
            while (!busy[l] && next < count) {
                if (runs.length(order[next]) == 0) {
                    ++next;
                    continue;
                }
                job[l] = order[next++];
                done[l] = 0;
                busy[l] = true;
                for (int w = 0; w < 4; ++w)
                    lanes[w][l] = runs.state[job[l]][w];
            }
            active += busy[l];
        }
        if (active == 0)
            return;
        if (active == 1 && next == count) {
            for (int l = 0; l < N; ++l)
                if (busy[l]) {
                    auto& state = runs.state[job[l]];
                    for (int w = 0; w < 4; ++w)
                        state[w] = lanes[w][l];
                    for (; done[l] < runs.length(job[l]); ++done[l])
                        md5_transform(state.data(), runs.blocks[runs.offset[job[l]] + done[l]]);
                    busy[l] = false;
                }
            return;
        }
        const uint8_t* in[N];
        for (int l = 0; l < N; ++l)
            in[l] = busy[l] ? runs.blocks[runs.offset[job[l]] + done[l]] : kZeroBlock;
        transform(lanes, in);
        for (int l = 0; l < N; ++l)
            if (busy[l] && ++done[l] == runs.length(job[l])) {
                for (int w = 0; w < 4; ++w)
                    runs.state[job[l]][w] = lanes[w][l];
                busy[l] = false;
            }
    }
}

// In as many lanes as the processor offers; one run alone in the single-lane transform.
void hash_runs(Runs& runs)
{
    if (runs.count() == 1) {
        for (size_t b = 0; b < runs.length(0); ++b)
            md5_transform(runs.state[0].data(), runs.blocks[b]);
    } else if (md5_sixteen_lanes()) {
        hash_runs_in<32>(md5_transform32, runs);
    } else if (md5_eight_lanes()) {
        hash_runs_in<8>(md5_transform8, runs);
    } else {
        hash_runs_in<4>(md5_transform4, runs);
    }
}

} // namespace

GroupDigests::GroupDigests(const WatermarkConstants& constants)
    : k_(constants), zero_states_(static_cast<size_t>(watermark_message_capacity(constants)) / 64 + 1),
      zero_digests_(zero_states_.size())
{
}

void GroupDigests::use_key(const int32_t key[16])
{
    // The same values as last time, as nearly always: nothing to build.
    if (key_ready_ && std::memcmp(key, key_values_, sizeof(key_values_)) == 0)
        return;
    std::memcpy(key_values_, key, sizeof(key_values_));
    const std::array<uint8_t, 64> block = watermark_key_block(k_, key);
    if (key_ready_ && block == key_block_)
        return;
    key_block_ = block;
    key_ready_ = true;
    // The pad blocks of the key, hashed once for as long as the key stays.
    uint8_t pad[kHmacBlockSize];
    for (size_t i = 0; i < kHmacBlockSize; ++i)
        pad[i] = key_block_[i] ^ 0x36;
    uint32_t inner[4];
    initial_state(inner);
    md5_transform(inner, pad);
    for (size_t i = 0; i < kHmacBlockSize; ++i)
        pad[i] = key_block_[i] ^ 0x5c;
    initial_state(key_outer_);
    md5_transform(key_outer_, pad);
    std::memcpy(zero_states_[0].data(), inner, sizeof(inner));
    for (size_t i = 1; i < zero_states_.size(); ++i) {
        zero_states_[i] = zero_states_[i - 1];
        md5_transform(zero_states_[i].data(), kZeroBlock);
    }
    // Groups of uncoded macroblocks alone, about half of a P picture's, have one digest for
    // each length.
    for (size_t i = 0; i < zero_states_.size(); ++i) {
        std::memcpy(inner, zero_states_[i].data(), sizeof(inner));
        uint8_t closing[64];
        final_block(closing, kHmacBlockSize + 64 * i, 0);
        md5_transform(inner, closing);
        outer_block(closing, inner);
        uint32_t outer[4];
        std::memcpy(outer, key_outer_, sizeof(outer));
        md5_transform(outer, closing);
        zero_digests_[i] = digest_of(outer);
    }
}

GroupStart GroupDigests::start_of(size_t leading_zero, size_t blocks) const
{
    GroupStart s{};
    std::memcpy(s.inner, zero_states_[leading_zero].data(), sizeof(s.inner));
    std::memcpy(s.outer, key_outer_, sizeof(s.outer));
    s.zero_only = leading_zero == blocks;
    if (s.zero_only)
        s.digest = zero_digests_[blocks];
    return s;
}

uint8_t* GroupDigests::add_block()
{
    if (64 * (arena_used_ + 1) > arena_.size())
        arena_.resize(std::max<size_t>(2 * arena_.size(), 64 * 64));
    refs_.push_back(static_cast<uint32_t>(arena_used_));
    return arena_.data() + 64 * arena_used_++;
}

GroupDigests::Job GroupDigests::finish(const GroupStart& start, size_t blocks)
{
    Entry e{};
    e.refs_begin = static_cast<uint32_t>(job_refs_begin_);
    e.refs_end = static_cast<uint32_t>(refs_.size());
    e.blocks = static_cast<uint32_t>(blocks);
    std::memcpy(e.inner, start.inner, sizeof(e.inner));
    std::memcpy(e.outer, start.outer, sizeof(e.outer));
    entries_.push_back(e);
    job_refs_begin_ = refs_.size();
    return static_cast<Job>(entries_.size() - 1);
}

GroupDigests::Job GroupDigests::ready(const Md5Digest& digest)
{
    Entry e{};
    e.ready = true;
    e.digest = digest;
    entries_.push_back(e);
    return static_cast<Job>(entries_.size() - 1);
}

void GroupDigests::clear()
{
    entries_.clear();
    refs_.clear();
    arena_used_ = 0;
    job_refs_begin_ = 0;
}

void GroupDigests::compute(const Job* jobs, size_t count)
{
    std::vector<Job> todo;
    for (size_t i = 0; i < count; ++i)
        if (waiting(jobs[i]) && std::find(todo.begin(), todo.end(), jobs[i]) == todo.end())
            todo.push_back(jobs[i]);
    if (todo.empty())
        return;
    // The inner hashes: each message's blocks, then its closing block.
    std::vector<std::array<uint8_t, 64>> closing(todo.size());
    Runs inner;
    for (size_t i = 0; i < todo.size(); ++i) {
        const Entry& e = entries_[todo[i]];
        for (uint32_t r = e.refs_begin; r < e.refs_end; ++r)
            inner.blocks.push_back(refs_[r] == kZeroRef ? kZeroBlock : arena_.data() + 64 * size_t{refs_[r]});
        final_block(closing[i].data(), kHmacBlockSize + 64 * uint64_t{e.blocks}, 0);
        inner.blocks.push_back(closing[i].data());
        inner.offset.push_back(inner.blocks.size());
        inner.state.push_back({e.inner[0], e.inner[1], e.inner[2], e.inner[3]});
    }
    hash_runs(inner);
    // The outer hashes: the key's outer pad state and one block holding the inner digest.
    Runs outer;
    for (size_t i = 0; i < todo.size(); ++i) {
        const Entry& e = entries_[todo[i]];
        outer_block(closing[i].data(), inner.state[i].data());
        outer.blocks.push_back(closing[i].data());
        outer.offset.push_back(outer.blocks.size());
        outer.state.push_back({e.outer[0], e.outer[1], e.outer[2], e.outer[3]});
    }
    hash_runs(outer);
    for (size_t i = 0; i < todo.size(); ++i) {
        Entry& e = entries_[todo[i]];
        e.digest = digest_of(outer.state[i].data());
        e.ready = true;
    }
}

} // namespace framix::watermark
