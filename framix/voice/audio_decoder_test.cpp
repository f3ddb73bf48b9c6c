/*
 * Tests AudioDecoder against fixture files and against each other's coders. Init must take exactly
 * the four codec bytes, with the G.726 code size and the AAC configuration chosen by rate. Each
 * codec's packets must decode to the reference samples. Refused packets must leave the output
 * untouched. Coder state must carry from packet to packet until the next Init, and Close must
 * release the coders.
 */
#include "framix/voice/audio_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "framix/voice/voice_fixtures.h"
#include "qmb/FRAMIX.h"

using framix::AudioDecoder;
using framix::testing::kVoiceData;
using framix::testing::ReadFixture;
using framix::testing::ReadPcm;

namespace {

// Directory of the AAC fixtures; names are appended to it, as in aac_fixture.
const std::string kAacData = "base/mediakit/aac/testdata/";

TEST(AudioDecoder, InitAcceptsTheFourCodecsOnly)
{
    struct Case
    {
        int codec;
        bool accepted;
    };
    // 0x190 has 0x90 as its low byte, but Init switches on the whole int, so it takes the default
    // branch and Close leaves codec() at 0.
    const Case cases[] = {{0x90, true},  {0x91, true},  {0x94, true},  {0x95, true},  {0x92, false},
                          {0x93, false}, {0x85, false}, {0x00, false}, {0x190, false}};
    for (const Case& c : cases) {
        AudioDecoder decoder;
        EXPECT_EQ(decoder.Init(c.codec, 16000, 32000), c.accepted) << std::hex << c.codec;
        EXPECT_EQ(decoder.codec(), c.accepted ? c.codec : 0) << std::hex << c.codec;
    }
}

TEST(AudioDecoder, G726CodeSizeFollowsTheBitRate)
{
    // The pairs sit on each side of every boundary. 32000-39999 and anything below 16000 fall
    // through to the 4-bit default.
    const std::pair<int, int> cases[] = {{8000, 4},  {15999, 4}, {16000, 2}, {23999, 2}, {24000, 3},
                                         {31999, 3}, {32000, 4}, {39999, 4}, {40000, 5}, {48000, 5}};
    for (auto [rate, bits] : cases) {
        AudioDecoder decoder;
        ASSERT_TRUE(decoder.Init(FRAMIX_CODEC_G726, 8000, rate));
        ASSERT_NE(decoder.g726(), nullptr);
        EXPECT_EQ(decoder.g726()->CodeBits(), bits) << rate;
        EXPECT_EQ(decoder.g726()->Law(), framix::G726Coder::kLinear);
    }
}

// The fixture's packets, split as Decode expects them, and ffmpeg's PCM for the whole stream.
struct AacPackets
{
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int16_t> reference;
};

AacPackets aac_fixture()
{
    AacPackets f;
    std::vector<uint8_t> all = ReadFixture(kAacData + "tone_16k.packets");
    size_t pos = 0;
    // Each packet is a 4-byte header and then its access unit. The unit size is the top 13 bits of
    // bytes 2-3, so bytes 0x0F 0x80 give 15 << 5 | 0x80 >> 3 = 480 + 16 = 496.
    while (pos + 4 <= all.size()) {
        size_t size = size_t(all[pos + 2]) << 5 | all[pos + 3] >> 3;
        f.packets.emplace_back(all.begin() + pos, all.begin() + pos + 4 + size);
        pos += 4 + size;
    }
    // The packets must use up the file exactly, with no partial header or unit left over.
    EXPECT_EQ(pos, all.size());
    f.reference = ReadPcm(kAacData + "tone_16k.s16");
    return f;
}

// The configuration's fields read back as AAC LC, one channel, the rate's frequency index.
TEST(AudioDecoder, AacConfigurationNamesTheSampleRate)
{
    // Every rate without its own configuration, including 0 and -1, must read back with frequency
    // index 11.
    const std::pair<int, int> cases[] = {{16000, 8}, {32000, 5},  {44100, 4}, {48000, 3},
                                         {8000, 11}, {22050, 11}, {0, 11},    {-1, 11}};
    for (auto [rate, index] : cases) {
        std::array<unsigned char, 2> c = framix::AacConfigForRate(rate);
        // Fields from the top: 5 bits object type, 4 bits frequency index, 4 bits channel
        // configuration, 3 zero bits.
        int bits = c[0] << 8 | c[1];
        EXPECT_EQ(bits >> 11, 2) << rate << ": object type AAC LC";
        EXPECT_EQ((bits >> 7) & 15, index) << rate;
        EXPECT_EQ((bits >> 3) & 15, 1) << rate << ": one channel";
        EXPECT_EQ(bits & 7, 0) << rate;
    }
}

// The fixture was coded at 16 kHz; told another rate, the decoder reads the bands of that rate
// and the output is no longer the reference.
TEST(AudioDecoder, AacSampleRateChoosesTheDecodersBands)
{
    AacPackets f = aac_fixture();
    ASSERT_FALSE(f.packets.empty());
    AudioDecoder wrong;
    // 48000 is deliberately not the fixture's 16 kHz.
    ASSERT_TRUE(wrong.Init(FRAMIX_CODEC_AAC, 48000, 32000));
    std::vector<int16_t> decoded;
    for (const auto& packet : f.packets) {
        std::vector<short> out(4096);
        int written =
            wrong.Decode(out.data(), unsigned(out.size() * 2), packet.data(), unsigned(packet.size()));
        // Negative statuses from damaged decodes are skipped; only written samples are compared.
        if (written > 0)
            decoded.insert(decoded.end(), out.begin(), out.begin() + written / 2);
    }
    EXPECT_NE(decoded, f.reference);
}

TEST(AudioDecoder, RefusalsWriteNothing)
{
    std::vector<unsigned char> packet(64, 0x42);
    // The 0x1234 sentinel shows whether a refused call wrote anything.
    std::vector<short> out(256, 0x1234);
    struct Case
    {
        int codec;
        unsigned room;
        unsigned length;
        const char* why;
    };
    // At 32000 bit/s G.726 has 4-bit codes, so 64 bytes give 128 codes and need 256 bytes. IMA's
    // 64 bytes give 2 * (64 - 32) = 64 codes and need 128. All of these exceed a room of 127.
    const Case cases[] = {
        {FRAMIX_CODEC_G711U, 256, 3, "shorter than 4 bytes"},
        {FRAMIX_CODEC_G711U, 127, 64, "room below 2 bytes a code"},
        {FRAMIX_CODEC_IMA_ADPCM, 512, 31, "IMA packet shorter than its header"},
        {FRAMIX_CODEC_IMA_ADPCM, 127, 64, "room below 4 bytes a code byte"},
        {FRAMIX_CODEC_G726, 127, 64, "room below the codes of the packet"},
        {FRAMIX_CODEC_AAC, 512, 64, "AAC packet not beginning 00 10"},
    };
    for (const Case& c : cases) {
        AudioDecoder decoder;
        ASSERT_TRUE(decoder.Init(c.codec, 16000, 32000));
        EXPECT_EQ(decoder.Decode(out.data(), c.room, packet.data(), c.length), -1) << c.why;
        EXPECT_EQ(out[0], 0x1234) << c.why;
        // The null checks come before any codec check, so every case refuses a null output or
        // packet.
        EXPECT_EQ(decoder.Decode(nullptr, c.room, packet.data(), c.length), -1) << c.why;
        EXPECT_EQ(decoder.Decode(out.data(), c.room, nullptr, c.length), -1) << c.why;
    }
    AudioDecoder closed;
    // A decoder that was never initialised has codec byte 0, which no branch accepts.
    EXPECT_EQ(closed.Decode(out.data(), 512, packet.data(), 64), -1) << "never initialised";
}

TEST(AudioDecoder, G711PacketsDecodeOneSampleAByte)
{
    std::vector<unsigned char> packet;
    // Multiplying by 37 spreads the 40 bytes over the byte range, wrapping modulo 256.
    for (int i = 0; i < 40; ++i)
        packet.push_back(static_cast<unsigned char>(i * 37));
    AudioDecoder decoder;
    ASSERT_TRUE(decoder.Init(FRAMIX_CODEC_G711U, 8000, 64000));
    std::vector<short> out(40);
    ASSERT_EQ(decoder.Decode(out.data(), 80, packet.data(), 40), 80);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(out[i], G711::ULawDecode(packet[i]));
}

// The fixture's IMA blocks re-framed as packets: state at bytes 28-30, codes from byte 32.
TEST(AudioDecoder, ImaPacketsDecodeAsTheReferenceDecoder)
{
    std::vector<uint8_t> blocks = ReadFixture(kVoiceData + "ima_blocks.bin");
    std::vector<int16_t> reference = ReadPcm(kVoiceData + "ima_decoded.s16");
    // Each 36-byte block is the 2-byte predictor, the step index, one unused byte and 32 code
    // bytes, which make 64 samples.
    size_t count = blocks.size() / 36;
    ASSERT_EQ(reference.size(), count * 64);
    AudioDecoder decoder;
    ASSERT_TRUE(decoder.Init(FRAMIX_CODEC_IMA_ADPCM, 8000, 32000));
    for (size_t b = 0; b < count; ++b) {
        // 0xEE fills every other header byte, so only bytes 28-30 may affect the output.
        std::vector<unsigned char> packet(64, 0xEE);
        packet[28] = blocks[b * 36];
        packet[29] = blocks[b * 36 + 1];
        packet[30] = blocks[b * 36 + 2];
        std::copy(&blocks[b * 36 + 4], &blocks[b * 36 + 36], packet.begin() + 32);
        std::vector<short> out(64);
        // 32 code bytes give 64 samples, or 128 bytes. The room equals that and is still accepted.
        ASSERT_EQ(decoder.Decode(out.data(), 128, packet.data(), 64), 128) << "room exactly enough";
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(out[i], reference[b * 64 + i]) << "block " << b << " sample " << i;
    }
    std::vector<unsigned char> header_only(32, 0);
    short dummy = 0;
    // A header-only packet has zero codes and needs zero bytes, so even room 0 succeeds with 0
    // written.
    EXPECT_EQ(decoder.Decode(&dummy, 0, header_only.data(), 32), 0);
}

// A recorded packet carries its date code where this layout keeps the step index: an index
// beyond the table must not be read past it.
TEST(AudioDecoder, ImaStepIndexFromThePacketStaysInTheTable)
{
    // 48 bytes leave 16 code bytes, which is 32 samples or 64 bytes.
    std::vector<unsigned char> wild(48, 0x77), edge(48, 0x77);
    wild[28] = edge[28] = 0;
    wild[29] = edge[29] = 0;
    wild[30] = 0xC8;
    edge[30] = 88;
    AudioDecoder decoder;
    ASSERT_TRUE(decoder.Init(FRAMIX_CODEC_IMA_ADPCM, 8000, 32000));
    std::vector<short> a(32), b(32);
    ASSERT_EQ(decoder.Decode(a.data(), 64, wild.data(), 48), 64);
    ASSERT_EQ(decoder.Decode(b.data(), 64, edge.data(), 48), 64);
    // The test expects an index of 0xC8 to decode exactly as the table's index 88 does.
    EXPECT_EQ(a, b);
}

// ffmpeg's G.726 streams split into packets decode as the whole stream does in one coder: the
// coder keeps its adaptation from packet to packet, and the bit rate picks the code size.
TEST(AudioDecoder, G726PacketsDecodeAsOneStream)
{
    const std::pair<int, int> rates[] = {{16000, 2}, {24000, 3}, {32000, 4}, {40000, 5}};
    for (auto [rate, bits] : rates) {
        std::vector<uint8_t> stream = ReadFixture(kVoiceData + "g726_" + std::to_string(bits) + ".g726");
        ASSERT_FALSE(stream.empty());
        framix::G726Coder whole;
        whole.SetCodeBits(bits);
        // Samples in the whole stream: bits divided by the code size, as Decode counts them.
        std::vector<int16_t> expected(stream.size() * 8 / bits);
        whole.Decode(reinterpret_cast<unsigned char*>(expected.data()), stream.data(), 0,
                     unsigned(stream.size() * 8));

        AudioDecoder decoder;
        ASSERT_TRUE(decoder.Init(FRAMIX_CODEC_G726, 8000, rate));
        std::vector<int16_t> decoded;
        // 60 bytes are 480 bits, which is 240, 160, 120 or 96 codes at 2, 3, 4 or 5 bits, so no
        // code straddles two packets.
        const size_t packet_bytes = 60; // a whole number of codes at every size
        for (size_t pos = 0; pos < stream.size(); pos += packet_bytes) {
            size_t length = std::min(packet_bytes, stream.size() - pos);
            std::vector<short> out(length * 8 / bits);
            int written =
                decoder.Decode(out.data(), unsigned(out.size() * 2), &stream[pos], unsigned(length));
            // Every packet must fill its output completely, at 2 bytes a code.
            ASSERT_EQ(written, int(out.size() * 2)) << rate;
            decoded.insert(decoded.end(), out.begin(), out.end());
        }
        EXPECT_EQ(decoded, expected) << rate;
    }
}

TEST(AudioDecoder, SecondG726InitStartsANewCoder)
{
    std::vector<uint8_t> stream = ReadFixture(kVoiceData + "g726_4.g726");
    ASSERT_GE(stream.size(), 120u);
    AudioDecoder decoder;
    ASSERT_TRUE(decoder.Init(FRAMIX_CODEC_G726, 8000, 32000));
    std::vector<short> first(120), later(120), again(120);
    decoder.Decode(first.data(), 240, stream.data(), 60);
    // The same bytes are decoded twice; the second result differs only through the adaptation left
    // by the first.
    decoder.Decode(later.data(), 240, stream.data(), 60);
    EXPECT_NE(first, later) << "adaptation carried over";
    // Init calls Close first, so the new coder starts from scratch and repeats the first output.
    ASSERT_TRUE(decoder.Init(FRAMIX_CODEC_G726, 8000, 32000));
    decoder.Decode(again.data(), 240, stream.data(), 60);
    EXPECT_EQ(first, again);
}

// ffmpeg's encode of a 440 Hz tone, decoded packet by packet: the same samples as ffmpeg's own
// decode.
TEST(AudioDecoder, AacPacketsDecodeAsTheReferenceDecoder)
{
    AacPackets f = aac_fixture();
    ASSERT_FALSE(f.packets.empty());
    AudioDecoder decoder;
    ASSERT_TRUE(decoder.Init(FRAMIX_CODEC_AAC, 16000, 32000));
    std::vector<int16_t> decoded;
    for (const auto& packet : f.packets) {
        std::vector<short> out(4096);
        int written =
            decoder.Decode(out.data(), unsigned(out.size() * 2), packet.data(), unsigned(packet.size()));
        ASSERT_GE(written, 0);
        decoded.insert(decoded.end(), out.begin(), out.begin() + written / 2);
    }
    EXPECT_EQ(decoded, f.reference);
}

TEST(AudioDecoder, AacPacketChecks)
{
    AacPackets f = aac_fixture();
    ASSERT_GE(f.packets.size(), 3u);
    AudioDecoder decoder;
    ASSERT_TRUE(decoder.Init(FRAMIX_CODEC_AAC, 16000, 32000));
    std::vector<short> out(4096, 0x1234);

    std::vector<uint8_t> wrong_count = f.packets[1];
    // Byte 1 must be 0x10, the length of one 16-bit AU header.
    wrong_count[1] = 0x08;
    EXPECT_EQ(decoder.Decode(out.data(), 8192, wrong_count.data(), unsigned(wrong_count.size())), -1);
    std::vector<uint8_t> truncated = f.packets[1];
    // One byte short, length minus 4 is below the header's unit size.
    EXPECT_EQ(decoder.Decode(out.data(), 8192, truncated.data(), unsigned(truncated.size() - 1)), -1);
    std::vector<uint8_t> empty_unit = {0x00, 0x10, 0x00, 0x00, 0xAA};
    // A zero unit size is refused even though a byte follows the header.
    EXPECT_EQ(decoder.Decode(out.data(), 8192, empty_unit.data(), 5), -1);
    EXPECT_EQ(out[0], 0x1234);

    // Room for less than a frame: the kit's status, nothing written.
    int status = decoder.Decode(out.data(), 100, f.packets[0].data(), unsigned(f.packets[0].size()));
    // The kit's statuses are below -1, which keeps them apart from the decoder's own refusal.
    EXPECT_LT(status, -1);
    EXPECT_EQ(out[0], 0x1234);

    // A damaged unit gives the kit's status; the decoder goes on with the next.
    std::vector<uint8_t> garbage(f.packets[1].size(), 0xFF);
    // The original header is kept so the packet passes the size checks and reaches the AAC decoder
    // with a damaged unit.
    std::copy(f.packets[1].begin(), f.packets[1].begin() + 4, garbage.begin());
    EXPECT_LT(decoder.Decode(out.data(), 8192, garbage.data(), unsigned(garbage.size())), -1);
    // 2048 bytes is one frame of 1024 samples.
    EXPECT_EQ(decoder.Decode(out.data(), 8192, f.packets[2].data(), unsigned(f.packets[2].size())), 2048);
}

TEST(AudioDecoder, CloseReleasesTheCoders)
{
    AudioDecoder decoder;
    ASSERT_TRUE(decoder.Init(FRAMIX_CODEC_G726, 8000, 32000));
    decoder.Close();
    EXPECT_EQ(decoder.codec(), 0);
    // Close releases the G.726 coder as well as resetting the codec byte.
    EXPECT_EQ(decoder.g726(), nullptr);
    std::vector<unsigned char> packet(8, 0);
    short out[32];
    EXPECT_EQ(decoder.Decode(out, sizeof out, packet.data(), 8), -1);
    // A second Init releases what the first set up, so switching from AAC to G.711 leaves no G.726
    // coder.
    ASSERT_TRUE(decoder.Init(FRAMIX_CODEC_AAC, 44100, 64000));
    ASSERT_TRUE(decoder.Init(FRAMIX_CODEC_G711U, 8000, 64000));
    EXPECT_EQ(decoder.g726(), nullptr);
}

} // namespace
