/*
 * Checks the byte layouts the store writes. An index entry, the index header and a segment record
 * are each encoded into a fixed-size buffer, compared at known offsets, and the entry is decoded
 * back. Empty or out-of-range entries must fail valid(). build_map must place the file and channel
 * descriptions at fixed map offsets.
 */
#include "strevo/store_format.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qmb::store {
namespace {

TEST(StoreFormat, IndexRecordsRoundTripAtTheirOffsets)
{
    IndexEntry e;
    e.channel = 17;
    e.frame_byte = 0x9D;
    e.encoder_input = 0xD3;
    e.length_units = 0xFFFF;
    e.date_code = 0x3594;
    e.time_ms = 86'399'999;
    e.position = 0x01020304;
    e.previous = kNoLink;
    e.next = 7;
    e.sequence = 12;
    uint8_t b[kEntrySize];
    e.encode(b);
    // Index fields are little-endian: time 86,399,999 = 0x05265BFF is stored FF 5B 26 05, position
    // 0x01020304 as 04 03 02 01, and kNoLink as four 0xFF bytes.
    const uint8_t expected[kEntrySize] = {17,   0, 0x9D, 0xD3, 0xFF, 0xFF, 0x94, 0x35, 0xFF, 0x5B, 0x26,
                                          0x05, 4, 3,    2,    1,    0xFF, 0xFF, 0xFF, 0xFF, 7,    0,
                                          0,    0, 12,   0,    0,    0,    0,    0,    0,    0};
    EXPECT_EQ(0, std::memcmp(b, expected, kEntrySize));
    IndexEntry back = IndexEntry::decode(b);
    EXPECT_EQ(back.position, e.position);
    EXPECT_EQ(back.next, 7u);
    EXPECT_EQ(back.time_ms, e.time_ms);

    // Only the low byte of each field is checked. Bytes 0, 4, 16 and 36 hold what created() fills
    // in, byte 20 the entry count, byte 24 the first date and byte 40 the segment count.
    IndexHeader h = IndexHeader::created();
    h.entry_count = 10;
    h.segment_count = 3;
    h.first_date = 0x1234;
    uint8_t hb[kIndexHeaderSize];
    h.encode(hb);
    EXPECT_EQ(hb[0], 1);
    EXPECT_EQ(hb[4], 64);
    EXPECT_EQ(hb[16], 32);
    EXPECT_EQ(hb[20], 10);
    EXPECT_EQ(hb[24], 0x34);
    EXPECT_EQ(hb[36], 16);
    EXPECT_EQ(hb[40], 3);
    EXPECT_TRUE(IndexHeader::decode(hb).readable());

    SegmentRecord s;
    s.channel = 5;
    s.frame_flags = 0x40;
    s.first_time = 1000;
    uint8_t sb[kSegmentRecordSize];
    s.encode(sb);
    EXPECT_EQ(sb[0], 5);
    EXPECT_EQ(sb[1], 0x40);
    // first_time 1000 = 0x03E8, stored little-endian from byte 8.
    EXPECT_EQ(sb[8], 0xE8);
    EXPECT_EQ(sb[9], 0x03);
}

TEST(StoreFormat, ZeroFilledEntriesAreNeverValid)
{
    uint8_t zero[kEntrySize] = {};
    // A zero-filled buffer must decode to an entry that fails valid(). Channel 32 fails even when
    // every other field is left at its default.
    EXPECT_FALSE(IndexEntry::decode(zero).valid());
    IndexEntry e;
    e.channel = 32;
    EXPECT_FALSE(e.valid());
}

TEST(StoreFormat, MapCarriesTheDescriptions)
{
    FileInfo file{};
    file.bytes[0] = 0x81;
    file.words[0] = 0x11223344;
    file.name = "0123456789abcdef0123456789abcdefXYZ"; // longer than the field
    ChannelInfo channels[kChannels] = {};
    channels[2].streamType = 0x84;
    channels[2].streamId = 0xE2;
    channels[2].width16 = 45;
    channels[2].height16 = 36;
    channels[2].name = "front door";
    channels[16].streamType = 0x91;
    channels[16].streamId = 0xC0;
    channels[16].audioValue = 0xABCD;
    channels[16].sampleRate = 8000;
    channels[16].audioFlag = 1;
    auto m = build_map(file, channels);
    const uint8_t head[] = {0, 0, 1, 0xBC, 0x07, 0xA4, 0xE2, 0xFF, 0x00, 0x5E};
    EXPECT_EQ(0, std::memcmp(m.data(), head, sizeof head));
    EXPECT_EQ(m[18], 0x81);
    EXPECT_EQ(m[22], 0x44);
    // The name field runs from map byte 38 to 69, so only the first 32 characters are kept. Byte
    // 70 starts the next field.
    EXPECT_EQ(m[38], '0');
    EXPECT_EQ(m[69], 'f');
    EXPECT_EQ(m[70], 0x02);
    EXPECT_EQ(m[104], 0x07);
    EXPECT_EQ(m[105], 0x40);
    // Channel records start at map byte 106 and take 58 bytes each. The video layout holds type,
    // id, width16 and height16, with the name at record offset 26.
    const uint8_t* v = m.data() + 106 + 2 * 58;
    const uint8_t video[] = {0x84, 0xE2, 0x00, 0x36, 45, 36, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(v, video, sizeof video));
    EXPECT_EQ(0, std::memcmp(v + 26, "front door", 10));
    // The audio layout stores audioValue 0xABCD big-endian, unlike the file's words, where
    // 0x11223344 puts 0x44 first at byte 22.
    const uint8_t* a = m.data() + 106 + 16 * 58;
    // 8000 Hz with the audio flag: 0x1F 0x48.
    const uint8_t audio[] = {0x91, 0xC0, 0x00, 0x36, 0xAB, 0xCD, 0x1F, 0x48};
    EXPECT_EQ(0, std::memcmp(a, audio, sizeof audio));
}

} // namespace
} // namespace qmb::store
