/*
 * Turns a packet's 32-byte header into the fields of a PacketHeaderInfo. Both entry points check
 * their pointers and the start code, then share fill. The two differ only in whether the motion
 * map after the header may be read.
 */
#include "common/packet/header_decode.h"

#include "common/packet/date_code.h"
#include "common/packet/packet_header.h"
#include "common/packet/packet_status.h"

#include <cstring>

namespace qmb::packet {

namespace {

void fill(const uint8_t* h, bool motion_map_readable, PacketHeaderInfo* info)
{
    info->channel = static_cast<uint8_t>(channel_from_stream_id(h[offset::kStreamId]));
    info->frameFlags = h[offset::kFrameFlags] & kFrameFlagsMask;
    info->kind = h[offset::kFrameFlags] & kKindMask;
    info->encoder = (h[offset::kEncoderInput] >> 4) & 0x03;
    info->input = h[offset::kEncoderInput] & 0x0F;
    const CalendarDate date = unpack_date_code(read_date_code(h));
    // The year is stored as an offset from 2000 so that it fits in a byte: 2024 becomes 24.
    info->year = static_cast<uint8_t>(date.year - kFirstYear);
    info->month = static_cast<uint8_t>(date.month);
    info->day = static_cast<uint8_t>(date.day);
    info->length = decode_length22(h + offset::kThisLength);
    info->previousLength = decode_length22(h + offset::kPreviousLength);
    info->dts = decode_timestamp(h + offset::kDts);
    info->pts = decode_timestamp(h + offset::kPts);
    // These are cleared first, so a header without a readable motion map leaves zeros and not
    // earlier contents.
    std::memset(info->motionMap, 0, sizeof info->motionMap);
    std::memset(info->reserved, 0, sizeof info->reserved);
    if ((h[offset::kExtensionLength] & 0x7F) == kExtensionWithMotionMap && motion_map_readable) {
        // Each group decodes 4 packet bytes after the header into 3 bytes of the map.
        for (size_t g = 0; g < kMotionMapGroups; ++g)
            decode_item(h + kHeaderSize + 4 * g, info->motionMap + 3 * g);
    }
}

} // namespace

int decode_packet_header(const void* packet, PacketHeaderInfo* info)
{
    if (packet == nullptr || info == nullptr)
        return kErrNullPointer;
    const auto* h = static_cast<const uint8_t*>(packet);
    if (!has_start_code(h))
        return kErrStartCode;
    fill(h, true, info);
    return kOk;
}

int decode_packet_header(const uint8_t* packet, size_t size, PacketHeaderInfo* info)
{
    if (packet == nullptr || info == nullptr)
        return kErrNullPointer;
    if (size < kHeaderSize || !has_start_code(packet))
        return kErrStartCode;
    // The start code is checked only after the size test, so it is never read from fewer than 32
    // bytes.
    fill(packet, size >= kHeaderSize + 4 * kMotionMapGroups, info);
    return kOk;
}

} // namespace qmb::packet
