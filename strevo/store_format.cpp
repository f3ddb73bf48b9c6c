/*
 * Writes and reads the index file's four record kinds at fixed little-endian offsets, and builds
 * the program stream map that a new data file carries. Each encode zero-fills its whole record
 * before setting fields, so padding and unused bytes are always 0 on disk. Each decode reads the
 * same offsets back. Decoding does no checking of its own: readable() and IndexEntry::valid()
 * judge the results. build_map starts from an all-zero map and writes the file description, then
 * one fixed-size entry per channel at 106 + 58 × channel.
 */
#include "strevo/store_format.h"

#include <cstring>

namespace qmb::store {

IndexHeader IndexHeader::created()
{
    IndexHeader h;
    // Counts, dates and times stay 0 here. An entry count of 0 on disk is what makes a reader
    // rebuild the index instead of trusting it.
    h.version = 1;
    h.header_size = kIndexHeaderSize;
    h.channel_record_size = kChannelRecordSize;
    h.entry_size = kEntrySize;
    h.channel_count = kChannels;
    h.segment_record_size = kSegmentRecordSize;
    return h;
}

void IndexHeader::encode(uint8_t out[kIndexHeaderSize]) const
{
    // The last field ends at byte 43, so bytes 44-63 are always written as zero.
    std::memset(out, 0, kIndexHeaderSize);
    put32(out + 0, version);
    put32(out + 4, header_size);
    put32(out + 8, channel_record_size);
    put32(out + 12, entry_size);
    put32(out + 16, channel_count);
    put32(out + 20, entry_count);
    put16(out + 24, first_date);
    put16(out + 26, last_date);
    put32(out + 28, first_time);
    put32(out + 32, last_time);
    put32(out + 36, segment_record_size);
    put32(out + 40, segment_count);
}

IndexHeader IndexHeader::decode(const uint8_t in[kIndexHeaderSize])
{
    IndexHeader h;
    h.version = get32(in + 0);
    h.header_size = get32(in + 4);
    h.channel_record_size = get32(in + 8);
    h.entry_size = get32(in + 12);
    h.channel_count = get32(in + 16);
    h.entry_count = get32(in + 20);
    h.first_date = get16(in + 24);
    h.last_date = get16(in + 26);
    h.first_time = get32(in + 28);
    h.last_time = get32(in + 32);
    h.segment_record_size = get32(in + 36);
    h.segment_count = get32(in + 40);
    return h;
}

bool IndexHeader::readable() const
{
    // The segment record size is not checked here. A channel count below 32 is accepted and moves
    // entries_offset() earlier.
    return version != 0 && header_size == kIndexHeaderSize && channel_record_size == kChannelRecordSize &&
           entry_size == kEntrySize && channel_count <= kChannels;
}

void ChannelIndexRecord::encode(uint8_t out[kChannelRecordSize]) const
{
    // Bytes 27-31 are left zero.
    std::memset(out, 0, kChannelRecordSize);
    put32(out + 0, count);
    put32(out + 4, first_index);
    put32(out + 8, last_index);
    put16(out + 12, first_date);
    put16(out + 14, last_date);
    put32(out + 16, first_time);
    put32(out + 20, last_time);
    out[24] = input;
    out[25] = frame_flags;
    out[26] = encoder_field;
}

ChannelIndexRecord ChannelIndexRecord::decode(const uint8_t in[kChannelRecordSize])
{
    ChannelIndexRecord r;
    r.count = get32(in + 0);
    r.first_index = get32(in + 4);
    r.last_index = get32(in + 8);
    r.first_date = get16(in + 12);
    r.last_date = get16(in + 14);
    r.first_time = get32(in + 16);
    r.last_time = get32(in + 20);
    r.input = in[24];
    r.frame_flags = in[25];
    r.encoder_field = in[26];
    return r;
}

void IndexEntry::encode(uint8_t out[kEntrySize]) const
{
    // Byte 1 and bytes 26-31 are always zero, and decode ignores them. An all-zero 32-byte area
    // decodes with both links 0, which valid() rejects.
    std::memset(out, 0, kEntrySize);
    out[0] = channel;
    out[2] = frame_byte;
    out[3] = encoder_input;
    put16(out + 4, length_units);
    put16(out + 6, date_code);
    put32(out + 8, time_ms);
    put32(out + 12, position);
    put32(out + 16, previous);
    put32(out + 20, next);
    put16(out + 24, sequence);
}

IndexEntry IndexEntry::decode(const uint8_t in[kEntrySize])
{
    IndexEntry e;
    e.channel = in[0];
    e.frame_byte = in[2];
    e.encoder_input = in[3];
    e.length_units = get16(in + 4);
    e.date_code = get16(in + 6);
    e.time_ms = get32(in + 8);
    e.position = get32(in + 12);
    e.previous = get32(in + 16);
    e.next = get32(in + 20);
    e.sequence = get16(in + 24);
    return e;
}

void SegmentRecord::encode(uint8_t out[kSegmentRecordSize]) const
{
    // The reserved field is not written, so bytes 2-3 always go out as zero. Decode still reads
    // them back into reserved.
    std::memset(out, 0, kSegmentRecordSize);
    out[0] = channel;
    out[1] = frame_flags;
    put16(out + 4, first_date);
    put16(out + 6, last_date);
    put32(out + 8, first_time);
    put32(out + 12, last_time);
}

SegmentRecord SegmentRecord::decode(const uint8_t in[kSegmentRecordSize])
{
    SegmentRecord s;
    s.channel = in[0];
    s.frame_flags = in[1];
    s.reserved = get16(in + 2);
    s.first_date = get16(in + 4);
    s.last_date = get16(in + 6);
    s.first_time = get32(in + 8);
    s.last_time = get32(in + 12);
    return s;
}

namespace {

void put_name(uint8_t* field, const char* name)
{
    // A null name leaves the field as it was, which is all zeros inside build_map.
    if (name == nullptr)
        return;
    // At most 32 bytes are copied, stopping at the first NUL. A name of 32 or more characters
    // fills the field with no terminator.
    for (size_t i = 0; i < kNameLength && name[i] != '\0'; ++i)
        field[i] = static_cast<uint8_t>(name[i]);
}

} // namespace

std::array<uint8_t, kMapSize> build_map(const FileInfo& file, const ChannelInfo channels[kChannels])
{
    // Value-initialisation makes every byte that is not set below zero.
    std::array<uint8_t, kMapSize> m{};
    const uint8_t head[] = {0x00, 0x00, 0x01, 0xBC, 0x07, 0xA4, 0xE2, 0xFF, 0x00, 0x5E};
    std::memcpy(m.data(), head, sizeof head);
    std::memset(m.data() + 10, 0xFF, 8);
    std::memcpy(m.data() + map::kFileBytes, file.bytes, 4);
    for (int w = 0; w < 4; ++w)
        put32(m.data() + map::kFileWords + 4 * w, file.words[w]);
    put_name(m.data() + map::kFileName, file.name);
    m[70] = 0x02;
    m[map::kFileLast] = file.last;
    m[104] = 0x07;
    m[105] = 0x40;
    for (unsigned k = 0; k < kChannels; ++k) {
        // The channels array must hold 32 entries: every one is read, whether or not the recording
        // uses it.
        const ChannelInfo& c = channels[k];
        // Each entry is 58 bytes, so channel k starts at 106 + 58 × k, and channel 31 ends exactly
        // at byte 1962.
        uint8_t* e = m.data() + kMapEntryOffset + k * kMapEntrySize;
        e[map::kEntryStreamType] = c.streamType;
        e[map::kEntryStreamId] = c.streamId;
        e[map::kEntryInfoLength] = 0x00;
        e[map::kEntryInfoLength + 1] = 0x36;
        // Video layout for ids whose bits 4-5 are not both 0, as every recording has it.
        if ((c.streamId & 0x30) != 0) {
            e[4] = c.width16;
            e[5] = c.height16;
            e[6] = 0xFF;
            e[7] = 0xFF;
        } else {
            // The audio layout stores both values high byte first. The cast keeps only the low
            // byte of sampleRate, with 0x08 set when audioFlag is true, so a rate of 0x0100 with
            // the flag gives bytes 0x01 and 0x08.
            e[4] = static_cast<uint8_t>(c.audioValue >> 8);
            e[5] = static_cast<uint8_t>(c.audioValue);
            e[6] = static_cast<uint8_t>(c.sampleRate >> 8);
            e[7] = static_cast<uint8_t>(c.sampleRate | (c.audioFlag ? 0x08 : 0x00));
        }
        e[map::kEntrySpare] = c.spare[0];
        e[map::kEntrySpare + 1] = c.spare[1];
        for (int w = 0; w < 4; ++w)
            put32(e + map::kEntryWords + 4 * w, c.words[w]);
        // The name takes bytes 26-57, which fills the entry to its end.
        put_name(e + map::kEntryName, c.name);
    }
    return m;
}

} // namespace qmb::store
