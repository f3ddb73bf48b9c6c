// Bringing a packet that the board's DSP wrote into its final form before any client or the
// recorder sees it: merge of split intra-only packets, PES length, time stamps from the board
// clock, date, encoder and input, motion and alarm flags. A pure function over its inputs; the
// device's settings come in through RepairContext, its running state through RepairState.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qmb::packet {

inline constexpr unsigned kMaxEncoders = 4;

// Kept per device, zero after bring-up, cleared with the device record.
struct RepairState
{
    uint16_t motion_state[kMaxEncoders] = {}; // bit c: video channel c in motion
    uint32_t motion_counter[kMaxEncoders][32] = {};
    uint32_t merge_carry[kMaxEncoders][32] = {}; // bytes the last merge of a channel removed
};

// What the repair reads of the device's settings.
class RepairContext
{
public:
    virtual ~RepairContext() = default;
    virtual long device() const = 0;
    virtual unsigned encoder_count() const { return kMaxEncoders; }
    // Record parameters of an encoder's channel.
    virtual double motion_set_count(unsigned encoder, unsigned channel) const = 0;
    virtual double motion_clear_count(unsigned encoder, unsigned channel) const = 0;
    virtual int video_input(unsigned encoder, unsigned channel) const = 0; // -1: none
    virtual bool audio_enabled(unsigned encoder, unsigned audio_channel) const = 0;
    // True when an alarm input that is active now has the trigger index in its trigger mask.
    virtual bool alarm_triggers(unsigned trigger_index) const = 0;
    virtual void log(int level, const std::string& line) const = 0;
};

// One entry of the encoder ring as the DSP left it.
struct RingEntry
{
    uint32_t descriptor = 0; // type bits 0-3, channel 4-7, motion indication bit 8, units 16-30
    unsigned chip = 0;       // encoder chip number
    int32_t ticks = 0;       // 900 Hz since midnight UTC
    uint16_t date_code = 0;
};

inline constexpr unsigned kDescriptorVideo = 2;
inline constexpr unsigned kDescriptorAudio = 3;
inline constexpr uint32_t descriptor_length(uint32_t d)
{
    return ((d >> 16) & 0x7FFF) * 32;
}

// packet points at `available` bytes (to the end of the encoder data buffer). Returns 0 with
// *length the packet's final length, -9023 (no start code) or -9033 (inconsistent packet).
int repair_header(RepairState& state, const RepairContext& ctx, const RingEntry& entry, uint8_t* packet,
                  size_t available, uint32_t* length);

// Header for a slot of the audio-only board: the DSP writes only the samples there.
void synthesize_audio_header(uint8_t* slot, unsigned audio_channel, int32_t ticks, uint16_t date_code,
                             uint32_t length);

} // namespace qmb::packet
