/*
 * Checks the IMA_ADPCM codec state against a reference decoder and against its own rules. The
 * buffer forms take a bit offset into the packed codes. Decode returns output bytes, two per
 * sample, and Encode returns bits written, four per sample. The other tests cover EncodeInit's
 * step choice, the encoder's strict threshold, clamping of predictor and step index, where nibbles
 * land, and refusal of negative offsets and null buffers.
 */
#include "qmb/FRAMIX.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framix/voice/voice_fixtures.h"

using framix::testing::kVoiceData;
using framix::testing::ReadFixture;
using framix::testing::ReadPcm;

namespace {

// A fixture block is a 4-byte header and 32 code bytes, which decode to the 64 reference samples.
constexpr size_t kBlockBytes = 36;
constexpr size_t kReferenceSamplesPerBlock = 64;

// ffmpeg's adpcm_ima_qt decode of blocks made by the fixture script (edges of the step table,
// saturation, random states), compared code by code through the class's buffer form.
TEST(ImaAdpcm, DecodesAsTheReferenceDecoder)
{
    std::vector<uint8_t> blocks = ReadFixture(kVoiceData + "ima_blocks.bin");
    std::vector<int16_t> reference = ReadPcm(kVoiceData + "ima_decoded.s16");
    size_t count = blocks.size() / kBlockBytes;
    ASSERT_GT(count, 0u);
    ASSERT_EQ(reference.size(), count * kReferenceSamplesPerBlock);
    for (size_t b = 0; b < count; ++b) {
        const uint8_t* block = &blocks[b * kBlockBytes];
        const int16_t* expected = &reference[b * kReferenceSamplesPerBlock];
        IMA_ADPCM state;
        // Header bytes 0-1 are the predictor, little-endian and signed; byte 2 is the step index
        // and byte 3 is skipped.
        state.predictor = static_cast<short>(block[0] | block[1] << 8);
        state.stepIndex = block[2];
        short out[64];
        // 256 bits from offset 0 are the 32 code bytes; the 128 returned is 64 samples of two
        // bytes each.
        ASSERT_EQ(state.Decode(out, block + 4, 0, 256), 128u);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(out[i], expected[i]) << "block " << b << " sample " << i;
    }
}

TEST(ImaAdpcm, EncodeInitPicksTheFirstStepAtLeastTheDistance)
{
    struct Case
    {
        short first, second;
        int index;
    };
    // Each case expects the index of the first step not below |second - first|, in either order.
    // Distance 7 is step 7 at index 0 and distance 8 is index 1. Distance 20 passes step 19 at
    // index 10 and lands on index 11. A distance past 32767 stops at the last index, 88.
    const Case cases[] = {
        {100, 100, 0}, {0, 7, 0}, {0, 8, 1}, {0, 20, 11}, {20, 0, 11}, {-32768, 32767, 88}, {0, 32767, 88},
    };
    for (const Case& c : cases) {
        IMA_ADPCM state;
        state.EncodeInit(c.first, c.second);
        EXPECT_EQ(state.predictor, c.first);
        EXPECT_EQ(state.stepIndex, c.index) << c.first << " " << c.second;
    }
}

// A difference exactly equal to the step does not set the step's bit.
TEST(ImaAdpcm, EncoderSetsABitOnlyAboveTheStep)
{
    // Trace with step 19 from predictor 0: 19 is not above 19, so the 4 bit stays clear. 19 is
    // above 9 (2 bit, remainder 10) and 10 is above 4 (1 bit), giving 3. For 20 the 4 bit is set
    // and the remainder 1 sets nothing more. -20 adds the sign bit 8, giving 12.
    IMA_ADPCM state;
    state.predictor = 0;
    state.stepIndex = 10; // step 19
    EXPECT_EQ(state.Encode(19), 3u);
    state.predictor = 0;
    state.stepIndex = 10;
    EXPECT_EQ(state.Encode(20), 4u);
    state.predictor = 0;
    state.stepIndex = 10;
    EXPECT_EQ(state.Encode(-20), 12u);
}

std::vector<short> test_signal()
{
    std::vector<short> s;
    // 4000 samples of two sines, plus a third, larger one after sample 2000. Peaks stay under
    // 23000, within a short, and the even count fills whole bytes.
    for (int n = 0; n < 4000; ++n) {
        double v = 8000 * std::sin(n * 0.07) + 3000 * std::sin(n * 0.83) +
                   (n > 2000 ? 12000 * std::sin(n * 0.011) : 0);
        s.push_back(static_cast<short>(std::lround(v)));
    }
    return s;
}

// The decoder follows the encoder's own reconstruction exactly, and that reconstruction is close
// to the input.
TEST(ImaAdpcm, EncoderRoundTripsThroughTheDecoder)
{
    std::vector<short> input = test_signal();
    IMA_ADPCM encoder;
    encoder.EncodeInit(input[0], input[1]);
    IMA_ADPCM decoder = encoder;
    std::vector<unsigned char> packed(input.size() / 2);
    std::vector<short> track;
    // Encoding one sample at a time and keeping the predictor after each records the encoder's own
    // reconstruction. The decoder, started from the same state, must match it exactly.
    IMA_ADPCM tracker = encoder;
    for (short s : input) {
        tracker.Encode(s);
        track.push_back(tracker.predictor);
    }
    ASSERT_EQ(encoder.Encode(packed.data(), 0, input.data(), unsigned(input.size() * 2)), input.size() * 4);
    std::vector<short> output(input.size());
    ASSERT_EQ(decoder.Decode(output.data(), packed.data(), 0, unsigned(packed.size() * 8)), input.size() * 2);
    EXPECT_EQ(output, track);
    EXPECT_EQ(decoder.predictor, encoder.predictor);
    EXPECT_EQ(decoder.stepIndex, encoder.stepIndex);

    double signal = 0, noise = 0;
    for (size_t i = 0; i < input.size(); ++i) {
        signal += double(input[i]) * input[i];
        noise += double(input[i] - output[i]) * (input[i] - output[i]);
    }
    // Signal-to-noise ratio over the whole signal, in decibels.
    EXPECT_GT(10 * std::log10(signal / noise), 25.0);
}

TEST(ImaAdpcm, PredictorSaturatesAndStepIndexStaysInTheTable)
{
    IMA_ADPCM state;
    state.predictor = 30000;
    state.stepIndex = 80;
    // Code 7 pushes the predictor up and the index up on every step until they clamp at 32767 and
    // 88.
    for (int i = 0; i < 20; ++i)
        state.Decode(7);
    EXPECT_EQ(state.predictor, 32767);
    EXPECT_EQ(state.stepIndex, 88);
    // Code 0xF drives the predictor to its floor. Code 0 then lowers the index until it clamps at
    // 0, which 100 steps from 88 are enough to reach.
    for (int i = 0; i < 40; ++i)
        state.Decode(0xF);
    EXPECT_EQ(state.predictor, -32768);
    for (int i = 0; i < 100; ++i)
        state.Decode(0);
    EXPECT_EQ(state.stepIndex, 0);
}

// A step index set from outside beyond the table is used as its last row, by the decoder and the
// encoder alike.
TEST(ImaAdpcm, StepIndexBeyondTheTableCountsAsTheLast)
{
    for (unsigned char index : {89, 200, 255}) {
        IMA_ADPCM wild, edge;
        wild.stepIndex = index;
        edge.stepIndex = 88;
        EXPECT_EQ(wild.Decode(0x5), edge.Decode(0x5)) << int(index);
        EXPECT_EQ(wild.stepIndex, edge.stepIndex);
        wild.stepIndex = index;
        edge.stepIndex = 88;
        wild.predictor = edge.predictor = 0;
        EXPECT_EQ(wild.Encode(30000), edge.Encode(30000)) << int(index);
        EXPECT_EQ(wild.predictor, edge.predictor);
    }
}

TEST(ImaAdpcm, BufferEncodeNibblePlacement)
{
    short samples[3] = {500, -500, 2000};
    auto codes_of = [&](int n) {
        IMA_ADPCM s;
        std::vector<unsigned> codes;
        for (int i = 0; i < n; ++i)
            codes.push_back(s.Encode(samples[i]));
        return codes;
    };
    std::vector<unsigned> codes = codes_of(3);

    // From the high nibble: the low nibble of the first byte stays.
    unsigned char buffer[3] = {0xA5, 0xEE, 0xEE};
    IMA_ADPCM a;
    // Bit offset 4 starts at the high nibble of byte 0. The first code fills it, and the next two
    // fill byte 1, low then high, for 12 bits.
    EXPECT_EQ(a.Encode(buffer, 4, samples, 6), 12u);
    EXPECT_EQ(buffer[0], 0x05 | codes[0] << 4);
    EXPECT_EQ(buffer[1], codes[1] | codes[2] << 4);
    EXPECT_EQ(buffer[2], 0xEE);

    // One code into a low nibble sets the whole byte; bits 0-1 of the offset are ignored.
    unsigned char single[2] = {0xFF, 0xFF};
    IMA_ADPCM b;
    // Offset 3 selects the low nibble of byte 0 because its bit 2 is clear.
    EXPECT_EQ(b.Encode(single, 3, samples, 2), 4u);
    EXPECT_EQ(single[0], codes[0]);
    EXPECT_EQ(single[1], 0xFF);

    // Byte offset from bits 3 and up.
    unsigned char later[3] = {0x11, 0x11, 0x11};
    IMA_ADPCM c;
    // Offset 16 is byte 2 (16 >> 3); the bytes before it stay untouched.
    c.Encode(later, 16, samples, 2);
    EXPECT_EQ(later[0], 0x11);
    EXPECT_EQ(later[2], codes[0]);
}

TEST(ImaAdpcm, BufferDecodeNibblePlacement)
{
    // Codes are read low nibble first, so these bytes give 1, 3, 5, 7 in order.
    const unsigned char data[2] = {0x31, 0x75};
    auto decode_codes = [](std::initializer_list<unsigned> codes) {
        IMA_ADPCM s;
        std::vector<short> out;
        for (unsigned c : codes)
            out.push_back(static_cast<short>(s.Decode(c)));
        return out;
    };
    short out[4] = {9, 9, 9, 9};
    IMA_ADPCM a;
    EXPECT_EQ(a.Decode(out, data, 0, 10), 4u) << "a remainder under 4 bits is ignored";
    EXPECT_EQ(std::vector<short>(out, out + 2), decode_codes({1, 3}));
    EXPECT_EQ(out[2], 9);

    IMA_ADPCM b;
    // Offset 4 starts at the high nibble of the first byte, so 12 bits give codes 3, 5 and 7.
    EXPECT_EQ(b.Decode(out, data, 4, 12), 6u);
    EXPECT_EQ(std::vector<short>(out, out + 3), decode_codes({3, 5, 7}));
}

TEST(ImaAdpcm, BufferFormsRefuseNegativeOffsetsAndNullBuffers)
{
    unsigned char bytes[2] = {0x12, 0x34};
    short samples[2] = {1000, 2000};
    IMA_ADPCM s;
    EXPECT_EQ(s.Encode(bytes, -4, samples, 4), 0u);
    EXPECT_EQ(s.Decode(samples, bytes, -8, 8), 0u);
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(samples[0], 1000);
    EXPECT_EQ(s.Encode(nullptr, 0, samples, 4), 0u);
    EXPECT_EQ(s.Decode(nullptr, bytes, 0, 8), 0u);
    EXPECT_EQ(s.predictor, 0) << "a refused call leaves the state alone";
}

} // namespace
