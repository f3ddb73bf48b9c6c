/*
 * Checks the watermark by brute force as the decoder calls its hooks for each macroblock. For each
 * of the six blocks, candidate coefficients are selected, the block's 64-byte copy is added to the
 * group message, and the carriers' low bits are recorded as received bits. At a group boundary,
 * the received bits are compared with the bits expected from the last digest. A fresh HMAC-MD5 of
 * the message then replaces the expected bits, and the received bits are cleared. A mismatch or a
 * decode error sets the latch that status reports.
 */
#include "framix/watermark/reference_verifier.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framix/m4core/m4core.h"
#include "framix/watermark/hmac_md5.h"

namespace framix::watermark {

namespace {

// Extracted bits are only ever 0 or 1, so this marker cannot be mistaken for one.
constexpr uint8_t kNotReceived = 'X';

} // namespace

ReferenceVerifier::ReferenceVerifier(const WatermarkConstants& constants)
    : k_(constants), received_(static_cast<size_t>(watermark_bit_capacity(constants)), 0),
      expected_(received_.size(), 0)
{
    start_chain();
}

void ReferenceVerifier::start_chain()
{
    message_.clear();
    std::fill(received_.begin(), received_.end(), uint8_t{0});
    std::fill(expected_.begin(), expected_.end(), uint8_t{0});
    // The other bits stay received as 0 against an expected 0, so they cannot mismatch before the
    // first boundary resets them.
    if (!received_.empty())
        received_[0] = kNotReceived;
    bit_count_ = 0;
    boundaries_in_chain_ = 0;
}

void ReferenceVerifier::begin_stream()
{
    start_chain();
}

void ReferenceVerifier::begin_picture()
{
    failureLatch_ = false;
}

void ReferenceVerifier::group_boundary(const M4coreWatermarkSettings& settings, int32_t mb_number)
{
    // Clearing at macroblock 0 allows at most one mismatch report between such macroblocks.
    if (mb_number == 0)
        reported_ = false;
    // The first group of a chain carries the digest of a group before the chain, and the load
    // state's bits carry none: the first two boundaries compare nothing.
    const bool chain_begun = boundaries_in_chain_ == 2;
    if (!chain_begun)
        ++boundaries_in_chain_;
    // Any large block in the last ten macroblocks (the 0x3ff mask below) blocks a report.
    const bool may_report =
        chain_begun && (settings.early_report || mb_number > k_.period) && largeBlockHistory == 0;
    if (may_report && bits_mismatch() && !reported_) {
        reported_ = true;
        positionWord_ = mb_number;
        failureLatch_ = true;
    }
    // The comparison above used the previous group's digest; hashing only now makes the next
    // boundary check this group's message.
    const std::array<uint8_t, 64> key = watermark_key_block(k_, settings.key);
    const Md5Digest digest = hmac_md5(key.data(), key.size(), message_.data(), message_.size());
    message_.clear();
    digest_to_bits(digest);
    reset_received_bits();
}

bool ReferenceVerifier::bits_mismatch() const
{
    bool mismatch = false;
    for (size_t i = 0; i < received_.size(); ++i)
        mismatch |= received_[i] != kNotReceived && received_[i] != expected_[i];
    return mismatch;
}

void ReferenceVerifier::digest_to_bits(const Md5Digest& digest)
{
    for (size_t i = 0; i < expected_.size(); ++i) {
        // Past 128 the index repeats bit 0: with 130 bits, indices 128 and 129 take the top bit of
        // digest[0].
        const size_t bit = i < 128 ? i : 0;
        expected_[i] = (digest[bit / 8] >> (7 - bit % 8)) & 1;
    }
}

void ReferenceVerifier::reset_received_bits()
{
    std::memset(received_.data(), kNotReceived, received_.size());
}

void ReferenceVerifier::select_coefficient(int pos)
{
    const int v = copy_[pos];
    // 0 and +-1 carry nothing; a position listed twice is one carrier.
    if ((v >= -1 && v <= 1) || selected_flag_[pos])
        return;
    selected_flag_[pos] = 1;
    ++selected_count_;
    // Bit 0 is the carried bit, so it is kept out of the hashed copy: -5 becomes -4 and 6 stays 6.
    const int magnitude = std::abs(v) & ~1;
    copy_[pos] = static_cast<int16_t>(v < 0 ? -magnitude : magnitude);
}

void ReferenceVerifier::extract_bits(const int16_t* levels)
{
    for (int pos : k_.extraction_order) {
        if (!selected_flag_[pos])
            continue;
        const int v = levels ? levels[pos] : 0;
        // Bits beyond capacity are still counted but not stored.
        if (bit_count_ < static_cast<int>(received_.size()))
            received_[static_cast<size_t>(bit_count_)] = static_cast<uint8_t>(std::abs(v) & 1);
        ++bit_count_;
    }
    std::memset(selected_flag_, 0, sizeof(selected_flag_));
}

void ReferenceVerifier::watermark_check_macroblock(const M4coreWatermarkSettings& settings,
                                                   int32_t vop_counter, int32_t mb_number,
                                                   int32_t next_column, const int16_t (&capture)[6][64],
                                                   const int16_t (&byte_counts)[6], uint32_t coded)
{
    const int count_index = watermark_count_index(settings.level_plus_one);
    // With period 4, columns 1, 5, 9 and so on start a group.
    const bool starts = (next_column - 1) % k_.period == 0;
    const size_t capacity = static_cast<size_t>(watermark_message_capacity(k_));
    for (int c = 0; c < 6; ++c) {
        const bool has_levels = (coded >> c) & 1;
        for (int j = 0; j < 64; ++j)
            copy_[j] = has_levels ? capture[c][j] : 0;
        if (c == 0 && starts)
            bit_count_ = 0;

        // Selection: the first count[level] candidates of the block's list, up to its cap.
        const bool luma = c < 4;
        const auto& list = luma ? k_.luma_candidates : k_.chroma_candidates;
        const int examined = luma ? k_.luma_counts[count_index] : k_.chroma_counts[count_index];
        const int cap = luma ? k_.luma_cap : k_.chroma_cap;
        selected_count_ = 0;
        for (int i = 0; i < examined && selected_count_ < cap; ++i)
            select_coefficient(list[i]);

        // Selection for block 0 is done first, but its bytes are appended after the boundary
        // clears the message, so the block opens the new group.
        if (c == 0 && starts)
            group_boundary(settings, mb_number);
        // Once the message is full, later blocks are not hashed, yet their bits are still
        // extracted.
        if (message_.size() + 64 <= capacity) {
            uint8_t bytes[64];
            for (int j = 0; j < 64; ++j)
                bytes[j] = static_cast<uint8_t>(copy_[j] & 0xff);
            message_.insert(message_.end(), bytes, bytes + 64);
        }

        extract_bits(has_levels ? capture[c] : nullptr);
    }
    bool large = false;
    for (int c = 0; c < 6; ++c)
        large |= byte_counts[c] > (c < 4 ? k_.luma_threshold : k_.chroma_threshold);
    // Bit 0 is this macroblock; the mask keeps the last ten.
    largeBlockHistory = ((largeBlockHistory << 1) | (large ? 1 : 0)) & 0x3ff;
    frameWord_ = vop_counter;
}

void ReferenceVerifier::decode_error(int32_t vop_counter, int32_t macroblocks_decoded)
{
    // The latch is set regardless of reported_, and it overwrites any earlier position.
    failureLatch_ = true;
    positionWord_ = macroblocks_decoded;
    frameWord_ = vop_counter;
}

int ReferenceVerifier::status(int32_t* frameWord, int32_t* positionWord)
{
    if (frameWord)
        *frameWord = frameWord_;
    if (positionWord)
        *positionWord = positionWord_;
    // Only begin_picture clears the latch, so a failure stays reported for the rest of the
    // picture.
    return failureLatch_ ? M4CORE_WATERMARK_MISMATCH : M4CORE_WATERMARK_OK;
}

} // namespace framix::watermark
