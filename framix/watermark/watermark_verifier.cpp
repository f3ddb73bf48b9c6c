#include "framix/watermark/watermark_verifier.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "framix/m4core/m4core.h"

namespace framix::watermark {

namespace {

// Each byte with its bits in the opposite order.
constexpr std::array<uint8_t, 256> kReversed = [] {
    std::array<uint8_t, 256> r{};
    for (int b = 0; b < 256; ++b)
        for (int i = 0; i < 8; ++i)
            r[static_cast<size_t>(b)] |= static_cast<uint8_t>(((b >> i) & 1) << (7 - i));
    return r;
}();

// The bits a group must carry, as words: bit i of the sequence (the digest's bits, byte 0
// first and each byte's most significant bit first, then copies of its first bit) in bit i % 64
// of word i / 64.
void digest_to_bits(const Md5Digest& digest, uint64_t* words, size_t count)
{
    uint64_t head[2] = {0, 0};
    for (size_t j = 0; j < 16; ++j)
        head[j / 8] |= uint64_t{kReversed[digest[j]]} << (8 * (j % 8));
    const uint64_t fill = (digest[0] >> 7) ? ~uint64_t{0} : 0;
    for (size_t w = 0; w < count; ++w)
        words[w] = w < 2 ? head[w] : fill;
}

// Checks wait no longer than this for the digests to fill the lanes.
constexpr size_t kMostPendingEvents = 4096;

} // namespace

WatermarkVerifier::WatermarkVerifier(const WatermarkConstants& constants, int batch_groups)
    : k_(constants), batch_groups_(static_cast<size_t>(std::max(1, batch_groups))),
      bit_capacity_(watermark_bit_capacity(constants)),
      bit_words_(static_cast<size_t>(std::max(1, (bit_capacity_ + 63) / 64))), digests_(constants),
      capacity_blocks_(static_cast<size_t>(watermark_message_capacity(constants)) / 64),
      groups_{GroupLevels(capacity_blocks_), GroupLevels(capacity_blocks_)}, received_(2 * bit_words_, 0)
{
    for (int i = 0; i < 64; ++i)
        extraction_rank_[k_.extraction_order[static_cast<size_t>(i)]] = static_cast<uint8_t>(i);
    for (int chroma = 0; chroma < 2; ++chroma)
        for (int index = 0; index < 8; ++index) {
            const auto& list = chroma ? k_.chroma_candidates : k_.luma_candidates;
            const int examined = chroma ? k_.chroma_counts[static_cast<size_t>(index)]
                                        : k_.luma_counts[static_cast<size_t>(index)];
            int last = -1;
            for (int i = 0; i < examined; ++i) {
                examined_[chroma][index] |= uint64_t{1} << list[static_cast<size_t>(i)];
                last = std::max(last, int{list[static_cast<size_t>(i)]});
            }
            examined_chunks_[chroma][index] = (last + 16) / 16;
        }
    for (int column = 0; column < 64; ++column)
        group_start_[static_cast<size_t>(column)] = watermark_starts_group(k_, column);
    received_at_load();
}

void WatermarkVerifier::received_at_load()
{
    reset_received_bits();
    for (int i = 1; i < bit_capacity_; ++i)
        received_[bit_words_ + static_cast<size_t>(i / 64)] |= uint64_t{1} << (i % 64);
}

bool WatermarkVerifier::starts_group(int32_t next_column) const
{
    return next_column >= 0 && next_column < 64 ? group_start_[static_cast<size_t>(next_column)] != 0
                                                : watermark_starts_group(k_, next_column);
}

void WatermarkVerifier::reset_received_bits()
{
    std::fill(received_.begin(), received_.end(), 0);
}

void WatermarkVerifier::begin_stream()
{
    // The group being gathered, another stream's, is dropped, and there is no group before the
    // next one: the first check compares the bits at load with expected bits of zero. Checks
    // still waiting keep their digests.
    current_group().clear();
    previous_ended_ = false;
    received_at_load();
    bit_count_ = 0;
    boundaries_in_chain_ = 0;
}

void WatermarkVerifier::begin_picture()
{
    queue_or_apply(Event{Event::Kind::kLatchReset, false, 0, 0, GroupDigests::kNoJob});
}

void WatermarkVerifier::decode_error(int32_t vop_counter, int32_t macroblocks_decoded)
{
    frameWord_ = vop_counter;
    queue_or_apply(Event{Event::Kind::kDecodeError, false, macroblocks_decoded, 0, GroupDigests::kNoJob});
}

void WatermarkVerifier::queue_or_apply(const Event& e)
{
    if (pending_.empty())
        apply(e);
    else
        pending_.push_back(e);
}

void WatermarkVerifier::apply(const Event& e) const
{
    switch (e.kind) {
    case Event::Kind::kLatchReset:
        failureLatch_ = false;
        break;
    case Event::Kind::kDecodeError:
        failureLatch_ = true;
        positionWord_ = e.value;
        break;
    case Event::Kind::kCheck:
        if (e.value == 0)
            reported_ = false;
        if (e.compares && !reported_) {
            const bool failed = bits_mismatch(queued_bits_.data() + e.bits, e.expected);
            last_check_failed_ = failed;
            if (failed) {
                reported_ = true;
                positionWord_ = e.value;
                failureLatch_ = true;
            }
        }
        break;
    }
}

bool WatermarkVerifier::bits_mismatch(const uint64_t* received, Job expected) const
{
    uint64_t words[8];
    std::vector<uint64_t> many;
    uint64_t* want = words;
    if (bit_words_ > 8) {
        many.resize(bit_words_);
        want = many.data();
    }
    if (expected == GroupDigests::kNoJob)
        std::fill(want, want + bit_words_, 0);
    else
        digest_to_bits(digests_.digest(expected), want, bit_words_);
    uint64_t differ = 0;
    for (size_t w = 0; w < bit_words_; ++w)
        differ |= (received[w] ^ want[w]) & received[bit_words_ + w];
    return differ != 0;
}

void WatermarkVerifier::run_pending_checks() const
{
    for (size_t i = 0; i < pending_.size(); ++i) {
        const Event& e = pending_[i];
        const bool compares = e.kind == Event::Kind::kCheck && e.compares && (e.value == 0 || !reported_);
        if (compares && digests_.waiting(e.expected)) {
            // This check's digest, and with it those of the checks after it that compare
            // unless a mismatch comes first; after a mismatch one is likely, and they wait.
            std::vector<Job> jobs{e.expected};
            for (size_t j = i + 1; j < pending_.size() && !last_check_failed_; ++j) {
                const Event& later = pending_[j];
                if (later.kind == Event::Kind::kCheck && later.compares && digests_.waiting(later.expected))
                    jobs.push_back(later.expected);
            }
            digests_.compute(jobs.data(), jobs.size());
        }
        apply(e);
    }
    pending_.clear();
    queued_bits_.clear();
    pending_digests_ = 0;
    digests_.clear();
}

GroupDigests::Job WatermarkVerifier::hand_over_previous()
{
    GroupLevels& g = previous_group();
    if (g.start.zero_only)
        return digests_.ready(g.start.digest);
    // The message bytes of each block: the low byte of each level, and a carrier's magnitude
    // without bit 0 (sign(v) x (|v| & ~1) is v moved one toward zero when |v| is odd). The
    // zero blocks that open the group are in its start.
    work_out_carriers(g);
    for (size_t i = g.leading_zero; i < g.slots; ++i) {
        if (g.slot[i] < 0) {
            digests_.add_zero_block();
            continue;
        }
        const int16_t* levels = g.levels.data() + 64 * static_cast<size_t>(g.slot[i]);
        uint8_t* bytes = digests_.add_block();
        watermark_message_bytes(levels, nullptr, 0, bytes);
        for (uint64_t m = g.carriers[static_cast<size_t>(g.slot[i])]; m; m &= m - 1) {
            const int pos = std::countr_zero(m);
            const int v = levels[pos];
            const int odd = v & 1;
            bytes[pos] = static_cast<uint8_t>((v < 0 ? v + odd : v - odd) & 0xff);
        }
    }
    return digests_.finish(g.start, g.slots);
}

void WatermarkVerifier::group_boundary(const M4coreWatermarkSettings& settings, int32_t mb_number)
{
    // The check compares the bits received in the group that ends here with the digest of the
    // group that ended at the last boundary. A picture that has reported compares nothing
    // more, and then the bits are not even read; nor do the first two checks of a chain.
    Event e{Event::Kind::kCheck, false, mb_number, 0, GroupDigests::kNoJob};
    const bool reported = pending_.empty() && reported_ && mb_number != 0;
    const bool chain_begun = boundaries_in_chain_ == 2;
    boundaries_in_chain_ += chain_begun ? 0 : 1;
    if (chain_begun && (settings.early_report || mb_number > k_.period) && largeBlockHistory == 0 &&
        !reported) {
        read_bits();
        uint64_t received_any = 0;
        for (size_t w = 0; w < bit_words_; ++w)
            received_any |= received_[bit_words_ + w];
        e.compares = received_any != 0;
    }
    if (e.compares) {
        if (previous_ended_) {
            e.expected = hand_over_previous();
            pending_digests_ += digests_.waiting(e.expected);
        }
        e.bits = static_cast<uint32_t>(queued_bits_.size());
        queued_bits_.insert(queued_bits_.end(), received_.begin(), received_.end());
    }
    if (!e.compares) {
        // Such a check only clears the reported flag, at a picture's first group.
        if (mb_number == 0)
            queue_or_apply(e);
    } else {
        pending_.push_back(e);
        const bool at_once = batch_groups_ == 1 || last_check_failed_;
        if (at_once || pending_digests_ >= batch_groups_ || pending_.size() >= kMostPendingEvents)
            run_pending_checks();
    }

    // The group that ends here waits for the next check, with the key in force now.
    digests_.use_key(settings.key);
    GroupLevels& ended = current_group();
    ended.start = digests_.start_of(ended.leading_zero, ended.slots);
    current_ ^= 1;
    previous_ended_ = true;
    current_group().clear();
    reset_received_bits();
    bit_count_ = 0;
}

inline void WatermarkVerifier::add_zero_blocks(size_t count)
{
    GroupLevels& g = current_group();
    const size_t n = std::min(count, capacity_blocks_ - g.slots);
    if (g.stored == 0)
        g.leading_zero += n; // in the group's start: no place of their own
    else
        std::fill_n(g.slot.begin() + static_cast<ptrdiff_t>(g.slots), n, -1);
    g.slots += n;
}

uint64_t WatermarkVerifier::carriers_of(int rule, const int16_t* levels) const
{
    // When the candidates that may carry do not exceed the cap, all of them (most blocks have
    // none); else the first ones in list order.
    const int chroma = rule >> 3, count_index = rule & 7;
    uint64_t carriers = watermark_large_levels(levels, examined_chunks_[chroma][count_index]) &
                        examined_[chroma][count_index];
    uint64_t beyond_cap = carriers;
    for (int i = chroma ? k_.chroma_cap : k_.luma_cap; i > 0 && beyond_cap; --i)
        beyond_cap &= beyond_cap - 1;
    if (beyond_cap) {
        uint8_t list[64];
        const int n = watermark_select_carriers(k_, count_index, chroma ? 4 : 0, levels, list);
        carriers = 0;
        for (int i = 0; i < n; ++i)
            carriers |= uint64_t{1} << list[i];
    }
    return carriers;
}

void WatermarkVerifier::work_out_carriers(GroupLevels& g) const
{
    for (; g.with_carriers < g.stored; ++g.with_carriers)
        g.carriers[g.with_carriers] =
            carriers_of(g.rule[g.with_carriers], g.levels.data() + 64 * g.with_carriers);
}

void WatermarkVerifier::extract_bits(uint64_t carriers, const int16_t* levels)
{
    // Bits are read in extraction order: the carriers' places in that order as a mask, read
    // from the lowest.
    uint64_t ranks = 0;
    for (uint64_t m = carriers; m; m &= m - 1)
        ranks |= uint64_t{1} << extraction_rank_[static_cast<size_t>(std::countr_zero(m))];
    for (; ranks; ranks &= ranks - 1) {
        const int index = bit_count_++;
        if (index >= bit_capacity_)
            continue;
        const int pos = k_.extraction_order[static_cast<size_t>(std::countr_zero(ranks))];
        const uint64_t bit = uint64_t{1} << (index % 64);
        const size_t word = static_cast<size_t>(index / 64);
        received_[word] |= (std::abs(levels[pos]) & 1) ? bit : 0;
        received_[bit_words_ + word] |= bit;
    }
}

void WatermarkVerifier::read_bits()
{
    GroupLevels& g = current_group();
    if (g.bits_read)
        return;
    work_out_carriers(g);
    for (size_t i = 0; i < g.stored; ++i)
        extract_bits(g.carriers[i], g.levels.data() + 64 * i);
    g.bits_read = true;
}

void WatermarkVerifier::gather_block(int count_index, int block, const int16_t* levels)
{
    GroupLevels& g = current_group();
    const uint8_t rule = static_cast<uint8_t>(count_index | (block >= 4 ? 8 : 0));
    if (g.slots < capacity_blocks_) {
        // Kept while the group's message has room; the copy tells whether any level is
        // nonzero. Carriers and bits are worked out when they are wanted.
        if (!watermark_copy_levels(levels, g.levels.data() + 64 * g.stored)) {
            add_zero_blocks(1);
            return;
        }
        g.rule[g.stored] = rule;
        g.slot[g.slots++] = static_cast<int32_t>(g.stored++);
        return;
    }
    // Beyond the message (a group that never ends): only its bits count, after those of the
    // stored blocks.
    read_bits();
    extract_bits(carriers_of(rule, levels), levels);
}

void WatermarkVerifier::watermark_check_macroblock(const M4coreWatermarkSettings& settings,
                                                   int32_t vop_counter, int32_t mb_number,
                                                   int32_t next_column, const int16_t (&capture)[6][64],
                                                   const int16_t (&byte_counts)[6], uint32_t coded)
{
    if (starts_group(next_column))
        group_boundary(settings, mb_number);
    GroupLevels& g = current_group();
    if ((coded & 0x3f) == 0) {
        // Most macroblocks of a P picture are not coded: zeros to the message, nothing to select.
        add_zero_blocks(6);
    } else if (g.slots + 6 <= capacity_blocks_) {
        // The six blocks fit the message: kept as they come (the copy tells whether a coded
        // block has a nonzero level at all), carriers and bits worked out when wanted.
        const int count_index = watermark_count_index(settings.level_plus_one);
        size_t slots = g.slots, stored = g.stored;
        for (int c = 0; c < 6; ++c) {
            if ((coded >> c) & 1 && watermark_copy_levels(capture[c], g.levels.data() + 64 * stored)) {
                g.rule[stored] = static_cast<uint8_t>(count_index | (c >= 4 ? 8 : 0));
                g.slot[slots++] = static_cast<int32_t>(stored++);
            } else if (stored == 0) {
                ++g.leading_zero;
                ++slots;
            } else {
                g.slot[slots++] = -1;
            }
        }
        g.slots = slots;
        g.stored = stored;
    } else {
        const int count_index = watermark_count_index(settings.level_plus_one);
        for (int c = 0; c < 6; ++c) {
            if (coded & (1u << c))
                gather_block(count_index, c, capture[c]);
            else
                add_zero_blocks(1);
        }
    }
    const int luma_bytes =
        std::max(std::max(byte_counts[0], byte_counts[1]), std::max(byte_counts[2], byte_counts[3]));
    const int chroma_bytes = std::max(byte_counts[4], byte_counts[5]);
    const bool large = (luma_bytes > k_.luma_threshold) | (chroma_bytes > k_.chroma_threshold);
    largeBlockHistory = ((largeBlockHistory << 1) | (large ? 1 : 0)) & 0x3ff;
    frameWord_ = vop_counter;
}

int WatermarkVerifier::status(int32_t* frameWord, int32_t* positionWord)
{
    run_pending_checks();
    if (frameWord)
        *frameWord = frameWord_;
    if (positionWord)
        *positionWord = positionWord_;
    return failureLatch_ ? M4CORE_WATERMARK_MISMATCH : M4CORE_WATERMARK_OK;
}

bool WatermarkVerifier::failureLatch() const
{
    run_pending_checks();
    return failureLatch_;
}

int32_t WatermarkVerifier::frameWord() const
{
    return frameWord_;
}

int32_t WatermarkVerifier::positionWord() const
{
    run_pending_checks();
    return positionWord_;
}

} // namespace framix::watermark
