// A tiny recording written through the store and compared, byte for byte, with both files
// worked out by hand from the layouts. Other readers and existing recordings depend on every
// one of these bytes, so nothing here is computed by the code under test.
#include "strevo/recording_store.h"
#include "strevo/testing/store_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qmb::store {
namespace {

using test::read_file;
using test::ScratchDir;
using Bytes = std::vector<uint8_t>;

void put(Bytes& b, size_t at, std::initializer_list<uint8_t> bytes)
{
    ASSERT_LE(at + bytes.size(), b.size());
    std::memcpy(b.data() + at, bytes.begin(), bytes.size());
}

void put_text(Bytes& b, size_t at, const char* text)
{
    ASSERT_LE(at + std::strlen(text), b.size());
    std::memcpy(b.data() + at, text, std::strlen(text));
}

// The first difference, so that a failure names the field.
std::string first_difference(const Bytes& got, const Bytes& want)
{
    if (got.size() != want.size())
        return "size " + std::to_string(got.size()) + " instead of " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return "offset " + std::to_string(i) + ": " + std::to_string(got[i]) + " instead of " +
                   std::to_string(want[i]);
    return "";
}

constexpr const char* kLongName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"; // exactly 32 characters

// 2026-12-13: (26 << 9) | (12 << 5) | 13 = 0x358D, stored 8D 35.

// The byte tables keep one field per group; the formatter would reflow them.
// clang-format off

// Channel 2, key frame with the motion flag, DTS 1000 ms (90000), PTS 1040 ms (93600), 30
// payload bytes and 2 of stuffing. Bytes 21-23 are wrong on purpose: the store sets them.
Bytes packet_a()
{
    Bytes p = {0x00, 0x00, 0x01, 0xE2, 0x00, 0x3A, 0x80, 0xC1, 0x17,
               0x31, 0x00, 0x05, 0xDB, 0x41,  // PTS 93600
               0x11, 0x00, 0x05, 0xBF, 0x21,  // DTS 90000
               0x0F, 0x8B, 0x00, 0x00, 0x00,  // previous length: to be rewritten
               0x80, 0x08, 0x40,              // this length 64
               0x9C, 0x17, 0xC2, 0x8D, 0x35}; // motion | 0x1C | kind 0; encoder 1 input 7; s = 2
    for (uint8_t i = 0; i < 30; ++i)
        p.push_back(static_cast<uint8_t>(0xA0 + i));
    p.push_back(0);
    p.push_back(0);
    return p;
}

// Channel 16 (stream id 0xC0), a header alone with the alarm flag, PTS = DTS = 1500 ms (135000).
Bytes packet_b()
{
    return {0x00, 0x00, 0x01, 0xC0, 0x00, 0x1A, 0x80, 0xC1, 0x17,
            0x31, 0x00, 0x09, 0x1E, 0xB1,  // PTS 135000
            0x11, 0x00, 0x09, 0x1E, 0xB1,  // DTS 135000
            0x0F, 0x8B, 0x80, 0x08, 0x00,  // previous length 0: to be rewritten
            0x80, 0x08, 0x20,              // this length 32
            0x5C, 0x20, 0xC0, 0x8D, 0x35}; // alarm | 0x1C; encoder 2 audio 0; no stuffing
}

// What the store builds for channel 2, kind 2, motion flag, input 3, at 00:00:01.040 with a PTS
// 40 ms later and the five payload bytes 1-5: X = 0, s = 27, L = 64; previous length 32.
Bytes packet_c()
{
    Bytes p = {0x00, 0x00, 0x01, 0xE2, 0x00, 0x3A, 0x80, 0xC1, 0x17,
               0x31, 0x00, 0x05, 0xF7, 0x61,  // PTS 1080 ms = 97200
               0x11, 0x00, 0x05, 0xDB, 0x41,  // DTS 1040 ms = 93600
               0x0F, 0x8B, 0x80, 0x08, 0x20,  // previous length 32
               0x80, 0x08, 0x40,              // this length 64
               0x9E, 0xD3, 0xDB, 0x8D, 0x35}; // 0x80 | 0x1C | 2; 0xC0 | encoder 1 | input 3; 0xC0 + 27
    for (uint8_t i = 1; i <= 5; ++i)
        p.push_back(i);
    p.resize(64, 0);
    return p;
}

// clang-format on

struct Golden
{
    std::vector<ChannelInfo> channels = std::vector<ChannelInfo>(kChannels);
    FileInfo file{};

    Golden()
    {
        file.bytes[0] = 0x05; // encoder 1 (5 & 3) for built packets
        file.bytes[1] = 0xA1;
        file.bytes[2] = 0xB2;
        file.bytes[3] = 0xC3;
        file.words[0] = 0x11223344;
        file.words[1] = 0x55667788;
        file.words[2] = 0x99AABBCC;
        file.words[3] = 0xDDEEFF00;
        file.name = "cam";

        ChannelInfo& v = channels[2];
        v.streamType = 0x84;
        v.streamId = 0xE2;
        v.width16 = 22;
        v.height16 = 18;
        v.input = 7;
        v.spare[0] = 0x5A;
        v.spare[1] = 0xA5;
        v.words[0] = 1;
        v.words[1] = 2;
        v.words[2] = 3;
        v.words[3] = 0x01020304;
        v.name = "lobby";
        v.encoderField = 1;

        ChannelInfo& idle = channels[5]; // described, never written
        idle.streamType = 0x80;
        idle.streamId = 0xE5;
        idle.input = 9;
        idle.encoderField = 3;

        ChannelInfo& a = channels[16];
        a.streamType = 0x91;
        a.streamId = 0xC0;
        a.input = 4;
        a.encoderField = 2;
        a.audioValue = 0x1234;
        a.sampleRate = 8000;
        a.audioFlag = 1;
        a.words[0] = 0xCAFEBABE;
        a.name = kLongName;
    }
};

// clang-format off
Bytes expected_data_file()
{
    Bytes d(16 + 1962, 0);
    // Pack header.
    put(d, 0, {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x00, 0x00, 0x03, 0xFA, 0xFF, 0xFF});
    // Program stream map, at file offset 16.
    const size_t m = 16;
    put(d, m + 0, {0x00, 0x00, 0x01, 0xBC, 0x07, 0xA4, 0xE2, 0xFF, 0x00, 0x5E});
    put(d, m + 10, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    put(d, m + 18, {0x05, 0xA1, 0xB2, 0xC3});
    put(d, m + 22, {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0xCC, 0xBB, 0xAA, 0x99, 0x00, 0xFF, 0xEE, 0xDD});
    put_text(d, m + 38, "cam");
    put(d, m + 70, {0x02, 0x00});
    put(d, m + 104, {0x07, 0x40});
    for (size_t k = 0; k < 32; ++k)
        put(d, m + 106 + 58 * k + 2, {0x00, 0x36});
    // Channel 2, video layout.
    const size_t v = m + 106 + 58 * 2;
    put(d, v, {0x84, 0xE2, 0x00, 0x36, 22, 18, 0xFF, 0xFF, 0x5A, 0xA5});
    put(d, v + 10, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0x04, 0x03, 0x02, 0x01});
    put_text(d, v + 26, "lobby");
    // Channel 5, video layout with nothing but its type and id.
    put(d, m + 106 + 58 * 5, {0x80, 0xE5, 0x00, 0x36, 0x00, 0x00, 0xFF, 0xFF});
    // Channel 16, audio layout: value 0x1234, 8000 Hz = 0x1F40 with the flag in bit 3.
    const size_t a = m + 106 + 58 * 16;
    put(d, a, {0x91, 0xC0, 0x00, 0x36, 0x12, 0x34, 0x1F, 0x48, 0x00, 0x00});
    put(d, a + 10, {0xBE, 0xBA, 0xFE, 0xCA});
    put_text(d, a + 26, kLongName);

    EXPECT_EQ(d.size(), 1978u);
    Bytes pa = packet_a();
    put(pa, 21, {0xFF, 0xFF, 0xFF}); // the first packet has none before it
    Bytes pb = packet_b();
    put(pb, 21, {0x80, 0x08, 0x40}); // 64, the length of packet a
    Bytes pc = packet_c();
    for (const Bytes* p : {&pa, &pb, &pc})
        d.insert(d.end(), p->begin(), p->end());
    return d;
}

Bytes expected_index_file()
{
    Bytes x(64 + 32 * 32 + 3 * 32 + 2 * 16, 0);
    // IndexHeader.
    put(x, 0, {1, 0, 0, 0, 64, 0, 0, 0, 32, 0, 0, 0, 32, 0, 0, 0, 32, 0, 0, 0, 3, 0, 0, 0});
    put(x, 24, {0x8D, 0x35, 0x8D, 0x35});
    put(x, 28, {0xE8, 0x03, 0x00, 0x00, 0x10, 0x04, 0x00, 0x00}); // 1000, 1040 ms
    put(x, 36, {16, 0, 0, 0, 2, 0, 0, 0});
    // Channel records at 64 + 32k.
    put(x, 64 + 32 * 2, {2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x8D, 0x35, 0x8D, 0x35,
                         0xE8, 0x03, 0x00, 0x00, 0x10, 0x04, 0x00, 0x00, 7, 0x80, 1});
    put(x, 64 + 32 * 5 + 24, {9, 0x00, 3});
    put(x, 64 + 32 * 16, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x8D, 0x35, 0x8D, 0x35,
                          0xDC, 0x05, 0x00, 0x00, 0xDC, 0x05, 0x00, 0x00, 4, 0x40, 2});
    // Entries at 1088 + 32i.
    put(x, 1088, {2,    0,    0x9C, 0x17, 2,    0,    0x8D, 0x35, 0xE8, 0x03, 0, 0, // time 1000
                  0,    0,    0,    0,                                                // position 0
                  0xFF, 0xFF, 0xFF, 0xFF, 2,    0,    0,    0,                        // links
                  0,    0});                                                          // sequence
    put(x, 1120, {16,   0,    0x5C, 0x20, 1,    0,    0x8D, 0x35, 0xDC, 0x05, 0, 0, // time 1500
                  2,    0,    0,    0,                                                // position 2
                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0});
    put(x, 1152, {2, 0, 0x9E, 0xD3, 2, 0, 0x8D, 0x35, 0x10, 0x04, 0, 0, // time 1040
                  3, 0, 0,    0,                                          // position 3
                  0, 0, 0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 1, 0});      // previous 0; sequence 1
    // Segment records after the last entry: channel 2's run, then channel 16's.
    put(x, 1184, {2, 0x80, 0, 0, 0x8D, 0x35, 0x8D, 0x35, 0xE8, 0x03, 0, 0, 0x10, 0x04, 0, 0});
    put(x, 1200, {16, 0x40, 0, 0, 0x8D, 0x35, 0x8D, 0x35, 0xDC, 0x05, 0, 0, 0xDC, 0x05, 0, 0});
    return x;
}

// clang-format on

// The index as it stands while the recording is still being written: the header and channel
// records as OpenWrite left them, every entry with its links, no segment records. Zeros follow,
// as far as the writer has claimed room for entries.
Bytes expected_unclosed_index_file()
{
    Bytes x = expected_index_file();
    x.resize(1088 + 3 * 32);
    put(x, 20, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); // entry count, dates, times
    put(x, 40, {0, 0, 0, 0});                                     // segment count
    for (size_t k = 0; k < 32; ++k) {
        const uint8_t input = x[64 + 32 * k + 24];
        const uint8_t encoder = x[64 + 32 * k + 26];
        std::fill(x.begin() + 64 + 32 * k, x.begin() + 64 + 32 * (k + 1), 0);
        x[64 + 32 * k + 24] = input;
        x[64 + 32 * k + 26] = encoder;
    }
    return x;
}

void write_golden(const std::string& path, const Golden& g, Bytes* unclosed_index = nullptr)
{
    RecordingStore store;
    ASSERT_EQ(0, store.OpenWrite(path.c_str(), &g.file, 32, g.channels.data()));
    Bytes a = packet_a();
    ASSERT_EQ(0, store.Write(a.data(), static_cast<unsigned>(a.size())));
    Bytes b = packet_b();
    ASSERT_EQ(0, store.Write(b.data(), static_cast<unsigned>(b.size())));
    const uint8_t payload[5] = {1, 2, 3, 4, 5};
    PacketRecord r{};
    r.channel = 2;
    r.kind = 2;
    r.frameFlags = 0x80;
    r.input = 3;
    r.encoderField = 2; // ignored: the recording's encoder byte is below 128
    r.year = 2026;
    r.month = 12;
    r.day = 13;
    r.second = 1;
    r.millisecond = 40;
    r.ptsOffset = 40;
    r.payload = payload;
    r.payloadLength = sizeof payload;
    ASSERT_EQ(0, store.WriteEx(&r));
    if (unclosed_index != nullptr)
        *unclosed_index = read_file(path + "i");
    ASSERT_EQ(0, store.Close());
}

TEST(StoreGolden, BothFilesMatchTheLayoutsByteForByte)
{
    ScratchDir dir;
    const std::string path = dir.path("golden.mpg");
    Golden g;
    Bytes unclosed;
    write_golden(path, g, &unclosed);
    const Bytes entries = expected_unclosed_index_file();
    ASSERT_GE(unclosed.size(), entries.size());
    EXPECT_EQ("",
              first_difference(Bytes(unclosed.begin(), unclosed.begin() + static_cast<long>(entries.size())),
                               entries));
    EXPECT_TRUE(std::all_of(unclosed.begin() + static_cast<long>(entries.size()), unclosed.end(),
                            [](uint8_t b) { return b == 0; }));
    EXPECT_EQ("", first_difference(read_file(path), expected_data_file()));
    EXPECT_EQ("", first_difference(read_file(path + "i"), expected_index_file()));
}

// The same bytes, made by hand and not by our writer, read back as the recording they describe.
TEST(StoreGolden, HandMadeFilesReadBack)
{
    ScratchDir dir;
    const std::string path = dir.path("hand.mpg");
    test::write_file(path, expected_data_file());
    test::write_file(path + "i", expected_index_file());

    RecordingStore store;
    ASSERT_EQ(0, store.Open(path.c_str()));
    EXPECT_FALSE(store.rebuilt());
    EXPECT_EQ(3u, store.Count(0xFFFF));
    EXPECT_EQ(2u, store.Count(2));
    EXPECT_EQ(1u, store.Count(16));

    FileInfo file{};
    ASSERT_EQ(0, store.GetFileInfo(&file));
    EXPECT_EQ(0, std::memcmp(file.bytes, Golden().file.bytes, 4));
    EXPECT_EQ(0xDDEEFF00u, file.words[3]);
    EXPECT_STREQ("cam", file.name);

    ChannelInfo audio{};
    ASSERT_EQ(0, store.GetChannelInfo(16, &audio));
    EXPECT_EQ(0x91, audio.streamType);
    EXPECT_EQ(0xC0, audio.streamId);
    EXPECT_EQ(0x1234, audio.audioValue);
    EXPECT_EQ(8000, audio.sampleRate);
    EXPECT_EQ(1, audio.audioFlag);
    EXPECT_EQ(0x40, audio.frameFlags);
    EXPECT_STREQ(kLongName, audio.name);
    ChannelInfo video{};
    ASSERT_EQ(0, store.GetChannelInfo(2, &video));
    EXPECT_EQ(22, video.width16);
    EXPECT_EQ(18, video.height16);
    EXPECT_EQ(0x5A, video.spare[0]);
    EXPECT_EQ(0x01020304u, video.words[3]);
    EXPECT_STREQ("lobby", video.name);

    // Channel 2's second packet: the one the store built.
    Bytes buffer(256);
    PacketRecord r{};
    r.channel = 2;
    r.index = 1;
    r.buffer = buffer.data();
    r.length = static_cast<uint32_t>(buffer.size());
    ASSERT_EQ(0, store.Read(&r));
    EXPECT_EQ(64u - 27u, r.length); // stuffing dropped
    EXPECT_EQ(0, std::memcmp(buffer.data(), packet_c().data(), r.length));
    EXPECT_EQ(2, r.kind);
    EXPECT_EQ(1, r.sequence);
    EXPECT_EQ(2026, r.year);
    EXPECT_EQ(12, r.month);
    EXPECT_EQ(13, r.day);
    EXPECT_EQ(1u, r.second);
    EXPECT_EQ(40u, r.millisecond);
    EXPECT_EQ(1040u, r.timeOfDay);
    EXPECT_EQ(1, r.encoderField);
    EXPECT_EQ(3, r.input);
    EXPECT_EQ(0x80, r.frameFlags);
    EXPECT_EQ(0x358D, r.dateCode);

    SegmentTimes s{};
    ASSERT_EQ(0, store.ReadSegment(1, &s));
    EXPECT_EQ(16, s.channel);
    EXPECT_EQ(0x40, s.frameFlags);
    EXPECT_EQ(1, s.first[0]);   // second
    EXPECT_EQ(13, s.first[3]);  // day
    EXPECT_EQ(11, s.first[4]);  // month - 1
    EXPECT_EQ(126, s.first[5]); // year - 1900
}

// A recording cut off before its close, made by hand: its entries are counted again.
TEST(StoreGolden, HandMadeUnclosedFilesAreRebuilt)
{
    ScratchDir dir;
    const std::string path = dir.path("unclosed.mpg");
    test::write_file(path, expected_data_file());
    // Room a writer claimed ahead: zeros, which end the entries.
    Bytes index = expected_unclosed_index_file();
    index.resize(index.size() + 4096, 0);
    test::write_file(path + "i", index);

    RecordingStore store;
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, store.Open(path.c_str()));
    EXPECT_EQ("strevo: " + path + " found 3 entries\n", testing::internal::GetCapturedStdout());
    EXPECT_TRUE(store.rebuilt());
    EXPECT_EQ(3u, store.Count(0xFFFF));
    EXPECT_EQ(2u, store.Count(2));
    EXPECT_EQ(1u, store.Count(16));
    // After a rebuild the channel's input and encoder come from its first packet's byte 28.
    ChannelInfo audio{};
    ASSERT_EQ(0, store.GetChannelInfo(16, &audio));
    EXPECT_EQ(0, audio.input);
    EXPECT_EQ(2, audio.encoderField);
    EXPECT_EQ(0x40, audio.frameFlags);

    PacketRecord first{}, last{};
    ASSERT_EQ(0, store.GetPacketTimes(0xFFFF, &first, &last));
    EXPECT_EQ(1000u, first.timeOfDay);
    EXPECT_EQ(1040u, last.timeOfDay);
    SegmentTimes s{};
    ASSERT_EQ(0, store.ReadSegment(0, &s));
    EXPECT_EQ(2, s.channel);
    EXPECT_EQ(0x80, s.frameFlags);
    ASSERT_EQ(0, store.ReadSegment(1, &s));
    EXPECT_EQ(16, s.channel);
    EXPECT_EQ(-1, store.ReadSegment(2, &s));

    Bytes buffer(64);
    PacketRecord r{};
    r.channel = 0xFFFF;
    r.index = 0;
    r.buffer = buffer.data();
    r.length = static_cast<uint32_t>(buffer.size());
    ASSERT_EQ(0, store.Read(&r));
    EXPECT_EQ(62u, r.length);
    Bytes a = packet_a();
    put(a, 21, {0xFF, 0xFF, 0xFF});
    EXPECT_EQ(0, std::memcmp(buffer.data(), a.data(), r.length));
}

} // namespace
} // namespace qmb::store
