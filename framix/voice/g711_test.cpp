#include "qmb/FRAMIX.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "framix/voice/voice_fixtures.h"

using framix::testing::kVoiceData;
using framix::testing::ReadFixture;
using framix::testing::ReadPcm;

namespace {

struct EncodeCase
{
    short sample;
    unsigned char alaw;
    unsigned char ulaw;
};

TEST(G711, EncodesTheRangeEndsAndZero)
{
    const EncodeCase cases[] = {
        {0, 0xD5, 0xFF},
        {-1, 0x55, 0x7F},
        {32767, 0xAA, 0x80},
        {-32768, 0x2A, 0x00},
    };
    for (const EncodeCase& c : cases) {
        EXPECT_EQ(G711::ALawEncode(c.sample), c.alaw) << c.sample;
        EXPECT_EQ(G711::ULawEncode(c.sample), c.ulaw) << c.sample;
    }
}

TEST(G711, DecodesTheIntervalMiddles)
{
    EXPECT_EQ(G711::ALawDecode(0xD5), 8);
    EXPECT_EQ(G711::ALawDecode(0x55), -8);
    EXPECT_EQ(G711::ALawDecode(0xAA), 32256);
    EXPECT_EQ(G711::ALawDecode(0x2A), -32256);
    EXPECT_EQ(G711::ULawDecode(0x80), 32124);
    EXPECT_EQ(G711::ULawDecode(0x00), -32124);
    EXPECT_EQ(G711::ULawDecode(0xFF), 0);
    EXPECT_EQ(G711::ULawDecode(0x7F), 0);
}

// ffmpeg's pcm_alaw / pcm_mulaw decode of every code.
TEST(G711, EveryCodeDecodesAsTheReferenceDecoder)
{
    std::vector<uint8_t> codes = ReadFixture(kVoiceData + "g711_codes.u8");
    std::vector<int16_t> alaw = ReadPcm(kVoiceData + "alaw_decoded.s16");
    std::vector<int16_t> ulaw = ReadPcm(kVoiceData + "mulaw_decoded.s16");
    ASSERT_EQ(codes.size(), 256u);
    ASSERT_EQ(alaw.size(), 256u);
    ASSERT_EQ(ulaw.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(G711::ALawDecode(codes[i]), alaw[i]) << "A-law code " << i;
        EXPECT_EQ(G711::ULawDecode(codes[i]), ulaw[i]) << "mu-law code " << i;
    }
}

// G.711's decision intervals as its tables give them, one row a segment: the first decision
// value and the interval width, in the law's own magnitude units (A-law: 12-bit magnitude of
// the 13-bit sample; mu-law: 13-bit magnitude of the 14-bit sample). Each segment has 16 codes.
struct Segment
{
    int first;
    int width;
};
constexpr Segment kALawSegments[8] = {{0, 2},    {32, 2},   {64, 4},    {128, 8},
                                      {256, 16}, {512, 32}, {1024, 64}, {2048, 128}};
// mu-law's first interval is [0, 1] (code for zero), the rest of segment 0 is 2 wide.
constexpr Segment kULawSegments[8] = {{-1, 2},   {31, 4},   {95, 8},     {223, 16},
                                      {479, 32}, {991, 64}, {2015, 128}, {4063, 256}};

// Index 0..127 of the interval holding magnitude; the top interval runs on to the largest input.
int interval_of(const Segment (&segments)[8], int magnitude)
{
    for (int seg = 7; seg >= 0; --seg) {
        if (magnitude >= segments[seg].first + (seg == 0 ? 1 : 0) || seg == 0) {
            int step = (magnitude - segments[seg].first) / segments[seg].width;
            if (seg == 0 && magnitude < 1)
                step = 0;
            return seg * 16 + std::min(step, 15);
        }
    }
    return 0;
}

// Every 16-bit sample against the decision values of the standard's tables. A negative sample
// counts by its ones' complement (G.711 works on sign and magnitude of a sample whose -1 is the
// smallest negative value).
TEST(G711, EveryEncoderDecisionFollowsTheStandardTables)
{
    int mismatches = 0;
    for (int s = -32768; s <= 32767; ++s) {
        bool negative = s < 0;
        int magnitude16 = negative ? -s - 1 : s;
        int a = interval_of(kALawSegments, magnitude16 >> 3);
        int expectedA = ((negative ? 0 : 0x80) | a) ^ 0x55;
        int u = interval_of(kULawSegments, magnitude16 >> 2);
        int expectedU = ((negative ? 0x80 : 0) | u) ^ 0xFF;
        if (G711::ALawEncode(static_cast<short>(s)) != expectedA && ++mismatches <= 5)
            ADD_FAILURE() << "A-law " << s << ": " << int(G711::ALawEncode(static_cast<short>(s)))
                          << " != " << expectedA;
        if (G711::ULawEncode(static_cast<short>(s)) != expectedU && ++mismatches <= 5)
            ADD_FAILURE() << "mu-law " << s << ": " << int(G711::ULawEncode(static_cast<short>(s)))
                          << " != " << expectedU;
    }
    EXPECT_EQ(mismatches, 0);
}

// The decoder's value is the middle of its code's interval in those same tables.
TEST(G711, DecodedValuesAreTheIntervalMiddlesOfTheTables)
{
    for (int i = 0; i < 128; ++i) {
        const Segment& a = kALawSegments[i / 16];
        int aLow = a.first + (i % 16) * a.width;
        EXPECT_EQ(G711::ALawDecode(static_cast<unsigned char>((0x80 | i) ^ 0x55)), (2 * aLow + a.width) * 4)
            << i;
        const Segment& u = kULawSegments[i / 16];
        int uLow = u.first + (i % 16) * u.width;
        int uMiddle = i == 0 ? 0 : (2 * uLow + u.width) / 2;
        EXPECT_EQ(G711::ULawDecode(static_cast<unsigned char>(i ^ 0xFF)), uMiddle * 4) << i;
    }
}

// Decoding then encoding gives the code back (the decoded value lies inside its interval);
// mu-law's negative zero comes back as positive zero.
TEST(G711, EveryDecodedValueEncodesToItsCode)
{
    for (int c = 0; c < 256; ++c) {
        auto code = static_cast<unsigned char>(c);
        EXPECT_EQ(G711::ALawEncode(static_cast<short>(G711::ALawDecode(code))), code) << c;
        unsigned char expected = code == 0x7F ? 0xFF : code;
        EXPECT_EQ(G711::ULawEncode(static_cast<short>(G711::ULawDecode(code))), expected) << c;
    }
}

TEST(G711, MuLawToALawAndBackKeepsAllButTheSmallestMagnitudes)
{
    for (int c = 0; c < 256; ++c) {
        auto code = static_cast<unsigned char>(c);
        bool smallest = (c & 0x7F) >= 0x71 && (c & 1) == 1;
        unsigned char back = G711::ALawToULaw(G711::ULawToALaw(code));
        if (smallest) {
            EXPECT_NE(back, code) << c;
        } else {
            EXPECT_EQ(back, code) << c;
        }
    }
}

// The conversion tables stay within one code of decoding in one law and encoding in the other,
// and keep the sign.
TEST(G711, LawConversionsStayNextToTheReencodedValue)
{
    for (int c = 0; c < 256; ++c) {
        auto code = static_cast<unsigned char>(c);
        int fromA = G711::ULawDecode(G711::ALawToULaw(code));
        int direct = G711::ALawDecode(code);
        EXPECT_EQ(fromA < 0, direct < 0) << c;
        int viaEncode = G711::ULawEncode(static_cast<short>(direct));
        EXPECT_LE(std::abs((G711::ALawToULaw(code) ^ 0x80) - (viaEncode ^ 0x80)), 1) << c;

        int fromU = G711::ALawDecode(G711::ULawToALaw(code));
        int directU = G711::ULawDecode(code);
        if (directU != 0) {
            EXPECT_EQ(fromU < 0, directU < 0) << c;
        }
        EXPECT_LE(std::abs(fromU - directU), std::abs(directU) / 8 + 16) << c;
    }
}

TEST(G711, BufferFormsCountWhatTheyWrite)
{
    short samples[3] = {100, -100, 1000};
    unsigned char codes[3] = {0x11, 0x11, 0x11};
    EXPECT_EQ(G711::ALawEncode(codes, samples, 5), 2u);
    EXPECT_EQ(codes[0], G711::ALawEncode(short{100}));
    EXPECT_EQ(codes[1], G711::ALawEncode(short{-100}));
    EXPECT_EQ(codes[2], 0x11) << "an odd byte count leaves the last sample alone";
    EXPECT_EQ(G711::ULawEncode(codes, samples, 6), 3u);
    EXPECT_EQ(codes[2], G711::ULawEncode(short{1000}));

    short out[4] = {7, 7, 7, 7};
    EXPECT_EQ(G711::ULawDecode(out, codes, 3), 6u);
    EXPECT_EQ(out[0], G711::ULawDecode(codes[0]));
    EXPECT_EQ(out[2], G711::ULawDecode(codes[2]));
    EXPECT_EQ(out[3], 7);
    EXPECT_EQ(G711::ALawDecode(out, codes, 2), 4u);

    unsigned char converted[3];
    EXPECT_EQ(G711::ULawToALaw(converted, codes, 3), 3u);
    EXPECT_EQ(converted[1], G711::ULawToALaw(codes[1]));
    EXPECT_EQ(G711::ALawToULaw(converted, codes, 3), 3u);
    EXPECT_EQ(converted[2], G711::ALawToULaw(codes[2]));
}

TEST(G711, BufferFormsRefuseNullBuffers)
{
    short samples[2] = {};
    unsigned char codes[2] = {};
    EXPECT_EQ(G711::ALawEncode(nullptr, samples, 4), 0u);
    EXPECT_EQ(G711::ULawEncode(codes, nullptr, 4), 0u);
    EXPECT_EQ(G711::ULawDecode(nullptr, codes, 2), 0u);
    EXPECT_EQ(G711::ALawToULaw(codes, nullptr, 2), 0u);
    EXPECT_EQ(G711::ULawDecode(nullptr, nullptr, 0), 0u);
}

} // namespace
