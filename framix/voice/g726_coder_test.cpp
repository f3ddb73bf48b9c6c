#include "framix/voice/g726_coder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framix/voice/voice_fixtures.h"
#include "qmb/FRAMIX.h"

using framix::G726Coder;
using framix::testing::kVoiceData;
using framix::testing::ReadFixture;
using framix::testing::ReadPcm;

namespace {

G726Coder linear_coder(int bits)
{
    G726Coder c;
    EXPECT_TRUE(c.SetLaw(G726Coder::kLinear));
    EXPECT_TRUE(c.SetCodeBits(bits));
    return c;
}

std::vector<int16_t> decode_stream(G726Coder& coder, const std::vector<uint8_t>& stream)
{
    std::vector<int16_t> out(stream.size() * 8 / coder.CodeBits());
    unsigned written = coder.Decode(reinterpret_cast<unsigned char*>(out.data()), stream.data(), 0,
                                    unsigned(stream.size() * 8));
    EXPECT_EQ(written, out.size() * 2);
    return out;
}

// Segments of the fixture signal (g726_source.s16, 8 kHz): a steady tone, a louder tone at
// another pitch (a transition), a sweep, noise, silence, a full-scale square wave, speech-like
// formants.
struct Segment
{
    const char* name;
    size_t begin, end;
};
constexpr Segment kTone{"tone", 0, 1600};
constexpr Segment kLoudTone{"loud tone", 1600, 2400};
constexpr Segment kSweep{"sweep", 2400, 3600};
constexpr Segment kNoise{"noise", 3600, 4400};
constexpr Segment kSpeech{"speech", 5000, 5400};

double snr_db(const std::vector<int16_t>& reference, const std::vector<int16_t>& actual, const Segment& seg)
{
    double signal = 0, noise = 0;
    for (size_t i = seg.begin; i < seg.end && i < reference.size() && i < actual.size(); ++i) {
        signal += double(reference[i]) * reference[i];
        noise += double(reference[i] - actual[i]) * (reference[i] - actual[i]);
    }
    return 10 * std::log10(signal / (noise + 1));
}

class G726Rate : public ::testing::TestWithParam<int>
{
};

// ffmpeg's g726le coder is not bit-exact with the recommendation: it floors the whole scale
// factor mix (so its scale factor differs by one now and then), leaks the 40 kbit/s zeros by
// 2^-8 where the recommendation has 2^-9 (and places one 40 kbit/s decision level a step
// higher), and wraps an out-of-range output where the recommendation limits it. With the
// recommendation's mix, the two decoders still agree on its 16-32 kbit/s streams far below the
// codec's own noise; at 40 kbit/s the other leak makes the two predictors drift apart, so that
// rate is compared only bit for bit, with ffmpeg's variant switched on.
class G726RecommendationRate : public ::testing::TestWithParam<int>
{
};

class G726ReferenceRate : public ::testing::TestWithParam<int>
{
};

TEST_P(G726RecommendationRate, DecodesReferenceStreamsLikeTheReferenceDecoder)
{
    int bits = GetParam();
    std::string name = kVoiceData + "g726_" + std::to_string(bits);
    G726Coder coder = linear_coder(bits);
    std::vector<int16_t> ours = decode_stream(coder, ReadFixture(name + ".g726"));
    std::vector<int16_t> reference = ReadPcm(name + ".s16");
    ASSERT_EQ(ours.size(), reference.size());
    for (const Segment& seg : {kTone, kSweep, kNoise, kSpeech})
        EXPECT_GT(snr_db(reference, ours, seg), 30.0) << name << " " << seg.name;
    EXPECT_EQ(std::vector<int16_t>(ours.begin(), ours.begin() + 10),
              std::vector<int16_t>(reference.begin(), reference.begin() + 10))
        << "identical until the scale factors first round differently";
}

// The same coder with the scale factor mix and the 40 kbit/s variant of ffmpeg's rendition (see
// G726Coder).
class FloorMixCoder : public G726Coder
{
public:
    explicit FloorMixCoder(int bits)
    {
        SetCodeBits(bits);
        FloorWholeScaleFactorMix(true);
        FortyKbitLikeFfmpeg(true);
    }
};

// With the mix switched to ffmpeg's, every other block (tables, inverse quantizer, predictor,
// floating forms, tone and transition detection, bit order) must match ffmpeg's decoder bit for
// bit: on its encoding of the test signal and on random codes that drive the state to its
// limits. Where the reconstruction leaves the output range ffmpeg wraps and we limit, so those
// samples are compared only for being at the limit here.
TEST_P(G726ReferenceRate, MatchesTheReferenceDecoderBitForBitWithItsScaleFactorMix)
{
    int bits = GetParam();
    for (std::string stem : {"g726_", "g726_random_"}) {
        std::string name = kVoiceData + stem + std::to_string(bits);
        FloorMixCoder coder(bits);
        std::vector<int16_t> ours = decode_stream(coder, ReadFixture(name + ".g726"));
        std::vector<int16_t> reference = ReadPcm(name + ".s16");
        ASSERT_EQ(ours.size(), reference.size()) << name;
        size_t compared = 0, mismatches = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            if (ours[i] == -32768 || ours[i] == 32764)
                continue;
            ++compared;
            if (ours[i] != reference[i] && ++mismatches <= 5)
                ADD_FAILURE() << name << " sample " << i << ": " << ours[i] << ", reference " << reference[i];
        }
        EXPECT_EQ(mismatches, 0u) << name;
        // Random 5-bit codes reach the output limits more often than the shorter ones.
        EXPECT_GT(compared, ours.size() * (bits == 5 ? 6 : 9) / 10) << name;
    }
}

// ... and its encoder's bit stream is ffmpeg's, whole.
TEST_P(G726ReferenceRate, EncodesAsTheReferenceEncoderWithItsScaleFactorMix)
{
    int bits = GetParam();
    std::vector<uint8_t> source = ReadFixture(kVoiceData + "g726_source.s16");
    std::vector<uint8_t> expected = ReadFixture(kVoiceData + "g726_" + std::to_string(bits) + ".g726");
    FloorMixCoder coder(bits);
    std::vector<uint8_t> stream(expected.size() + 1, 0xCC);
    unsigned written = coder.Encode(stream.data(), 0, source.data(), unsigned(source.size()));
    ASSERT_EQ((written + 7) / 8, expected.size());
    stream.resize(expected.size());
    for (size_t i = 0; i < stream.size(); ++i)
        ASSERT_EQ(stream[i], expected[i]) << "byte " << i;
}

// Our own encoder and decoder reach each rate's quality (ffmpeg's own encoder and decoder reach
// about the same figures on this signal), and a coder that only decodes follows the encoder's
// reconstruction exactly.
TEST_P(G726Rate, EncoderAndDecoderReachTheRatesQuality)
{
    int bits = GetParam();
    std::vector<int16_t> source = ReadPcm(kVoiceData + "g726_source.s16");
    ASSERT_EQ(source.size(), 5400u);
    G726Coder encoder = linear_coder(bits), decoder = linear_coder(bits);
    std::vector<int16_t> out;
    for (int16_t s : source)
        out.push_back(static_cast<int16_t>(decoder.Decode(encoder.Encode(s))));
    const double noiseFloor[] = {7.0, 12.0, 17.5, 21.0}; // about 5 dB more a bit
    const double speechFloor[] = {10.0, 14.0, 18.0, 25.0};
    EXPECT_GT(snr_db(source, out, kNoise), noiseFloor[bits - 2]);
    EXPECT_GT(snr_db(source, out, kSpeech), speechFloor[bits - 2]);
    EXPECT_GT(snr_db(source, out, kTone), 16.0);
    EXPECT_GT(snr_db(source, out, kLoudTone), 20.0) << "the predictor recovers after the transition";
}

// Log-PCM in, ADPCM, log-PCM out, ADPCM again: the synchronous coding adjustment makes the
// second coder produce the very same codes.
TEST_P(G726Rate, TandemCodingThroughLogPcmIsTransparent)
{
    int bits = GetParam();
    std::vector<int16_t> source = ReadPcm(kVoiceData + "g726_source.s16");
    ASSERT_FALSE(source.empty());
    for (int law : {G726Coder::kULaw, G726Coder::kALaw}) {
        G726Coder first, decoder, second;
        for (G726Coder* c : {&first, &decoder, &second}) {
            c->SetLaw(law);
            c->SetCodeBits(bits);
        }
        int mismatches = 0;
        for (size_t i = 0; i < source.size(); ++i) {
            int pcm = law == G726Coder::kULaw ? G711::ULawEncode(source[i]) : G711::ALawEncode(source[i]);
            int code = first.Encode(pcm);
            int out = decoder.Decode(code);
            ASSERT_GE(out, 0);
            ASSERT_LE(out, 255);
            if (second.Encode(out) != code && ++mismatches <= 3)
                ADD_FAILURE() << "law " << law << " sample " << i;
        }
        EXPECT_EQ(mismatches, 0) << "law " << law;
    }
}

TEST_P(G726Rate, LinearOutputStaysInItsRange)
{
    int bits = GetParam();
    G726Coder coder = linear_coder(bits);
    std::vector<int16_t> out =
        decode_stream(coder, ReadFixture(kVoiceData + "g726_random_" + std::to_string(bits) + ".g726"));
    for (int16_t v : out) {
        ASSERT_LE(v, 32764);
        ASSERT_EQ(v % 4, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(CodeBits, G726Rate, ::testing::Values(2, 3, 4, 5));
INSTANTIATE_TEST_SUITE_P(CodeBits, G726RecommendationRate, ::testing::Values(2, 3, 4));
INSTANTIATE_TEST_SUITE_P(CodeBits, G726ReferenceRate, ::testing::Values(2, 3, 4, 5));

// Codes cross byte boundaries least significant bit first: with 3 bits the third code takes bits
// 6-7 of byte 0 and bit 0 of byte 1. Checked against codes from a twin coder, so the test pins
// the packing and not the quantizer.
TEST(G726Coder, BufferEncodePacksCodesLeastSignificantFirst)
{
    const short samples[6] = {3000, -5000, 7000, 200, -12000, 9000};
    for (int bits : {2, 3, 4, 5}) {
        for (int offset : {0, 2, 5, 11}) {
            G726Coder twin = linear_coder(bits);
            std::vector<unsigned> codes;
            for (short s : samples)
                codes.push_back(unsigned(twin.Encode(s)));
            std::vector<uint8_t> buffer(8, 0xFF);
            G726Coder coder = linear_coder(bits);
            ASSERT_EQ(
                coder.Encode(buffer.data(), offset, reinterpret_cast<const unsigned char*>(samples), 12),
                unsigned(6 * bits));
            auto bit_at = [&](int pos) { return (buffer[pos >> 3] >> (pos & 7)) & 1; };
            for (int k = 0; k < 6; ++k)
                for (int j = 0; j < bits; ++j)
                    ASSERT_EQ(bit_at(offset + k * bits + j), int((codes[k] >> j) & 1))
                        << bits << " bits, offset " << offset << ", code " << k << ", bit " << j;
            for (int pos = 0; pos < offset; ++pos)
                EXPECT_EQ(bit_at(pos), 1) << "bits below the offset are kept";
            int end = offset + 6 * bits;
            for (int pos = end; pos < ((end + 7) / 8) * 8; ++pos)
                EXPECT_EQ(bit_at(pos), 0) << "bits after the last code are cleared";
            for (int byte = (end + 7) / 8; byte < 8; ++byte)
                EXPECT_EQ(buffer[byte], 0xFF) << "bytes past the stream are untouched";
        }
    }
}

TEST(G726Coder, ThreeBitCodesCrossTheFirstByteAtTheThirdCode)
{
    // Codes 1, 2, 5 packed: 001, 010 << 3, 101 << 6 -> byte 0 = 0x51, byte 1 bit 0 = 1.
    const unsigned char stream[2] = {0x51, 0x01};
    G726Coder coder = linear_coder(3);
    G726Coder twin = linear_coder(3);
    int16_t out[5];
    ASSERT_EQ(coder.Decode(reinterpret_cast<unsigned char*>(out), stream, 0, 16), 10u);
    const int codes[5] = {1, 2, 5, 0, 0};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(out[k], static_cast<int16_t>(twin.Decode(codes[k]))) << "code " << k;
}

TEST(G726Coder, BufferDecodeIgnoresALeftoverBelowOneCode)
{
    const unsigned char stream[2] = {0x9A, 0xFF};
    G726Coder coder = linear_coder(4);
    int16_t out[3] = {1, 1, 1};
    EXPECT_EQ(coder.Decode(reinterpret_cast<unsigned char*>(out), stream, 0, 10), 4u);
    EXPECT_EQ(out[2], 1);
}

TEST(G726Coder, BufferFormsRefuseNegativeOffsetsAndNullBuffers)
{
    unsigned char bytes[4] = {1, 2, 3, 4};
    G726Coder coder = linear_coder(4);
    EXPECT_EQ(coder.Encode(bytes, -1, bytes, 4), 0u);
    EXPECT_EQ(coder.Decode(bytes, bytes, -3, 16), 0u);
    EXPECT_EQ(coder.Encode(nullptr, 0, bytes, 4), 0u);
    EXPECT_EQ(coder.Decode(bytes, nullptr, 0, 16), 0u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(coder.state().yu, 544) << "nothing was coded";
}

TEST(G726Coder, CodeSizeAndLawOutsideTheTablesAreRefused)
{
    G726Coder coder;
    EXPECT_EQ(coder.CodeBits(), 4);
    EXPECT_EQ(coder.Law(), G726Coder::kLinear);
    for (int bits : {-1, 0, 1, 6, 8, 32})
        EXPECT_FALSE(coder.SetCodeBits(bits)) << bits;
    EXPECT_EQ(coder.CodeBits(), 4);
    for (int law : {-1, 3, 255})
        EXPECT_FALSE(coder.SetLaw(law)) << law;
    EXPECT_EQ(coder.Law(), G726Coder::kLinear);
    for (int bits : {2, 3, 4, 5}) {
        EXPECT_TRUE(coder.SetCodeBits(bits));
        EXPECT_EQ(coder.CodeBits(), bits);
    }
}

TEST(G726Coder, ResetRestoresTheStartStateButKeepsLawAndCodeSize)
{
    G726Coder coder;
    coder.SetLaw(G726Coder::kALaw);
    coder.SetCodeBits(3);
    std::vector<int> first, second;
    for (int i = 0; i < 300; ++i)
        first.push_back(coder.Encode(G711::ALawEncode(static_cast<short>((i * 977) % 20000 - 10000))));
    EXPECT_NE(coder.state().yl, 34816);
    EXPECT_EQ(coder.Reset(), 0);
    EXPECT_EQ(coder.Law(), G726Coder::kALaw);
    EXPECT_EQ(coder.CodeBits(), 3);
    const G726Coder::State& s = coder.state();
    EXPECT_EQ(s.yl, 34816);
    EXPECT_EQ(s.yu, 544);
    EXPECT_EQ(s.ap, 0);
    EXPECT_EQ(s.a1, 0);
    EXPECT_EQ(s.a2, 0);
    EXPECT_EQ(s.td, 0);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(s.dq[i], 32);
        EXPECT_EQ(s.b[i], 0);
    }
    EXPECT_EQ(s.sr1, 32);
    EXPECT_EQ(s.sr2, 32);
    for (int i = 0; i < 300; ++i)
        second.push_back(coder.Encode(G711::ALawEncode(static_cast<short>((i * 977) % 20000 - 10000))));
    EXPECT_EQ(first, second);
}

// At the negative limit the mu-law output is lowered by one before scaling; the result, below
// 16 bits, must saturate (as the largest negative value) rather than wrap to a positive one.
TEST(G726Coder, LogPcmOutputKeepsTheSignAtTheNegativeLimit)
{
    for (int law : {G726Coder::kULaw, G726Coder::kALaw}) {
        G726Coder log, linear = linear_coder(4);
        log.SetLaw(law);
        int atLimit = 0;
        for (int i = 0; i < 300; ++i) {
            int code = i < 150 ? 8 : 0; // the largest negative, then positive steps
            int pcm = log.Decode(code);
            int value = linear.Decode(code);
            int decoded = law == G726Coder::kULaw ? G711::ULawDecode(static_cast<unsigned char>(pcm))
                                                  : G711::ALawDecode(static_cast<unsigned char>(pcm));
            if (value == -32768) {
                ++atLimit;
                EXPECT_LT(decoded, -30000) << "law " << law << " step " << i;
            }
        }
        EXPECT_GT(atLimit, 10) << "the sequence reaches the limit";
    }
}

TEST(G726Coder, DecodeUsesOnlyTheLowCodeBits)
{
    G726Coder a = linear_coder(3), b = linear_coder(3);
    for (int code : {0x05, 0x0A, 0x13, 0xFF})
        EXPECT_EQ(a.Decode(code), b.Decode(code & 7)) << code;
}

} // namespace
