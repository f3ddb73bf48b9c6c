/*
 * Simulates the encoder chips behind the PLX bridge's local-bus window. LocalBus splits a bus
 * offset into a chip number and an offset inside that chip's 0x20000-byte window, then passes
 * 16-bit accesses to the chip along with the current time from its clock function. Each
 * EncoderChip moves from reset to loading to configuring through the load handshake written to its
 * registers. It becomes running or failed on the first register read after the configure delay,
 * when it checks the image it received. Commands are taken only while the chip is running, and the
 * chip's methods in this file hold its mutex, so knobs and inspectors can be called from other
 * threads.
 */
#include "vboard/boardfw/at204x.h"

#include <memory>

#include "vboard/boardfw/mpeg_image.h"
#include "vboard/images/firmware_image_layout.h"

namespace vboard::boardfw {

using namespace at204x;

// Configuration finishes lazily: a read is the only place that moves a configuring chip on, so
// status and data out reflect the time passed in here.
uint16_t EncoderChip::read(uint32_t offset, int64_t now_ms)
{
    std::lock_guard lock(mutex_);
    finish_configuring(now_ms);
    switch (offset) {
    case status:
        return status_;
    case data_out:
        return data_out_;
    default:
        return 0;
    }
}

void EncoderChip::write(uint32_t offset, uint16_t value, int64_t now_ms)
{
    std::lock_guard lock(mutex_);
    // A load start is accepted in any state, even running, and it throws away any partial image
    // and the previous ready message.
    if (offset == control && value == control_load_start) {
        state_ = ChipState::loading;
        received_.clear();
        status_ = 0;
        data_out_ = 0;
    } else if (offset == data_in && state_ == ChipState::loading) {
        // Far more than any image: a host that never ends the load cannot grow the chip forever.
        if (received_.size() < images::kMpegMaxLength)
            received_.push_back(value);
    } else if (offset == control && value == control_load_end && state_ == ChipState::loading) {
        // For example, a load end at now_ms 1000 lets the first read at 1020 or later finish
        // configuring, while a read at 1019 still shows 0x100.
        state_ = ChipState::configuring;
        status_ = status_configuring;
        configured_at_ = now_ms + configure_ms;
        ++loads_;
        this_load_ = LoadFailure::none;
        // Each completed load uses up one failing attempt of the knob: with
        // fail_loads(config_error, 2), loads one and two fail and the third is judged on its image
        // alone.
        if (failures_left_) {
            --failures_left_;
            this_load_ = failure_;
        }
        // Status 0x140 never clears, because finish_configuring returns early for this failure.
        if (this_load_ == LoadFailure::never_configures)
            status_ = status_configuring | 0x40;
    }
}

void EncoderChip::finish_configuring(int64_t now_ms)
{
    if (state_ != ChipState::configuring || this_load_ == LoadFailure::never_configures ||
        now_ms < configured_at_)
        return;
    // A good image still fails when the knob asks for a configuration error.
    const bool good = check_mpeg_image(received_).ok && this_load_ != LoadFailure::config_error;
    if (!good) {
        state_ = ChipState::failed;
        status_ = status_config_error;
        return;
    }
    state_ = ChipState::running;
    status_ = status_ready;
    data_out_ = this_load_ == LoadFailure::wrong_ready ? uint16_t(0x8001) : ready_message;
}

void EncoderChip::reset()
{
    std::lock_guard lock(mutex_);
    state_ = ChipState::reset;
    received_.clear();
    status_ = 0;
    data_out_ = 0;
    chip_state_.clear();
    for (auto& c : channel_state_)
        c.clear();
}

bool EncoderChip::command(const std::vector<uint16_t>& words)
{
    std::lock_guard lock(mutex_);
    ChipCommand c{words, false};
    // A rejected command is still logged, so inspectors see what the host tried; the empty check
    // comes first, so words[0] is never read from an empty vector.
    c.rejected =
        words.empty() || state_ != ChipState::running || (reject_ && base_code(words[0]) == *reject_);
    log_.push(c);
    if (c.rejected)
        return false;
    const uint16_t code = words[0];
    const std::vector<uint16_t> args(words.begin() + 1, words.end());
    // Channel commands are stored per channel under the code with its channel bits cleared: 0xA80F
    // | 3 << 7 is stored in channel 3 under 0xA80F.
    if (channel_command(code))
        channel_state_[channel_of(code)][base_code(code)] = args;
    else
        chip_state_[code] = args;
    return true;
}

ChipState EncoderChip::state() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

std::optional<std::vector<uint16_t>> EncoderChip::last(uint16_t code, unsigned channel) const
{
    std::lock_guard lock(mutex_);
    // The channel is reduced modulo 16, so any value indexes a table; chip-wide codes ignore it.
    const auto& table = channel_command(code) ? channel_state_[channel % channels] : chip_state_;
    auto it = table.find(base_code(code));
    if (it == table.end())
        return std::nullopt;
    return it->second;
}

uint64_t EncoderChip::loads() const
{
    std::lock_guard lock(mutex_);
    return loads_;
}

void EncoderChip::fail_loads(LoadFailure how, unsigned attempts)
{
    std::lock_guard lock(mutex_);
    failure_ = how;
    failures_left_ = attempts;
}

void EncoderChip::reject_code(std::optional<uint16_t> code)
{
    std::lock_guard lock(mutex_);
    reject_ = code;
}

LocalBus::LocalBus(unsigned chips, std::function<int64_t()> now_ms) : now_ms_(std::move(now_ms))
{
    for (unsigned i = 0; i < chips; ++i)
        chips_.push_back(std::make_unique<EncoderChip>());
}

uint32_t LocalBus::read(uint32_t offset, unsigned width_bytes)
{
    // For example, offset 0x58000 is chip 2 at register 0x18000, its status.
    const unsigned n = offset / window;
    // Only 16-bit accesses reach a chip; other widths, and windows past the fitted chips, read all
    // ones of the access width, so a one-byte read gives 0xFF.
    if (n >= chips_.size() || width_bytes != 2)
        return width_bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * width_bytes)) - 1;
    return chips_[n]->read(offset % window, now_ms_());
}

void LocalBus::write(uint32_t offset, uint32_t value, unsigned width_bytes)
{
    const unsigned n = offset / window;
    if (n < chips_.size() && width_bytes == 2)
        chips_[n]->write(offset % window, uint16_t(value), now_ms_());
}

void LocalBus::reset()
{
    for (auto& c : chips_)
        c->reset();
}

} // namespace vboard::boardfw
