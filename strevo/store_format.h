// The two files of a recording, byte by byte. The data file is an MPEG-2 program stream: a
// pack header, a program stream map that carries the recording and channel descriptions, then
// the packets. The index file (data path + "i") holds a header, one record per channel, one
// 32-byte entry per packet in data file order and, once closed, the segment records. All index
// integers are little-endian; every field is read and written explicitly.
#pragma once

#include "qmb/STREVO.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace qmb::store {

inline constexpr unsigned kChannels = 32;
inline constexpr uint32_t kNoLink = 0xFFFFFFFF;

// Data file.
inline constexpr std::array<uint8_t, 16> kPackHeader = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00,
                                                        0x04, 0x01, 0x00, 0x00, 0x03, 0xFA, 0xFF, 0xFF};
inline constexpr size_t kMapSize = 1962;
inline constexpr size_t kMapDeclaredLength = kMapSize - 6;                 // 1956
inline constexpr size_t kCreatedDataStart = kPackHeader.size() + kMapSize; // 1978
inline constexpr size_t kStreamInfoLength = 94;
inline constexpr size_t kMapEntryOffset = 106;
inline constexpr size_t kMapEntrySize = 58;
inline constexpr size_t kNameLength = 32;
static_assert(kMapEntryOffset + kChannels * kMapEntrySize == kMapSize);
static_assert(kCreatedDataStart == 1978);

namespace map {
inline constexpr size_t kFileBytes = 18;
inline constexpr size_t kFileWords = 22;
inline constexpr size_t kFileName = 38;
inline constexpr size_t kFileLast = 71;
inline constexpr size_t kEntryStreamType = 0;
inline constexpr size_t kEntryStreamId = 1;
inline constexpr size_t kEntryInfoLength = 2;
inline constexpr size_t kEntrySpare = 8;
inline constexpr size_t kEntryWords = 10;
inline constexpr size_t kEntryName = 26;
} // namespace map

// Index file.
inline constexpr uint32_t kIndexHeaderSize = 64;
inline constexpr uint32_t kChannelRecordSize = 32;
inline constexpr uint32_t kEntrySize = 32;
inline constexpr uint32_t kSegmentRecordSize = 16;
inline constexpr uint64_t kCreatedEntriesOffset = kIndexHeaderSize + kChannels * kChannelRecordSize;
static_assert(kCreatedEntriesOffset == 1088);

struct IndexHeader
{
    uint32_t version = 0;
    uint32_t header_size = 0;
    uint32_t channel_record_size = 0;
    uint32_t entry_size = 0;
    uint32_t channel_count = 0;
    uint32_t entry_count = 0;
    uint16_t first_date = 0;
    uint16_t last_date = 0;
    uint32_t first_time = 0;
    uint32_t last_time = 0;
    uint32_t segment_record_size = 0;
    uint32_t segment_count = 0;

    static IndexHeader created();
    void encode(uint8_t out[kIndexHeaderSize]) const;
    static IndexHeader decode(const uint8_t in[kIndexHeaderSize]);
    // Sizes this store can read: the only layout it knows, at most 32 channels.
    bool readable() const;
    uint64_t entries_offset() const
    {
        return uint64_t{header_size} + uint64_t{channel_count} * channel_record_size;
    }
};

struct ChannelIndexRecord
{
    uint32_t count = 0;
    uint32_t first_index = 0;
    uint32_t last_index = 0;
    uint16_t first_date = 0;
    uint16_t last_date = 0;
    uint32_t first_time = 0;
    uint32_t last_time = 0;
    uint8_t input = 0;
    uint8_t frame_flags = 0;
    uint8_t encoder_field = 0;

    void encode(uint8_t out[kChannelRecordSize]) const;
    static ChannelIndexRecord decode(const uint8_t in[kChannelRecordSize]);
};

struct IndexEntry
{
    uint8_t channel = 0;
    uint8_t frame_byte = 0;    // packet byte 27
    uint8_t encoder_input = 0; // packet byte 28
    uint16_t length_units = 0; // packet length / 32
    uint16_t date_code = 0;
    uint32_t time_ms = 0;  // DTS / 90
    uint32_t position = 0; // (offset - data start) / 32
    uint32_t previous = kNoLink;
    uint32_t next = kNoLink;
    uint16_t sequence = 0;

    void encode(uint8_t out[kEntrySize]) const;
    static IndexEntry decode(const uint8_t in[kEntrySize]);
    // A zero-filled area is never taken for an entry.
    bool valid() const { return channel < kChannels && !(previous == 0 && next == 0); }
    uint32_t length() const { return uint32_t{length_units} * 32; }
};

struct SegmentRecord
{
    uint8_t channel = 0;
    uint8_t frame_flags = 0;
    uint16_t reserved = 0; // must read 0
    uint16_t first_date = 0;
    uint16_t last_date = 0;
    uint32_t first_time = 0;
    uint32_t last_time = 0;

    void encode(uint8_t out[kSegmentRecordSize]) const;
    static SegmentRecord decode(const uint8_t in[kSegmentRecordSize]);
};

// Little-endian helpers for the index and the words inside the map.
inline void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t get32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint16_t get16be(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// The program stream map of a new recording; each channel entry takes the video or the audio
// layout by its stream id.
std::array<uint8_t, kMapSize> build_map(const FileInfo& file, const ChannelInfo channels[kChannels]);

} // namespace qmb::store
