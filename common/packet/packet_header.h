// The 32-byte header that begins every compressed packet: an MPEG-2 PES header whose PES
// extension carries eleven bytes of our own per-packet data. The board, the SDK, the store and
// the decoders all go through these helpers, so the byte layout lives here once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmb::packet {

inline constexpr size_t kHeaderSize = 32;
inline constexpr uint32_t kLengthUnit = 32;
// Packets are shorter than 2 MiB: the 22-bit length coding and the index's 16-bit unit count.
inline constexpr uint32_t kLengthLimit = 0x200000;
// The most a board ring descriptor can express (15-bit unit count).
inline constexpr uint32_t kBoardPacketMax = 32767 * kLengthUnit;
inline constexpr uint32_t kNoPreviousLength = 0x3FFFFF;
inline constexpr unsigned kChannelCount = 32;
inline constexpr unsigned kVideoChannelCount = 16;
inline constexpr uint64_t kTimestampMask = (uint64_t{1} << 33) - 1;

// Header byte offsets.
namespace offset {
inline constexpr size_t kStreamId = 3;
inline constexpr size_t kPesLength = 4;
inline constexpr size_t kPesHeaderDataLength = 8;
inline constexpr size_t kPts = 9;
inline constexpr size_t kDts = 14;
inline constexpr size_t kExtensionFlags = 19;
inline constexpr size_t kExtensionLength = 20;
inline constexpr size_t kPreviousLength = 21;
inline constexpr size_t kThisLength = 24;
inline constexpr size_t kFrameFlags = 27;
inline constexpr size_t kEncoderInput = 28;
inline constexpr size_t kStuffing = 29;
inline constexpr size_t kDateCode = 30;
} // namespace offset

// Byte 27.
inline constexpr uint8_t kFlagMotion = 0x80;
inline constexpr uint8_t kFlagAlarm = 0x40;
inline constexpr uint8_t kFlagSpare = 0x20;
inline constexpr uint8_t kFrameFlagsMask = 0xE0;
inline constexpr uint8_t kHostKindBits = 0x1C;
inline constexpr uint8_t kKindMask = 0x03;

// Byte 20 & 0x7F: extension length without (11) and with (11 + 72) the motion map.
inline constexpr uint8_t kExtensionPlain = 11;
inline constexpr uint8_t kExtensionWithMotionMap = 11 + 72;
inline constexpr size_t kMotionMapGroups = 18;
inline constexpr size_t kMotionMapBytes = kMotionMapGroups * 3;

enum class PictureKind : uint8_t
{
    Key0 = 0,
    Key1 = 1,
    Dependent2 = 2,
    Dependent3 = 3
};

inline constexpr bool is_key_frame(uint8_t byte27)
{
    return (byte27 & kKindMask) <= 1;
}

inline constexpr bool has_start_code(const uint8_t* p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 1;
}

// Channel from a stream id: ids with bits 4-5 not both 0 (0xD0-0xEF) are video channels 0-15,
// the others audio channels 16-31.
inline constexpr unsigned channel_from_stream_id(uint8_t id)
{
    return (id & 0x30) != 0 ? (id & 0x0F) : 16u + (id & 0x0F);
}
inline constexpr bool is_video_stream_id(uint8_t id)
{
    return (id & 0x30) != 0;
}
// The ids the system gives its channels, all of them PES stream ids a demuxer recognises.
inline constexpr bool is_packet_stream_id(uint8_t id)
{
    return id >= 0xC0 && id <= 0xEF;
}
inline constexpr uint8_t video_stream_id(unsigned channel, bool intra_only)
{
    return static_cast<uint8_t>((intra_only ? 0xD0 : 0xE0) + (channel & 0x0F));
}
inline constexpr uint8_t audio_stream_id(unsigned audio_channel)
{
    return static_cast<uint8_t>(0xC0 + (audio_channel & 0x0F));
}

// 22-bit length coding of bytes 21-23 and 24-26 (marker bits 7 of the first byte and 3 of the
// second are set on write and ignored on read).
void encode_length22(uint8_t* p, uint32_t length);
uint32_t decode_length22(const uint8_t* p);

// 33-bit PTS/DTS in the standard five-byte PES coding; prefix is 0x3 for PTS, 0x1 for DTS.
void encode_timestamp(uint8_t* p, uint8_t prefix, uint64_t value);
uint64_t decode_timestamp(const uint8_t* p);

inline constexpr uint8_t kPtsPrefix = 0x3;
inline constexpr uint8_t kDtsPrefix = 0x1;

inline uint16_t read_date_code(const uint8_t* header)
{
    return static_cast<uint16_t>(header[offset::kDateCode] | header[offset::kDateCode + 1] << 8);
}
inline void write_date_code(uint8_t* header, uint16_t date_code)
{
    header[offset::kDateCode] = static_cast<uint8_t>(date_code);
    header[offset::kDateCode + 1] = static_cast<uint8_t>(date_code >> 8);
}
inline void write_pes_length(uint8_t* header, uint32_t packet_length)
{
    // Only the low 16 bits fit; readers take the real length from bytes 24-26.
    uint32_t v = (packet_length - 6) & 0xFFFF;
    header[offset::kPesLength] = static_cast<uint8_t>(v >> 8);
    header[offset::kPesLength + 1] = static_cast<uint8_t>(v);
}
inline uint32_t read_pes_length(const uint8_t* header)
{
    return static_cast<uint32_t>(header[offset::kPesLength] << 8 | header[offset::kPesLength + 1]);
}
// Stuffing count s when byte 29 carries one (top three bits 110), else 0.
inline unsigned stuffing_of(const uint8_t* header)
{
    uint8_t b = header[offset::kStuffing];
    return (b & 0xE0) == 0xC0 ? (b & 0x1F) : 0;
}
// Number of 4-byte extension groups that byte 20 announces after the header.
inline unsigned extension_groups_of(const uint8_t* header)
{
    unsigned field = header[offset::kExtensionLength] & 0x7F;
    return field >= kExtensionPlain ? (field - kExtensionPlain) / 4 : 0;
}

// Extension items: 3-byte items stored as 4-byte groups that can never form a start code.
// decode_item gives back bits 2-7 of the third byte only; bits 0-1 read as zero.
void encode_item(uint8_t group[4], const uint8_t item[3]);
void decode_item(const uint8_t group[4], uint8_t item[3]);

// Everything a host-built header carries.
struct HeaderFields
{
    uint8_t stream_id = 0;
    uint32_t length = 0;          // whole packet, multiple of 32, below kLengthLimit
    uint32_t previous_length = 0; // 22-bit
    uint64_t pts = 0;
    uint64_t dts = 0;
    uint8_t frame_byte = 0;    // byte 27
    uint8_t encoder_input = 0; // byte 28
    uint8_t stuffing_byte = 0; // byte 29
    uint16_t date_code = 0;
    unsigned extension_bytes = 0; // X: 0..116, four-byte groups after the header
};
void build_header(uint8_t header[kHeaderSize], const HeaderFields& f);

} // namespace qmb::packet
