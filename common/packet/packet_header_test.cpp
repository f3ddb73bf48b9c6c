/*
 * Checks the packet header coding from both ends. It encodes 22-bit length fields and five-byte
 * timestamps and decodes them back, and shows that extension items never form a start code. It
 * builds a whole header with build_header through sample_packet and reads it back with
 * decode_packet_header field by field. Further cases cover null and short buffers, the stream-id
 * rule and the frame-rate bitmasks with their refusals.
 */
#include "common/packet/date_code.h"
#include "common/packet/frame_rate.h"
#include "common/packet/header_decode.h"
#include "common/packet/packet_header.h"
#include "common/packet/packet_status.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace qmb::packet {
namespace {

TEST(PacketHeader, LengthCodingRoundTripsAndSetsMarkers)
{
    struct Case
    {
        uint32_t length;
        uint8_t b0, b1, b2;
    };
    // The cases pin the layout down: byte 0 holds marker 0x80 and length bits 15-21, byte 1 holds
    // bits 11-14 in its high nibble, marker 0x08 and bits 8-10, and byte 2 holds bits 0-7. For
    // 135040 (0x20F80), bit 17 gives 0x84, bits 8-11 plus the marker give 0x1F, and bit 7 gives
    // 0x80.
    const Case cases[] = {
        {0, 0x80, 0x08, 0x00},
        {32, 0x80, 0x08, 0x20},
        {0x7FF, 0x80, 0x0F, 0xFF},
        {0x800, 0x80, 0x18, 0x00},
        {135040, 0x84, 0x1F, 0x80},
        {0x1FFFE0, 0xBF, 0xFF, 0xE0},
        {kNoPreviousLength, 0xFF, 0xFF, 0xFF},
    };
    for (const auto& c : cases) {
        uint8_t b[3];
        encode_length22(b, c.length);
        EXPECT_EQ(b[0], c.b0) << c.length;
        EXPECT_EQ(b[1], c.b1) << c.length;
        EXPECT_EQ(b[2], c.b2) << c.length;
        EXPECT_EQ(decode_length22(b), c.length);
        // Marker bits are ignored by the reader.
        b[0] &= 0x7F;
        b[1] &= 0xF7;
        EXPECT_EQ(decode_length22(b), c.length);
    }
}

TEST(PacketHeader, TimestampsUseTheStandardFiveByteCoding)
{
    uint8_t b[5];
    // With value 0 only the prefix nibble and the marker bit at the low end of bytes 0, 2 and 4
    // remain, hence 0x31, 0, 1, 0, 1.
    encode_timestamp(b, kPtsPrefix, 0);
    EXPECT_EQ((std::array<uint8_t, 5>{b[0], b[1], b[2], b[3], b[4]}),
              (std::array<uint8_t, 5>{0x31, 0, 1, 0, 1}));
    encode_timestamp(b, kDtsPrefix, kTimestampMask);
    EXPECT_EQ((std::array<uint8_t, 5>{b[0], b[1], b[2], b[3], b[4]}),
              (std::array<uint8_t, 5>{0x1F, 0xFF, 0xFF, 0xFF, 0xFF}));
    for (uint64_t v :
         {uint64_t{1}, uint64_t{90000}, uint64_t{0x123456789}, uint64_t{1} << 32, kTimestampMask}) {
        encode_timestamp(b, kPtsPrefix, v);
        EXPECT_EQ(decode_timestamp(b), v);
    }
    encode_timestamp(b, kPtsPrefix, (uint64_t{1} << 33) + 7); // wraps as 33 bits
    EXPECT_EQ(decode_timestamp(b), 7u);
}

TEST(PacketHeader, ExtensionItemsNeverFormAStartCode)
{
    // Steps of 4099 sample about 4093 of the 2^24 item values, spread over the whole range.
    for (unsigned v = 0; v < (1u << 24); v += 4099) {
        const uint8_t item[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                 static_cast<uint8_t>(v)};
        uint8_t g[4];
        encode_item(g, item);
        // Since every second and fourth byte is nonzero, no two adjacent zero bytes occur inside a
        // group or across a group boundary, so no run of encoded items can contain a start code.
        EXPECT_NE(g[1], 0);
        EXPECT_EQ(g[3], 1);
        uint8_t back[3];
        decode_item(g, back);
        EXPECT_EQ(back[0], item[0]);
        EXPECT_EQ(back[1], item[1]);
        EXPECT_EQ(back[2], item[2] & 0xFC); // the reader keeps bits 2-7 of the last byte
    }
}

// Builds a header with known fields into a zeroed buffer of 64 bytes, or of 128 bytes whose 72
// extension bytes carry one encoded item every 4 bytes after kHeaderSize; length always equals the
// buffer size.
std::vector<uint8_t> sample_packet(bool motion_map)
{
    std::vector<uint8_t> p(motion_map ? 128 : 64, 0);
    HeaderFields f;
    f.stream_id = 0xC3;
    f.length = static_cast<uint32_t>(p.size());
    f.previous_length = 4096;
    f.pts = 0x1ABCDEF01;
    f.dts = 0x0ABCDEF00;
    f.frame_byte = 0xC0 | 0x1C | 2;
    f.encoder_input = 0x25;
    f.stuffing_byte = 0xC4;
    f.date_code = pack_date_code(2026, 12, 13);
    f.extension_bytes = motion_map ? 72 : 0;
    build_header(p.data(), f);
    if (motion_map) {
        for (size_t g = 0; g < kMotionMapGroups; ++g) {
            const uint8_t item[3] = {static_cast<uint8_t>(g), static_cast<uint8_t>(0x80 + g), 0xF0};
            encode_item(p.data() + kHeaderSize + 4 * g, item);
        }
    }
    return p;
}

TEST(PacketHeader, DecodeFillsEveryField)
{
    auto p = sample_packet(false);
    PacketHeaderInfo info;
    // Filling with 0xAB makes any field the decoder leaves alone show up as 0xAB instead of a
    // lucky zero.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(decode_packet_header(p.data(), &info), kOk);
    // Stream id 0xC3 is a non-video id and maps to 16 + 3 = 19, as in StreamIdRule.
    EXPECT_EQ(info.channel, 19);
    EXPECT_EQ(info.frameFlags, 0xC0);
    EXPECT_EQ(info.kind, 2);
    EXPECT_EQ(info.encoder, 2);
    EXPECT_EQ(info.input, 5);
    EXPECT_EQ(info.year, 26);
    EXPECT_EQ(info.month, 12);
    EXPECT_EQ(info.day, 13);
    EXPECT_EQ(info.length, 64u);
    EXPECT_EQ(info.previousLength, 4096u);
    EXPECT_EQ(info.pts, 0x1ABCDEF01u);
    EXPECT_EQ(info.dts, 0x0ABCDEF00u);
    for (uint8_t b : info.motionMap)
        EXPECT_EQ(b, 0);
    EXPECT_EQ(info.reserved[0], 0);
    EXPECT_EQ(info.reserved[1], 0);
    EXPECT_EQ(info.unused[0], 0xAB); // the last eight bytes are never written
    // Without extension bytes these two header bytes are 23 and 0x8B; with the 72-byte motion map
    // both are exactly 72 more.
    EXPECT_EQ(p[8], 23);
    EXPECT_EQ(p[20], 0x8B);
}

TEST(PacketHeader, DecodeReadsTheMotionMapOnlyWhenAnnounced)
{
    auto p = sample_packet(true);
    EXPECT_EQ(p[8], 95);
    EXPECT_EQ(p[20], 0xD3);
    PacketHeaderInfo info{};
    ASSERT_EQ(decode_packet_header(p.data(), &info), kOk);
    // Group 1's item {1, 0x81, 0xF0} lands at motionMap 3..5, three bytes per group; 0xF0 survives
    // whole because its low two bits are already zero.
    EXPECT_EQ(info.motionMap[3], 1);
    EXPECT_EQ(info.motionMap[4], 0x81);
    EXPECT_EQ(info.motionMap[5], 0xF0);
    // With the size known, a map that is not there is not read.
    PacketHeaderInfo short_info{};
    // A size of 40 ends before the extension, so the announced map is not read and stays zero.
    ASSERT_EQ(decode_packet_header(p.data(), 40, &short_info), kOk);
    EXPECT_EQ(short_info.motionMap[4], 0);
}

TEST(PacketHeader, DecodeRefusesNullsAndMissingStartCodes)
{
    auto p = sample_packet(false);
    PacketHeaderInfo info;
    EXPECT_EQ(decode_packet_header(nullptr, &info), kErrNullPointer);
    EXPECT_EQ(decode_packet_header(p.data(), nullptr), kErrNullPointer);
    // A 31-byte size is refused with the start-code status instead of being read past.
    EXPECT_EQ(decode_packet_header(p.data(), 31, &info), kErrStartCode);
    p[2] = 2;
    EXPECT_EQ(decode_packet_header(p.data(), &info), kErrStartCode);
}

TEST(PacketHeader, StreamIdRule)
{
    struct Case
    {
        uint8_t id;
        unsigned channel;
        bool video;
    };
    // Ids 0xE0-0xEF are video channels 0-15 and 0xD3 is video on channel 3; 0xC0-0xCF are
    // non-video channels 16-31, and 0x00 also gives 16.
    const Case cases[] = {{0xE0, 0, true},   {0xEF, 15, true},  {0xD3, 3, true},
                          {0xC0, 16, false}, {0xCF, 31, false}, {0x00, 16, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(channel_from_stream_id(c.id), c.channel);
        EXPECT_EQ(is_video_stream_id(c.id), c.video);
    }
}

TEST(FrameRate, MasksAndRefusals)
{
    uint32_t mask = 0;
    struct Case
    {
        int standard, fps, status;
        uint32_t mask;
    };
    // Standard 0 allows up to 30 fps and standard 1 up to 25, a full rate setting that many low
    // bits; 15 of 30 sets every other bit. Rates above the limit, negative rates and unknown
    // standards are refused.
    const Case cases[] = {
        {0, 30, kOk, 0x3FFFFFFF},       {0, 0, kOk, 0},          {0, 15, kOk, 0x15555555},
        {1, 25, kOk, 0x1FFFFFF},        {1, 19, kOk, 0x177BBBB}, {1, 26, kErrValue, 0},
        {0, 31, kErrValue, 0},          {0, -1, kErrValue, 0},   {2, 10, kErrVideoStandard, 0},
        {-1, 10, kErrVideoStandard, 0},
    };
    for (const auto& c : cases) {
        mask = 0;
        EXPECT_EQ(frame_rate_bitmask(c.standard, c.fps, &mask), c.status) << c.standard << "/" << c.fps;
        EXPECT_EQ(mask, c.mask);
    }
    EXPECT_EQ(frame_rate_bitmask(0, 10, nullptr), kErrNullPointer);
}

} // namespace
} // namespace qmb::packet
