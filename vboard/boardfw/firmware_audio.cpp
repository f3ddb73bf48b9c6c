// The audio-only board's audio family and its ring of audio blocks in NEBAudioSM.
#include "vboard/boardfw/board_firmware.h"

#include <algorithm>

namespace vboard::boardfw {

uint32_t BoardFirmware::audio_block_bytes() const
{
    namespace neb = layout::neb;
    const uint32_t asked = neb_.get(neb::block_size_byte / 4);
    for (uint32_t rate = 8; rate <= 10; ++rate)
        if (asked == (1u << rate) + 4)
            return asked;
    return (1u << 8) + 4; // the rate the board starts with
}

int32_t BoardFirmware::run_audio(uint32_t command)
{
    namespace neb = layout::neb;
    namespace fc = layout::family_command;
    if (!(population_.encoder_flags[0] & encoder_flag_audio_only))
        return -1;
    switch (command) {
    case fc::start: {
        // A start lays the ring out afresh: every slot empty, the write index on a slot of input 0
        // at or after the host's read index, so slot k keeps carrying input k modulo the count.
        const uint32_t channels = std::clamp<uint32_t>(population_.audio_inputs, 1, neb::max_channels);
        const uint32_t read = neb_.get(neb::read_index_byte / 4) % neb::slots;
        neb_.set(neb::slot_count_byte / 4, neb::slots);
        neb_.set(neb::channel_count_byte / 4, channels);
        for (uint32_t k = 0; k < neb::slots; ++k)
            neb_.set(neb::time_byte / 4 + k, neb::empty_slot);
        neb_.set(neb::write_index_byte / 4, (read + channels - 1) / channels * channels % neb::slots);
        neb_.set(neb::packet_length_byte / 4, neb::block_offset + audio_block_bytes());
        neb_.set(neb::running_byte / 4, 1);
        audio_running_ = true;
        ++audio_starts_;
        audio_start_ms_ = now();
        return 0;
    }
    case fc::stop:
        neb_.set(neb::running_byte / 4, 0);
        audio_running_ = false;
        return 0;
    case fc::set_mode:
        // The enable flags are read at every block; the block size waits for the next start, as
        // the slots already written carry the length E of this run.
        return 0;
    default:
        return -1;
    }
}

std::optional<BoardFirmware::AudioRing> BoardFirmware::audio_ring() const
{
    namespace neb = layout::neb;
    std::lock_guard lock(mutex_);
    if (stage_ == BootStage::waiting_for_shared_mem || !neb_.valid())
        return std::nullopt;
    AudioRing r;
    r.start = audio_starts_;
    r.start_ms = audio_start_ms_;
    r.running = audio_running_;
    r.channels = neb_.get(neb::channel_count_byte / 4);
    r.block_bytes = neb_.get(neb::packet_length_byte / 4) - neb::block_offset;
    for (uint32_t n = 0; n < neb::max_channels; ++n)
        if (neb_.get(neb::channel_enable_byte / 4 + n) != 0)
            r.enabled |= 1u << n;
    return r;
}

RingPut BoardFirmware::put_audio_round(uint64_t start, BoardTime time,
                                       const std::vector<std::vector<uint8_t>>& blocks)
{
    namespace neb = layout::neb;
    std::lock_guard lock(mutex_);
    const uint32_t channels = neb_.get(neb::channel_count_byte / 4);
    if (!neb_.valid() || !audio_running_ || start != audio_starts_)
        return RingPut::run_ended;
    if (blocks.size() != channels)
        return RingPut::no_buffer;
    const uint32_t read = neb_.get(neb::read_index_byte / 4) % neb::slots;
    const uint32_t write = neb_.get(neb::write_index_byte / 4) % neb::slots;
    // Write index equal to read index means empty, so one slot always stays free.
    const uint32_t free = (read + neb::slots - write - 1) % neb::slots;
    if (free < channels)
        return RingPut::ring_full;
    for (uint32_t n = 0; n < channels; ++n) {
        const uint32_t k = (write + n) % neb::slots;
        const std::vector<uint8_t>& block = blocks[n];
        if (!block.empty() && block.size() + neb::block_offset <= neb::slot_bytes) {
            neb_.write_bytes(k * neb::slot_bytes + neb::block_offset, block);
            neb_.set(neb::date_byte / 4 + k, time.date);
            neb_.set(neb::time_byte / 4 + k, time.ticks);
        } else
            neb_.set(neb::time_byte / 4 + k, neb::empty_slot);
    }
    // The write index moves last: the host never sees a slot before its block.
    neb_.set(neb::write_index_byte / 4, (write + channels) % neb::slots);
    requested_events_.fetch_or(1u << uint32_t(layout::Event::encoder_data));
    return RingPut::ok;
}

} // namespace vboard::boardfw
