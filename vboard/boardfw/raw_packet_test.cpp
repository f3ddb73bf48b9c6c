// The board's packet writer against the packet format: the length and time stamp codings read back
// by the standard's bit layout, and the split of a long intra-only picture into sub-packets.
#include "vboard/boardfw/raw_packet.h"

#include <gtest/gtest.h>

namespace vboard::boardfw::raw_packet {
namespace {

TEST(RawPacket, LengthAndTimeStampCodingsReadBackByTheFormat)
{
    // Covers lengths from zero up to 0x3FFFFF, the largest value 22 bits hold.
    for (uint32_t length : {0u, 32u, 2048u, 65'504u, 135'040u, 1'048'544u, 0x3FFFFFu}) {
        const auto c = length_code(length);
        EXPECT_EQ(c[0] & 0x80, 0x80) << "marker";
        EXPECT_EQ(c[1] & 0x08, 0x08) << "marker";
        // Rebuilds the value from the 7, 4, 3 and 8 bits, skipping both markers.
        EXPECT_EQ(uint32_t(c[0] & 0x7F) << 15 | uint32_t(c[1] >> 4) << 11 | uint32_t(c[1] & 7) << 8 | c[2],
                  length);
    }
    // Includes a stamp above 32 bits and the 33-bit maximum, so the three top bits in the first
    // byte are exercised.
    for (uint64_t stamp : {uint64_t(0), uint64_t(90'000), uint64_t(0x1'2345'6789), (uint64_t(1) << 33) - 1}) {
        const auto c = time_stamp_code(0x3, stamp);
        EXPECT_EQ(c[0] >> 4, 0x3);
        EXPECT_EQ(c[0] & 1, 1);
        EXPECT_EQ(c[2] & 1, 1);
        EXPECT_EQ(c[4] & 1, 1);
        // ISO/IEC 13818-1: [32..30] [29..15] [14..0] with markers between.
        const uint64_t back = uint64_t(c[0] >> 1 & 7) << 30 | uint64_t(c[1]) << 22 |
                              uint64_t(c[2] >> 1) << 15 | uint64_t(c[3]) << 7 | uint64_t(c[4] >> 1);
        EXPECT_EQ(back, stamp);
    }
}

TEST(RawPacket, HeaderFieldsAndStuffingToWholeUnits)
{
    Fields f;
    f.stream_id = 0xE3;
    f.previous_length = 4096;
    f.pts = f.dts = 900 * 100;
    f.kind = Kind::predicted;
    f.chip = 2;
    f.date = 0x1A2B;
    const std::vector<uint8_t> payload(100, 0x77);
    const auto p = build(f, payload);
    ASSERT_EQ(p.size(), 160u) << "32 + 100 + 28 of stuffing";
    // Byte 5 is 154, the packet's 160 bytes less the six up to and including the length field.
    EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 9),
              (std::vector<uint8_t>{0, 0, 1, 0xE3, 0, 154, 0x80, 0xC1, 23}));
    EXPECT_EQ(p[19], 0x0F);
    // 0x8B is the marker plus the 11 board bytes. Chip 2 lands in bits 4 and 5 as 0x20, the 28
    // stuffing bytes are counted in byte 29, and the DateCode follows low byte first.
    EXPECT_EQ(p[20], 0x8B);
    EXPECT_EQ(p[27], 0x1C | 2);
    EXPECT_EQ(p[28], 0x20);
    EXPECT_EQ(p[29], 0xC0 + 28);
    EXPECT_EQ(p[30], 0x2B);
    EXPECT_EQ(p[31], 0x1A);
    // The last payload byte sits at 32 + 99 = 131, and the stuffing zeros start at 132.
    EXPECT_EQ(p[131], 0x77);
    EXPECT_EQ(p[132], 0);

    std::array<uint8_t, motion_map_bytes> map{};
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = uint8_t(i * 37);
    f.motion_map = map;
    const auto m = build(f, payload);
    // With the map, both the header data length and the extension length grow by 72, so 0xD3 =
    // 0x80 + 11 + 72.
    EXPECT_EQ(m[8], 23 + 72);
    EXPECT_EQ(m[20], 0xD3);
    EXPECT_EQ(m.size() % 32, 0u);
    // Each group rebuilt as a reader does gives the item back (the third byte's low bit aside).
    for (size_t g = 0; g < 18; ++g) {
        const uint8_t* q = &m[32 + 4 * g];
        EXPECT_EQ(q[0], map[3 * g]);
        EXPECT_EQ(uint8_t((q[2] >> 7) | (q[1] & 0xFE)), map[3 * g + 1]);
        // Shifting q[2] back recovers only bits 7 to 2 of the third item, so the comparison masks
        // with 0xFC.
        EXPECT_EQ(uint8_t((q[2] & 0xFE) << 1), uint8_t(map[3 * g + 2] & 0xFC));
        EXPECT_EQ(q[3], 0x01);
        // Only start positions 0 and 1 are checked, so the check stays within the group.
        for (int k = 0; k < 4; ++k)
            EXPECT_FALSE(k < 2 && q[k] == 0 && q[k + 1] == 0 && q[k + 2] == 1) << "no start code";
    }
}

TEST(RawPacket, LongIntraPictureSplitsIntoSubPacketsOfAtMost65504Bytes)
{
    // 135,008 payload bytes: sub-packets of 65,504, 65,504 and 4,096 bytes, 135,104 in all.
    Fields f;
    f.stream_id = 0xD5;
    // A varied byte pattern, so a piece copied to the wrong place shows up in the comparison.
    std::vector<uint8_t> payload(135'008);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 7 + 3);
    const auto p = build_split(f, payload);
    ASSERT_EQ(p.size(), 135'104u);
    std::vector<size_t> own;
    std::vector<uint8_t> rebuilt;
    // Walks the run header by header, stepping by each PES length plus six, and collects the bytes
    // after each 32-byte header. The last sub-packet here has no stuffing, so the collected bytes
    // equal the payload.
    for (size_t at = 0; at < p.size();) {
        ASSERT_TRUE(p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1 && p[at + 3] == 0xD5);
        own.push_back((size_t(p[at + 4]) << 8 | p[at + 5]) + 6);
        rebuilt.insert(rebuilt.end(), p.begin() + long(at + 32), p.begin() + long(at + own.back()));
        at += own.back();
    }
    EXPECT_EQ(own, (std::vector<size_t>{65'504, 65'504, 4'096}));
    EXPECT_EQ(rebuilt, payload);
    // Decodes bytes 24 to 26 of the first header the same way length_code writes them.
    EXPECT_EQ(uint32_t(p[24] & 0x7F) << 15 | uint32_t(p[25] >> 4) << 11 | uint32_t(p[25] & 7) << 8 | p[26],
              135'104u)
        << "the first header says the whole run";
    // A picture that fits stays one packet.
    EXPECT_EQ(build_split(f, std::vector<uint8_t>(1000)).size(), 1056u);
}

} // namespace
} // namespace vboard::boardfw::raw_packet
