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

} // namespace

WatermarkVerifier::WatermarkVerifier(const WatermarkConstants& constants)
    : k_(constants), message_(static_cast<size_t>(watermark_message_capacity(constants)), 0),
      received_(static_cast<size_t>(watermark_bit_capacity(constants)), 0),
      expected_(static_cast<size_t>(watermark_bit_capacity(constants)), 0)
{
    received_[0] = kNotReceived;
}

void WatermarkVerifier::begin_picture()
{
    std::lock_guard lock(mutex_);
    latch_ = false;
    latch_from_decode_error_ = false;
}

void WatermarkVerifier::append_message(const uint8_t bytes[64])
{
    // Only a picture one macroblock wide has groups that never end; what does not fit is
    // never hashed anyway.
    const size_t take = std::min<size_t>(64, message_.size() - message_length_);
    std::memcpy(message_.data() + message_length_, bytes, take);
    message_length_ += take;
}

bool WatermarkVerifier::bits_mismatch() const
{
    for (size_t i = 0; i < received_.size(); ++i)
        if (received_[i] != kNotReceived && received_[i] != expected_[i])
            return true;
    return false;
}

void WatermarkVerifier::group_boundary(const M4coreWatermarkSettings& settings, int32_t mb_number)
{
    if (mb_number == 0)
        reported_ = false;
    if ((settings.early_report || mb_number > k_.period) && large_block_history_ == 0 && !reported_ &&
        bits_mismatch()) {
        reported_ = true;
        position_word_ = mb_number;
        latch_ = true;
        latch_from_decode_error_ = false;
    }
    const auto key = watermark_key_block(k_, settings.key);
    const Md5Digest digest = hmac_md5(key.data(), key.size(), message_.data(), message_length_);
    std::memset(message_.data(), 0, message_length_);
    message_length_ = 0;
    watermark_expected_bits(digest, expected_.data(), static_cast<int>(expected_.size()));
    std::memset(received_.data(), kNotReceived, received_.size());
}

void WatermarkVerifier::check_macroblock(const M4coreWatermarkSettings& settings, int32_t vop_counter,
                                         int32_t mb_number, int32_t next_column,
                                         const int16_t (&capture)[6][64], const int16_t (&byte_counts)[6])
{
    std::lock_guard lock(mutex_);
    const int count_index = watermark_count_index(settings.level_plus_one);
    const bool starts = watermark_starts_group(k_, next_column);
    if (starts)
        bit_count_ = 0;
    for (int c = 0; c < 6; ++c) {
        uint8_t flags[64];
        uint8_t bytes[64];
        const int selected = watermark_select_carriers(k_, count_index, c, capture[c], flags);
        if (c == 0 && starts)
            group_boundary(settings, mb_number);
        watermark_message_bytes(capture[c], flags, bytes);
        append_message(bytes);
        for (int i = 0, left = selected; i < 64 && left > 0; ++i) {
            const int pos = k_.extraction_order[i];
            if (!flags[pos])
                continue;
            --left;
            if (bit_count_ < static_cast<int>(received_.size()))
                received_[bit_count_] = static_cast<uint8_t>(std::abs(capture[c][pos]) & 1);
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
    latch_ = true;
    latch_from_decode_error_ = true;
    position_word_ = macroblocks_decoded;
    frame_word_ = vop_counter;
}

int WatermarkVerifier::status(int32_t* frame_word, int32_t* position_word)
{
    std::lock_guard lock(mutex_);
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
