#include "framix/watermark/watermark_verifier.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framix/m4core/m4core.h"
#include "framix/watermark/hmac_md5.h"
#include "framix/watermark/watermark_group.h"

namespace framix::watermark {

namespace {

constexpr uint8_t kNotReceived = 'X';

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

void initial_state(uint32_t state[4])
{
    Md5Context ctx;
    md5_init(ctx);
    std::memcpy(state, ctx.state, sizeof(ctx.state));
}

// The outer hash's one block after the key's pad: the inner digest, closed.
void outer_block(uint8_t* block, const uint32_t inner[4])
{
    for (int w = 0; w < 4; ++w)
        store_le32(block + 4 * w, inner[w]);
    final_block(block, kHmacBlockSize + 16, 16);
}

// Advances each state by its run of blocks, N runs at a time: a lane that finishes takes the
// next run, a lane without one hashes a dummy block whose result is dropped, and a run left
// alone finishes in the single-lane transform.
template <int N>
void hash_runs_in(void (*transform)(uint32_t (*)[N], const uint8_t* const*), size_t count,
                  const uint8_t* const* first_block, const size_t* blocks, std::array<uint32_t, 4>* state)
{
    static constexpr uint8_t kIdle[64] = {};
    // Longest runs first: the lanes then run out of work at nearly the same time, where runs
    // of mixed lengths taken in order leave most lanes idle behind the last long one.
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return blocks[x] > blocks[y]; });
    size_t next = 0;
    size_t job[N], done[N];
    bool busy[N] = {};
    uint32_t lanes[4][N] = {}; // word by word, as the transforms take them
    for (;;) {
        int active = 0;
        for (int l = 0; l < N; ++l) {
            while (!busy[l] && next < count) {
                if (blocks[order[next]] == 0) {
                    ++next;
                    continue;
                }
                job[l] = order[next++];
                done[l] = 0;
                busy[l] = true;
                for (int w = 0; w < 4; ++w)
                    lanes[w][l] = state[job[l]][w];
            }
            active += busy[l];
        }
        if (active == 0)
            return;
        if (active == 1 && next == count) {
            for (int l = 0; l < N; ++l)
                if (busy[l]) {
                    for (int w = 0; w < 4; ++w)
                        state[job[l]][w] = lanes[w][l];
                    for (; done[l] < blocks[job[l]]; ++done[l])
                        md5_transform(state[job[l]].data(), first_block[job[l]] + 64 * done[l]);
                    busy[l] = false;
                }
            return;
        }
        const uint8_t* in[N];
        for (int l = 0; l < N; ++l)
            in[l] = busy[l] ? first_block[job[l]] + 64 * done[l] : kIdle;
        transform(lanes, in);
        for (int l = 0; l < N; ++l)
            if (busy[l] && ++done[l] == blocks[job[l]]) {
                for (int w = 0; w < 4; ++w)
                    state[job[l]][w] = lanes[w][l];
                busy[l] = false;
            }
    }
}

// In as many lanes as the processor offers.
void hash_runs(size_t count, const uint8_t* const* first_block, const size_t* blocks,
               std::array<uint32_t, 4>* state)
{
    if (md5_sixteen_lanes())
        hash_runs_in<32>(md5_transform32, count, first_block, blocks, state);
    else if (md5_eight_lanes())
        hash_runs_in<8>(md5_transform8, count, first_block, blocks, state);
    else
        hash_runs_in<4>(md5_transform4, count, first_block, blocks, state);
}

} // namespace

WatermarkVerifier::WatermarkVerifier(const WatermarkConstants& constants, int batch_groups)
    : k_(constants), batch_groups_(static_cast<size_t>(std::max(1, batch_groups))),
      received_(static_cast<size_t>(watermark_bit_capacity(constants)), 0),
      expected_(static_cast<size_t>(watermark_bit_capacity(constants)), 0)
{
    received_[0] = kNotReceived;
    for (int i = 0; i < 64; ++i)
        extraction_rank_[k_.extraction_order[static_cast<size_t>(i)]] = static_cast<uint8_t>(i);
    // Room for the waiting groups, each with its closing block, and the group being gathered:
    // sized once, so that gathering a block is a bump of message_end_.
    pending_message_.resize((batch_groups_ + 1) * (static_cast<size_t>(watermark_message_capacity(k_)) + 64));
    zero_states_.resize(static_cast<size_t>(watermark_message_capacity(k_)) / 64 + 1);
    zero_digests_.resize(zero_states_.size());
}

void WatermarkVerifier::begin_picture()
{
    std::lock_guard lock(mutex_);
    run_pending_checks();
    latch_ = false;
    latch_from_decode_error_ = false;
}

uint8_t* WatermarkVerifier::next_message_block()
{
    // Only a picture one macroblock wide has groups that never end; what does not fit is
    // never hashed anyway. The capacity is whole blocks.
    if (group_blocks_ + 1 >= zero_states_.size())
        return nullptr;
    ++group_blocks_;
    message_end_ += 64;
    return pending_message_.data() + message_end_ - 64;
}

void WatermarkVerifier::zero_message_block()
{
    if (message_end_ != group_begin_) {
        if (uint8_t* block = next_message_block())
            std::memset(block, 0, 64);
    } else if (group_blocks_ + 1 < zero_states_.size()) {
        ++group_blocks_;
        ++group_leading_zero_;
    }
}

void WatermarkVerifier::use_key(const M4coreWatermarkSettings& settings)
{
    // The pad blocks of the key, hashed once for as long as the key stays.
    const auto key = watermark_key_block(k_, settings.key);
    if (key_ready_ && key == key_block_)
        return;
    key_block_ = key;
    key_ready_ = true;
    uint8_t pad[kHmacBlockSize];
    for (size_t i = 0; i < kHmacBlockSize; ++i)
        pad[i] = key[i] ^ 0x36;
    initial_state(key_inner_);
    md5_transform(key_inner_, pad);
    for (size_t i = 0; i < kHmacBlockSize; ++i)
        pad[i] = key[i] ^ 0x5c;
    initial_state(key_outer_);
    md5_transform(key_outer_, pad);
    static constexpr uint8_t kZero[64] = {};
    std::memcpy(zero_states_[0].data(), key_inner_, sizeof(key_inner_));
    for (size_t i = 1; i < zero_states_.size(); ++i) {
        zero_states_[i] = zero_states_[i - 1];
        md5_transform(zero_states_[i].data(), kZero);
    }
    // Groups of uncoded macroblocks alone, about half of a P picture's, have one digest for
    // each length.
    for (size_t i = 0; i < zero_states_.size(); ++i) {
        uint32_t inner[4];
        std::memcpy(inner, zero_states_[i].data(), sizeof(inner));
        uint8_t block[64];
        final_block(block, kHmacBlockSize + 64 * i, 0);
        md5_transform(inner, block);
        outer_block(block, inner);
        std::memcpy(zero_digests_[i].data(), key_outer_, sizeof(key_outer_));
        md5_transform(zero_digests_[i].data(), block);
    }
}

void WatermarkVerifier::group_boundary(const M4coreWatermarkSettings& settings, int32_t mb_number)
{
    // The check compares the bits received in the group that ends here with the digest of the
    // group before it; the digest of the group that ends here serves the next check. Both wait
    // in pending_ until the digests are computed together.
    use_key(settings);
    Boundary b{};
    b.mb_number = mb_number;
    b.may_report = (settings.early_report || mb_number > k_.period) && large_block_history_ == 0;
    b.message_offset = group_begin_;
    if (message_end_ == group_begin_) {
        b.blocks = 0;
        std::memcpy(b.inner, zero_digests_[group_blocks_].data(), sizeof(b.inner));
    } else {
        b.blocks = (message_end_ - group_begin_) / 64 + 1;
        std::memcpy(b.inner, zero_states_[group_leading_zero_].data(), sizeof(b.inner));
        message_end_ += 64;
        final_block(pending_message_.data() + message_end_ - 64, kHmacBlockSize + 64 * group_blocks_, 0);
    }
    std::memcpy(b.outer, key_outer_, sizeof(b.outer));
    group_begin_ = message_end_;
    group_blocks_ = 0;
    group_leading_zero_ = 0;
    pending_.push_back(b);
    pending_received_.insert(pending_received_.end(), received_.begin(), received_.end());
    std::memset(received_.data(), kNotReceived, received_.size());
    if (pending_.size() >= batch_groups_)
        run_pending_checks();
}

void WatermarkVerifier::run_pending_checks() const
{
    if (pending_.empty())
        return;
    const size_t n = pending_.size();
    std::vector<const uint8_t*> first(n);
    std::vector<size_t> blocks(n);
    std::vector<std::array<uint32_t, 4>> state(n);
    for (size_t i = 0; i < n; ++i) {
        first[i] = pending_message_.data() + pending_[i].message_offset;
        blocks[i] = pending_[i].blocks;
        std::memcpy(state[i].data(), pending_[i].inner, sizeof(pending_[i].inner));
    }
    hash_runs(n, first.data(), blocks.data(), state.data());
    // The outer hashes: the key's outer pad state and one block holding the inner digest.
    std::vector<uint8_t> outer_blocks(64 * n);
    for (size_t i = 0; i < n; ++i) {
        if (blocks[i] == 0)
            continue; // the digest already
        uint8_t* block = outer_blocks.data() + 64 * i;
        outer_block(block, state[i].data());
        std::memcpy(state[i].data(), pending_[i].outer, sizeof(pending_[i].outer));
        first[i] = block;
        blocks[i] = 1;
    }
    hash_runs(n, first.data(), blocks.data(), state.data());

    const size_t bits = received_.size();
    for (size_t i = 0; i < n; ++i) {
        const Boundary& b = pending_[i];
        if (b.mb_number == 0)
            reported_ = false;
        if (b.may_report && !reported_) {
            const uint8_t* got = pending_received_.data() + i * bits;
            bool mismatch = false;
            for (size_t j = 0; j < bits && !mismatch; ++j)
                mismatch = got[j] != kNotReceived && got[j] != expected_[j];
            if (mismatch) {
                reported_ = true;
                position_word_ = b.mb_number;
                latch_ = true;
                latch_from_decode_error_ = false;
            }
        }
        Md5Digest digest;
        for (int w = 0; w < 4; ++w)
            store_le32(digest.data() + 4 * w, state[i][w]);
        watermark_expected_bits(digest, expected_.data(), static_cast<int>(expected_.size()));
    }
    // The group being gathered moves to the front.
    std::memmove(pending_message_.data(), pending_message_.data() + group_begin_,
                 message_end_ - group_begin_);
    message_end_ -= group_begin_;
    group_begin_ = 0;
    pending_.clear();
    pending_received_.clear();
}

void WatermarkVerifier::check_macroblock(const M4coreWatermarkSettings& settings, int32_t vop_counter,
                                         int32_t mb_number, int32_t next_column,
                                         const int16_t (&capture)[6][64], const int16_t (&byte_counts)[6],
                                         uint32_t coded)
{
    std::lock_guard lock(mutex_);
    const int count_index = watermark_count_index(settings.level_plus_one);
    const bool starts = watermark_starts_group(k_, next_column);
    if (starts)
        bit_count_ = 0;
    for (int c = 0; c < 6; ++c) {
        if (c == 0 && starts)
            group_boundary(settings, mb_number);
        // Most blocks of a P picture are not coded: nothing to select, zeros to the message.
        if (!(coded & (1u << c)) || watermark_block_is_zero(capture[c])) {
            zero_message_block();
            continue;
        }
        uint8_t carriers[64];
        const int n = watermark_select_carriers(k_, count_index, c, capture[c], carriers);
        if (uint8_t* block = next_message_block())
            watermark_message_bytes(capture[c], carriers, n, block);
        // Bits are read in extraction order: the few carriers sorted by their rank there,
        // instead of a walk over all 64 positions of that order.
        for (int i = 1; i < n; ++i) {
            const uint8_t pos = carriers[i];
            int at = i;
            for (; at > 0 && extraction_rank_[carriers[at - 1]] > extraction_rank_[pos]; --at)
                carriers[at] = carriers[at - 1];
            carriers[at] = pos;
        }
        for (int i = 0; i < n; ++i) {
            if (bit_count_ < static_cast<int>(received_.size()))
                received_[bit_count_] = static_cast<uint8_t>(std::abs(capture[c][carriers[i]]) & 1);
            ++bit_count_;
        }
    }
    bool large = false;
    for (int c = 0; c < 6; ++c)
        large |= byte_counts[c] > (c < 4 ? k_.luma_threshold : k_.chroma_threshold);
    large_block_history_ = ((large_block_history_ << 1) | (large ? 1 : 0)) & 0x3ff;
    frame_word_ = vop_counter;
}

void WatermarkVerifier::decode_error(int32_t vop_counter, int32_t macroblocks_decoded)
{
    std::lock_guard lock(mutex_);
    run_pending_checks();
    latch_ = true;
    latch_from_decode_error_ = true;
    position_word_ = macroblocks_decoded;
    frame_word_ = vop_counter;
}

int WatermarkVerifier::status(int32_t* frame_word, int32_t* position_word)
{
    std::lock_guard lock(mutex_);
    run_pending_checks();
    if (frame_word)
        *frame_word = frame_word_;
    if (position_word)
        *position_word = position_word_;
    const bool excused = frame_word_ == 0 && position_word_ == k_.period && !latch_from_decode_error_;
    return latch_ && !excused ? M4CORE_WATERMARK_MISMATCH : M4CORE_WATERMARK_OK;
}

bool WatermarkVerifier::failure_latch() const
{
    std::lock_guard lock(mutex_);
    run_pending_checks();
    return latch_;
}

int32_t WatermarkVerifier::frame_word() const
{
    std::lock_guard lock(mutex_);
    return frame_word_;
}

int32_t WatermarkVerifier::position_word() const
{
    std::lock_guard lock(mutex_);
    run_pending_checks();
    return position_word_;
}

WatermarkVerifier& watermark_install()
{
    // Lives for the process and is never reset, as the chain it follows.
    static WatermarkVerifier verifier;
    m4core_set_watermark_hooks(&verifier);
    return verifier;
}

} // namespace framix::watermark
