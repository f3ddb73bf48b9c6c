/*
 * Tests repair_header and synthesize_audio_header against hand-built board packets. FakeDevice
 * supplies the device settings and records every log line. board_packet lays out one or more PES
 * sub-packets in a row, and descriptor packs the matching ring descriptor. Each test runs the
 * repair and reads the result back through the packet_header helpers, or checks that a refused
 * packet is left exactly as it was.
 */
#include "common/packet/date_code.h"
#include "common/packet/header_repair.h"
#include "common/packet/packet_header.h"
#include "common/packet/packet_status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qmb::packet {
namespace {

// Every encoder and channel gets the same settings, taken from the public fields so that a test
// can change them before the call. alarm_triggers answers true only for the index held in
// alarm_index.
struct FakeDevice : RepairContext
{
    double set_count = 3;
    double clear_count = 2;
    int input = 7;
    bool audio_on = true;
    int alarm_index = -1;
    // This is mutable because log is const in RepairContext. Each entry holds the level and the
    // text, in call order.
    mutable std::vector<std::pair<int, std::string>> lines;

    long device() const override { return 1; }
    double motion_set_count(unsigned, unsigned) const override { return set_count; }
    double motion_clear_count(unsigned, unsigned) const override { return clear_count; }
    int video_input(unsigned, unsigned) const override { return input; }
    bool audio_enabled(unsigned, unsigned) const override { return audio_on; }
    bool alarm_triggers(unsigned index) const override { return static_cast<int>(index) == alarm_index; }
    void log(int level, const std::string& line) const override { lines.emplace_back(level, line); }
};

// The default byte 29 of 0xC0 has top bits 110 and a count of 0, so stuffing_of reads no stuffing
// from it. The merge test gives its last sub-packet 0xC5 to see whose byte survives.
struct Sub
{
    uint32_t length;
    uint8_t stuffing_byte = 0xC0;
};

// A board packet as the DSP leaves it: one or more PES packets of the given lengths in a row;
// bytes 24-26 of the first hold the whole length.
std::vector<uint8_t> board_packet(uint8_t stream_id, const std::vector<Sub>& subs,
                                  uint32_t previous = 0x3FFFFF, uint64_t pts = 0, uint64_t dts = 0,
                                  size_t room = 0)
{
    uint32_t total = 0;
    for (const auto& s : subs)
        total += s.length;
    // Bytes past the packets exist only when room exceeds the total, and they keep the filler
    // 0xEE.
    std::vector<uint8_t> p(std::max<size_t>(total, room), 0xEE);
    uint32_t at = 0;
    int n = 0;
    for (const auto& s : subs) {
        HeaderFields f;
        f.stream_id = stream_id;
        f.length = s.length;
        f.previous_length = previous;
        f.pts = pts;
        f.dts = dts;
        // All three flag bits are set here so that the tests can see the repair clear motion and
        // spare. The 0x3F in byte 28 is likewise overwritten with the encoder and input.
        f.frame_byte = 0x1C | 0xE0;
        f.encoder_input = 0x3F;
        f.stuffing_byte = s.stuffing_byte;
        build_header(p.data() + at, f);
        // Each sub-packet's bytes 24-26 carry the sum of all the lengths, while bytes 4-5 keep its
        // own length from build_header. The walk test shows that bytes 4-5 decide how far the walk
        // goes.
        encode_length22(p.data() + at + offset::kThisLength, total);
        // Sub-packet n gets payload bytes from 1+16n to 7+16n. They are never zero, so they cannot
        // form a start code, and they differ between sub-packets for the memcmp checks.
        for (uint32_t i = kHeaderSize; i < s.length; ++i)
            p[at + i] = static_cast<uint8_t>(n * 16 + i % 7 + 1);
        at += s.length;
        ++n;
    }
    return p;
}

// The length goes in as 32-byte units, so descriptor(2, 2, 135104) carries 4222 units in bits
// 16-30.
uint32_t descriptor(unsigned type, unsigned channel, uint32_t length, bool motion_bit = false)
{
    return type | channel << 4 | (motion_bit ? 0x100u : 0) | (length / 32) << 16;
}

// Two sub-packets of 65504 bytes and one of 4096 make 135104. Merging drops the second and third
// 32-byte headers, 64 bytes, which gives 135040. Bytes 4-5 then hold (135040 - 6) mod 65536 =
// 3962, and the 64 bytes are carried for chip 1, channel 2 (stream 0xD2).
TEST(HeaderRepair, MergesSplitIntraOnlyPackets)
{
    FakeDevice dev;
    RepairState state;
    auto p = board_packet(0xD2, {{65504}, {65504}, {4096, 0xC5}}, 0x3FFFFF);
    const std::vector<uint8_t> before = p;
    uint32_t length = 0;
    RingEntry e{descriptor(2, 2, 135104), 1, 1000, pack_date_code(2026, 1, 2)};
    ASSERT_EQ(repair_header(state, dev, e, p.data(), p.size(), &length), kOk);
    EXPECT_EQ(length, 135040u);
    EXPECT_EQ(decode_length22(p.data() + offset::kThisLength), 135040u);
    EXPECT_EQ(read_pes_length(p.data()), 3962u);
    EXPECT_EQ(decode_length22(p.data() + offset::kPreviousLength), kNoPreviousLength);
    EXPECT_EQ(state.merge_carry[1][2], 64u);
    // The payload of each later sub-packet follows the earlier ones, without its header.
    EXPECT_EQ(0, std::memcmp(p.data() + 65504, before.data() + 65504 + 32, 65504 - 32));
    // The third payload starts at 65504 + (65504 - 32) = 130976, right after the second payload,
    // because both later headers are gone.
    EXPECT_EQ(0, std::memcmp(p.data() + 2 * 65504 - 32, before.data() + 2 * 65504 + 32, 4096 - 32));
    // The stuffing that ends the packet now is the last sub-packet's.
    EXPECT_EQ(p[offset::kStuffing], 0xC5);

    // The next intra-only packet of the channel learns that its predecessor shrank.
    auto next = board_packet(0xD2, {{1024}}, 135104);
    // next claims a previous length of 135104, the unmerged size. The repair takes off the 64
    // carried bytes and then clears the carry, so it applies only once.
    e.descriptor = descriptor(2, 2, 1024);
    ASSERT_EQ(repair_header(state, dev, e, next.data(), next.size(), &length), kOk);
    EXPECT_EQ(decode_length22(next.data() + offset::kPreviousLength), 135040u);
    EXPECT_EQ(state.merge_carry[1][2], 0u);
}

TEST(HeaderRepair, MergeWalkStopsAtBrokenSubPackets)
{
    struct Case
    {
        const char* name;
        std::vector<Sub> subs;
        uint32_t pes_length_of_second; // overrides the second sub-packet's bytes 4-5
        bool break_second_start;
        int status;
        uint32_t kept;
    };
    // Each case spoils only the second sub-packet. 65530 + 6 = 65536 is 0 in 16 bits, 10 + 6 = 16
    // bytes is under a header, and 4090 + 6 = 4096 runs past the 2048 bytes left. The walk keeps
    // the first 1024 bytes, still returns kOk and logs at level 1.
    const std::vector<Case> cases = {
        // 16-bit length 0: must not loop, keeps what came before.
        {"zero length", {{1024}, {2048}}, 65530, false, kOk, 1024},
        {"length below a header", {{1024}, {2048}}, 10, false, kOk, 1024},
        {"runs past the packet", {{1024}, {2048}}, 4096 - 6, false, kOk, 1024},
        {"no start code", {{1024}, {2048}}, 0, true, kOk, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice dev;
        RepairState state;
        auto p = board_packet(0xD0, c.subs);
        // A value of 0 leaves bytes 4-5 as board_packet wrote them; only the start-code case uses
        // it.
        if (c.pes_length_of_second != 0) {
            p[1024 + 4] = static_cast<uint8_t>(c.pes_length_of_second >> 8);
            p[1024 + 5] = static_cast<uint8_t>(c.pes_length_of_second);
        }
        // Byte 2 changes from 1 to 0x07, so the second sub-packet no longer begins with 00 00 01.
        if (c.break_second_start)
            p[1024 + 2] = 0x07;
        uint32_t length = 0;
        // The descriptor gives the full 3072 bytes, yet the expected length is 1024, so the
        // returned length comes from the walk.
        RingEntry e{descriptor(2, 0, 3072), 0, 0, pack_date_code(2026, 1, 2)};
        ASSERT_EQ(repair_header(state, dev, e, p.data(), p.size(), &length), c.status);
        EXPECT_EQ(length, c.kept);
        EXPECT_EQ(decode_length22(p.data() + offset::kThisLength), c.kept);
        ASSERT_FALSE(dev.lines.empty());
        EXPECT_EQ(dev.lines[0].first, 1);
    }
}

TEST(HeaderRepair, FirstSubPacketThatCannotBeWalkedIsRefused)
{
    // Each bad length is now on the only sub-packet: 65530 + 6 wraps to 0, 20 + 6 = 26 is under a
    // header, and 4096 + 6 overruns 1024. With nothing to keep, the repair refuses and writes no
    // byte.
    for (uint32_t pes : {65530u, 20u, 4096u}) { // 16-bit length 0, below a header, past the end
        FakeDevice dev;
        RepairState state;
        auto p = board_packet(0xD0, {{1024}});
        p[4] = static_cast<uint8_t>(pes >> 8);
        p[5] = static_cast<uint8_t>(pes);
        const auto before = p;
        uint32_t length = 0;
        RingEntry e{descriptor(2, 0, 1024), 0, 0, 0};
        EXPECT_EQ(repair_header(state, dev, e, p.data(), p.size(), &length), kErrPacket) << pes;
        EXPECT_EQ(p, before);
    }
}

TEST(HeaderRepair, RefusesPacketsThatDisagreeWithTheirDescriptor)
{
    struct Case
    {
        const char* name;
        uint8_t stream_id;
        uint32_t desc;
        unsigned chip;
        size_t available;
        int status;
    };
    // Each row breaks one agreement: the length against the descriptor's units, the stream id's
    // channel or kind against the descriptor, the chip against kMaxEncoders (4 is one past the
    // last), or the packet against the available bytes.
    const Case cases[] = {
        {"length differs", 0xE1, descriptor(2, 1, 2048), 0, 1024, kErrPacket},
        {"channel differs", 0xE1, descriptor(2, 2, 1024), 0, 1024, kErrPacket},
        {"video type, audio id", 0xC1, descriptor(2, 1, 1024), 0, 1024, kErrPacket},
        {"audio type, video id", 0xE1, descriptor(3, 1, 1024), 0, 1024, kErrPacket},
        {"chip out of range", 0xE1, descriptor(2, 1, 1024), 4, 1024, kErrPacket},
        {"beyond the buffer", 0xE1, descriptor(2, 1, 1024), 0, 512, kErrPacket},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice dev;
        RepairState state;
        auto p = board_packet(c.stream_id, {{1024}});
        const auto before = p;
        uint32_t length = 0;
        EXPECT_EQ(repair_header(state, dev, RingEntry{c.desc, c.chip, 0, 0}, p.data(), c.available, &length),
                  c.status);
        EXPECT_EQ(p, before);
    }
    FakeDevice dev;
    RepairState state;
    auto p = board_packet(0xE1, {{1024}});
    // Clearing byte 2 breaks the start code, and that is reported as kErrStartCode, not
    // kErrPacket.
    p[2] = 0;
    uint32_t length = 0;
    EXPECT_EQ(repair_header(state, dev, RingEntry{descriptor(2, 1, 1024), 0, 0, 0}, p.data(), 1024, &length),
              kErrStartCode);
}

TEST(HeaderRepair, TimeStampsComeFromTheBoardClock)
{
    struct Case
    {
        const char* name;
        uint64_t old_pts, old_dts;
        int32_t ticks;
        uint16_t date;
        uint64_t pts, dts;
        uint16_t out_date;
    };
    const uint16_t jan2 = pack_date_code(2026, 1, 2);
    // 2^33 is the modulus of the 33-bit time stamps.
    const uint64_t wrap = uint64_t{1} << 33;
    // DTS is ticks * 100 (900 Hz to 90 kHz), so 1000 ticks give 100000. PTS keeps the board's PTS
    // - DTS modulo 2^33, cut toward zero to whole 100s: 150 adds 100, and 2700 - (2^33 - 300) adds
    // 3000. A day is 77,760,000 ticks, so -900 ticks on 1 March 2010 become 77,759,100 ticks on 28
    // February, while 2024 reaches 29 February.
    const Case cases[] = {
        {"equal", 500, 500, 1000, jan2, 100000, 100000, jan2},
        {"pts 3000 below dts", 10000, 13000, 1000, jan2, 97000, 100000, jan2},
        {"difference truncated", 150, 0, 1000, jan2, 100100, 100000, jan2},
        {"negative difference truncated toward zero", 0, 150, 1000, jan2, 99900, 100000, jan2},
        {"pts wrapped, dts not", 2700, wrap - 300, 1000, jan2, 103000, 100000, jan2},
        {"dts wrapped, pts not", wrap - 300, 2700, 1000, jan2, 97000, 100000, jan2},
        {"next day", 0, 0, 77'760'000 + 9, pack_date_code(2024, 2, 28), 900, 900,
         pack_date_code(2024, 2, 29)},
        {"year end", 0, 0, 77'760'000, pack_date_code(2025, 12, 31), 0, 0, pack_date_code(2026, 1, 1)},
        {"previous day", 0, 0, -900, pack_date_code(2010, 3, 1), 7'775'910'000, 7'775'910'000,
         pack_date_code(2010, 2, 28)},
        {"several days", 0, 0, 3 * 77'760'000 + 1, pack_date_code(2026, 1, 30), 100, 100,
         pack_date_code(2026, 2, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice dev;
        RepairState state;
        auto p = board_packet(0xE3, {{256}}, 0x3FFFFF, c.old_pts, c.old_dts);
        uint32_t length = 0;
        ASSERT_EQ(repair_header(state, dev, RingEntry{descriptor(2, 3, 256), 2, c.ticks, c.date}, p.data(),
                                p.size(), &length),
                  kOk);
        EXPECT_EQ(decode_timestamp(p.data() + offset::kPts), c.pts);
        EXPECT_EQ(decode_timestamp(p.data() + offset::kDts), c.dts);
        EXPECT_EQ(read_date_code(p.data()), c.out_date);
        // The high nibble is the chip (2) and the low nibble the FakeDevice video input (7).
        EXPECT_EQ(p[offset::kEncoderInput], 0x27); // encoder 2, input 7
        // board_packet set the spare bit 0x20, and the repair clears it.
        EXPECT_EQ(p[offset::kFrameFlags] & 0x20, 0);
    }
}

TEST(HeaderRepair, MotionFlagFollowsTheHysteresis)
{
    struct Case
    {
        std::vector<bool> bit8;
        std::vector<uint8_t> flags;
    };
    // With set 3 and clear 2, the rows agree with a per-channel count that rises when bit 8 is
    // clear and falls when it is set, never below zero, with the flag on while the count is at
    // least 3. Row one counts 1, 2, 3, 4, 3, 2 and row three counts 0, 0, 1, 0, 1, 2, 3.
    const Case cases[] = {
        {{false, false, false, false, true, true}, {0, 0, 0x80, 0x80, 0x80, 0}},
        {{false, false, false, true}, {0, 0, 0x80, 0}},
        {{true, true, false, true, false, false, false}, {0, 0, 0, 0, 0, 0, 0x80}},
    };
    for (const auto& c : cases) {
        // Each row gets a fresh RepairState because the counts carry across calls in the state.
        FakeDevice dev;
        RepairState state;
        for (size_t i = 0; i < c.bit8.size(); ++i) {
            auto p = board_packet(0xE5, {{64}});
            uint32_t length = 0;
            ASSERT_EQ(repair_header(state, dev, RingEntry{descriptor(2, 5, 64, c.bit8[i]), 0, 0, 0}, p.data(),
                                    p.size(), &length),
                      kOk);
            EXPECT_EQ(p[offset::kFrameFlags] & 0x80, c.flags[i]) << "packet " << i;
        }
    }
}

TEST(HeaderRepair, ChannelSettingsCanRefuseAPacket)
{
    struct Case
    {
        const char* name;
        int input;
        bool audio_on;
        uint8_t stream_id;
        unsigned packet_type;
        const char* line;
    };
    // Each refusal logs exactly one line. The texts name chip 1 as Enc and 4 as cid, even for the
    // audio stream 0xC4.
    const Case cases[] = {
        {"video from a channel without an input", -1, true, 0xE4, 2,
         "Received data from a channel with -1 input. Enc=1, cid=4\n"},
        {"audio from a disabled channel", 7, false, 0xC4, 3,
         "Received audio data from a disabled channel. Enc=1, cid=4\n"},
        {"a packet type that is neither", 7, true, 0xE4, 5, "packet type 5 not audio or video"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice dev;
        dev.input = c.input;
        dev.audio_on = c.audio_on;
        RepairState state;
        auto p = board_packet(c.stream_id, {{64}});
        uint32_t length = 0;
        EXPECT_EQ(repair_header(state, dev, RingEntry{descriptor(c.packet_type, 4, 64), 1, 0, 0}, p.data(),
                                p.size(), &length),
                  kErrPacket);
        ASSERT_EQ(dev.lines.size(), 1u);
        EXPECT_EQ(dev.lines[0].second, c.line);
    }
}

TEST(HeaderRepair, AudioAndAlarmFields)
{
    FakeDevice dev;
    // Audio channel 6 is channel 16 + 6 = 22 in the 0-31 numbering, and it is the only index for
    // which FakeDevice reports an active alarm.
    dev.alarm_index = 16 + 6;
    RepairState state;
    auto p = board_packet(0xC6, {{96}});
    // Byte 27 starts at 0xFF to show which bits survive. The host kind bits 0x1C stay, motion,
    // spare and kind are cleared, and alarm is set.
    p[offset::kFrameFlags] = 0xFF;
    uint32_t length = 0;
    ASSERT_EQ(
        repair_header(state, dev, RingEntry{descriptor(3, 6, 96), 3, 0, 0}, p.data(), p.size(), &length),
        kOk);
    EXPECT_EQ(length, 96u);
    EXPECT_EQ(p[offset::kFrameFlags], 0x1C | 0x40); // kind 0, alarm
    // Chip 3 goes in the high nibble and audio channel 6 in the low nibble.
    EXPECT_EQ(p[offset::kEncoderInput], 0x36);
    EXPECT_EQ(dev.lines.at(0).first, 6);
}

TEST(HeaderRepair, AudioHeaderOfTheAudioOnlyBoard)
{
    std::vector<uint8_t> slot(256, 0);
    synthesize_audio_header(slot.data(), 5, 9000, pack_date_code(2026, 3, 4), 256);
    // The bytes are the start code, 0xC0 + 5, a PES length of 256 - 6 = 250, 0x80 0xC1 as
    // build_header writes them, and 23 header data bytes (0x17).
    const uint8_t head[] = {0, 0, 1, 0xC5, 0, 250, 0x80, 0xC1, 0x17};
    EXPECT_EQ(0, std::memcmp(slot.data(), head, sizeof head));
    // 9000 ticks * 100 = 900000, for both PTS and DTS.
    EXPECT_EQ(decode_timestamp(slot.data() + offset::kPts), 900000u);
    EXPECT_EQ(decode_timestamp(slot.data() + offset::kDts), 900000u);
    // 0x0F and 0x8B = 0x80 | 11 are the plain extension, with no motion-map groups.
    EXPECT_EQ(slot[19], 0x0F);
    EXPECT_EQ(slot[20], 0x8B);
    // Bytes 21-23 stay raw zero, with no marker bits set.
    const uint8_t no_previous[3] = {0, 0, 0};
    EXPECT_EQ(0, std::memcmp(slot.data() + 21, no_previous, 3));
    EXPECT_EQ(decode_length22(slot.data() + 24), 256u);
    EXPECT_EQ(slot[27], 0x1C);
    EXPECT_EQ(slot[28], 5);
    // 0xFF has top bits 111, so stuffing_of reads no count from it.
    EXPECT_EQ(slot[29], 0xFF);
    EXPECT_EQ(read_date_code(slot.data()), pack_date_code(2026, 3, 4));
    EXPECT_EQ(slot[59], 0xFF);
    EXPECT_EQ(slot[60], 0);
}

} // namespace
} // namespace qmb::packet
