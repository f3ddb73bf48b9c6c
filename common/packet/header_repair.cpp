/*
 * Rewrites a packet taken from the DSP's ring for the host. repair_header checks the packet
 * against its ring entry's descriptor, merges intra-only sub-packets, restamps the date, DTS and
 * PTS from the board clock, fills the encoder/input byte, and sets the motion and alarm flags.
 * RepairState keeps two things per chip and channel: the bytes the last merge dropped and the
 * motion hysteresis. Calls for one channel must therefore arrive in stream order.
 * synthesize_audio_header writes a fresh header for an audio slot.
 */
#include "common/packet/header_repair.h"

#include "common/packet/date_code.h"
#include "common/packet/packet_header.h"
#include "common/packet/packet_status.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qmb::packet {

namespace {

std::string format(const char* fmt, ...)
{
    char line[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    return line;
}

uint32_t ceiling_count(double v)
{
    // NaN and non-positive counts give 0, which the motion counter reaches at once; 2.5 gives 3,
    // and anything at or past 2^32 - 1 saturates.
    if (!(v > 0))
        return 0;
    if (v >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(std::ceil(v));
}

// Signed difference of two 33-bit time stamps: the DSP's PTS may already have wrapped past
// 2^33 while its DTS has not.
int64_t timestamp_difference(uint64_t a, uint64_t b)
{
    int64_t d = static_cast<int64_t>((a - b) & kTimestampMask);
    // Example: a = 5 just after the wrap and b = 2^33 - 10 give 15; swapped, the masked 2^33 - 15
    // is at least 2^32 and becomes -15.
    return d >= (int64_t{1} << 32) ? d - (int64_t{1} << 33) : d;
}

// Intra-only video may come as several PES packets in a row; they become one. Returns the
// length kept, or 0 when the first sub-packet itself cannot be trusted.
uint32_t merge_sub_packets(const RepairContext& ctx, unsigned chip, unsigned channel, uint8_t* packet,
                           uint32_t total, uint8_t* last_stuffing_byte)
{
    uint32_t at = 0;
    uint32_t kept = 0;
    while (at < total) {
        const uint8_t* sub = packet + at;
        if (total - at < kHeaderSize || !has_start_code(sub)) {
            uint8_t b[3] = {0, 0, 0};
            std::memcpy(b, sub, std::min<uint32_t>(3, total - at));
            ctx.log(1, format("device %ld chip %u chan %u offset %lu length %lu data 0x%02x%02x%02x\n",
                              ctx.device(), chip, channel, static_cast<unsigned long>(at),
                              static_cast<unsigned long>(total), b[0], b[1], b[2]));
            break;
        }
        // The PES length counts the bytes after its own field, so the 6 bytes before it are added:
        // a field of 1000 gives a 1006-byte sub-packet.
        uint32_t sub_length = (read_pes_length(sub) + 6) & 0xFFFF;
        // A zero length would never advance, and one past the end would move bytes that are
        // not ours.
        if (sub_length < kHeaderSize || sub_length > total - at) {
            ctx.log(1, format("device %ld chip %u chan %u offset %lu length %lu decoded packet length %u\n",
                              ctx.device(), chip, channel, static_cast<unsigned long>(at),
                              static_cast<unsigned long>(total), sub_length));
            if (at == 0)
                return 0;
            break;
        }
        // The first sub-packet stays whole, header included; each later one loses its 32-byte
        // header and its payload slides down to kept, so sub-packets of 500 and 300 bytes merge
        // into 768.
        if (at == 0) {
            kept = sub_length;
        } else {
            // Read before the move: the moved bytes may land on this header.
            *last_stuffing_byte = sub[offset::kStuffing];
            std::memmove(packet + kept, sub + kHeaderSize, sub_length - kHeaderSize);
            kept += sub_length - kHeaderSize;
        }
        at += sub_length;
    }
    return kept;
}

} // namespace

int repair_header(RepairState& state, const RepairContext& ctx, const RingEntry& entry, uint8_t* packet,
                  size_t available, uint32_t* length)
{
    if (packet == nullptr || length == nullptr || available < kHeaderSize)
        return kErrPacket;
    if (!has_start_code(packet))
        return kErrStartCode;

    const uint32_t descriptor = entry.descriptor;
    const unsigned type = descriptor & 0x0F;
    // The descriptor's low nibble is the packet type and the next nibble is its channel, which
    // must match the stream id's low nibble.
    const unsigned nibble = (descriptor >> 4) & 0x0F;
    const uint8_t stream_id = packet[offset::kStreamId];
    const uint32_t total = decode_length22(packet + offset::kThisLength);
    if (total != descriptor_length(descriptor) || nibble != (stream_id & 0x0F))
        return kErrPacket;
    if (type == kDescriptorVideo && !is_video_stream_id(stream_id))
        return kErrPacket;
    if (type == kDescriptorAudio && is_video_stream_id(stream_id))
        return kErrPacket;
    // The DSP's words are outside input: the packet must lie in the buffer and the chip number
    // must name one of the device's encoders before it indexes anything.
    if (total < kHeaderSize || total > available)
        return kErrPacket;
    if (entry.chip >= kMaxEncoders || entry.chip >= ctx.encoder_count())
        return kErrPacket;
    const unsigned chip = entry.chip;

    uint32_t final_length = total;
    // Only stream ids 0xD0 to 0xDF go through the merge.
    if ((stream_id & 0xF0) == 0xD0) {
        uint8_t stuffing_byte = packet[offset::kStuffing];
        uint32_t kept = merge_sub_packets(ctx, chip, nibble, packet, total, &stuffing_byte);
        if (kept == 0)
            return kErrPacket;
        if (kept != total) {
            write_pes_length(packet, kept);
            encode_length22(packet + offset::kThisLength, kept);
            // The stuffing sits at the end of the last sub-packet, which is now the packet's end.
            packet[offset::kStuffing] = stuffing_byte;
        }
        uint32_t previous = decode_length22(packet + offset::kPreviousLength);
        if (previous != kNoPreviousLength) {
            // The bytes the last merged packet of this chip and channel lost come off this
            // packet's previous length, clamped at 0. A packet of 800 bytes kept as 768 leaves a
            // carry of 32, so a following previous length of 800 becomes 768.
            uint32_t carry = state.merge_carry[chip][nibble];
            encode_length22(packet + offset::kPreviousLength, previous >= carry ? previous - carry : 0);
        }
        state.merge_carry[chip][nibble] = total - kept;
        final_length = kept;
    }

    // Time from the board clock.
    uint16_t date_code = entry.date_code;
    int64_t ticks = entry.ticks;
    // After the carry the ticks lie within one day, and the date has moved by the whole days.
    carry_days(date_code, ticks, kTicksPerDay);
    write_date_code(packet, date_code);
    const uint64_t old_pts = decode_timestamp(packet + offset::kPts);
    const uint64_t old_dts = decode_timestamp(packet + offset::kDts);
    // Time stamps run at 100 units per 900 Hz tick, so the PTS lead over the DTS is kept in whole
    // ticks, truncated toward zero: a lead of 3650 becomes 36 ticks and is restored as 3600.
    const int64_t pts_lead_ticks = timestamp_difference(old_pts, old_dts) / 100;
    encode_timestamp(packet + offset::kDts, kDtsPrefix, static_cast<uint64_t>(ticks * 100));
    encode_timestamp(packet + offset::kPts, kPtsPrefix,
                     static_cast<uint64_t>((ticks + pts_lead_ticks) * 100));

    // Only the low five bits of the frame byte survive; the flags set below are added to what
    // remains.
    packet[offset::kFrameFlags] &= 0x1F;
    packet[offset::kEncoderInput] = static_cast<uint8_t>(chip << 4);

    unsigned trigger_index = 0;
    if (type == kDescriptorVideo) {
        const uint16_t bit = static_cast<uint16_t>(1u << nibble);
        uint32_t& counter = state.motion_counter[chip][nibble];
        // Hysteresis: the counter counts descriptors in a row that push against the current state,
        // and is reset when one agrees with it. It is shared by both directions and is not reset
        // when the state flips. With a set count of 3, three pushes toward motion in a row set the
        // bit.
        const bool in_motion = (state.motion_state[chip] & bit) != 0;
        // Bit 8 clear pushes toward motion, bit 8 set away from it.
        if ((descriptor & 0x100) == 0) {
            if (in_motion) {
                counter = 0;
            } else if (++counter >= ceiling_count(ctx.motion_set_count(chip, nibble))) {
                state.motion_state[chip] |= bit;
            }
        } else {
            if (!in_motion) {
                counter = 0;
            } else if (++counter >= ceiling_count(ctx.motion_clear_count(chip, nibble))) {
                state.motion_state[chip] &= static_cast<uint16_t>(~bit);
            }
        }
        if (state.motion_state[chip] & bit)
            packet[offset::kFrameFlags] |= kFlagMotion;
        int input = ctx.video_input(chip, nibble);
        if (input == -1) {
            ctx.log(0, format("Received data from a channel with -1 input. Enc=%d, cid=%d\n", chip, nibble));
            return kErrPacket;
        }
        packet[offset::kEncoderInput] |= static_cast<uint8_t>(input & 0x0F);
        // Alarm triggers are indexed 0 to 15 by video input and 16 to 31 by audio channel.
        trigger_index = static_cast<unsigned>(input & 0x0F);
    } else if (type == kDescriptorAudio) {
        // Audio keeps only the host kind bits of the frame byte.
        packet[offset::kFrameFlags] &= kHostKindBits;
        packet[offset::kEncoderInput] = static_cast<uint8_t>(chip << 4 | nibble);
        if (!ctx.audio_enabled(chip, nibble)) {
            ctx.log(0, format("Received audio data from a disabled channel. Enc=%d, cid=%d\n", chip, nibble));
            return kErrPacket;
        }
        ctx.log(6, format("Audio packet. Dev=%d, Enc=%d, cid=%d, length=%d\n", static_cast<int>(ctx.device()),
                          chip, nibble, static_cast<int>(final_length)));
        trigger_index = 16 + nibble;
    } else {
        ctx.log(0, format("packet type %u not audio or video", type));
        return kErrPacket;
    }

    if (ctx.alarm_triggers(trigger_index))
        packet[offset::kFrameFlags] |= kFlagAlarm;
    *length = final_length;
    // *length is written only here, on success; every refusal above leaves it untouched.
    return kOk;
}

void synthesize_audio_header(uint8_t* slot, unsigned audio_channel, int32_t ticks, uint16_t date_code,
                             uint32_t length)
{
    HeaderFields f;
    f.stream_id = audio_stream_id(audio_channel);
    f.length = length;
    f.previous_length = 0;
    // ticks is widened before the multiply, so the product does not overflow 32 bits; the DTS
    // equals the PTS.
    f.pts = static_cast<uint64_t>(int64_t{ticks} * 100);
    f.dts = f.pts;
    f.frame_byte = kHostKindBits;
    f.encoder_input = static_cast<uint8_t>(audio_channel & 0x0F);
    f.stuffing_byte = 0xFF;
    f.date_code = date_code;
    build_header(slot, f);
    // This header names no previous packet: its three bytes are zero, marker bits included.
    std::memset(slot + offset::kPreviousLength, 0, 3);
    // The slot must hold at least 60 bytes: the header plus these 28.
    std::memset(slot + kHeaderSize, 0xFF, 28);
}

} // namespace qmb::packet
