/*
 * Decodes a fixture of raw access units and compares the output with reference PCM. The fixtures
 * come from QMB_TEST_DATA, or from the current directory when it is unset. Further tests check the
 * statuses for calls out of order and for null or empty input. They also show that a short buffer
 * or a damaged unit writes nothing and leaves the decoder usable, and that an unusable
 * configuration leaves the decoder uninitialized.
 */
#include "base/mediakit/aac/aac_decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace mediakit::aac;

namespace {

std::vector<uint8_t> read_fixture(const std::string& name)
{
    const char* root = std::getenv("QMB_TEST_DATA");
    std::string path = std::string(root ? root : ".") + "/base/mediakit/aac/testdata/" + name;
    std::ifstream in(path, std::ios::binary);
    // A missing file records a failure and yields an empty vector.
    EXPECT_TRUE(in.good()) << path;
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Access units of the fixture (its packets carry a 4-byte header before each unit).
std::vector<std::vector<uint8_t>> units()
{
    std::vector<uint8_t> all = read_fixture("tone_16k.packets");
    std::vector<std::vector<uint8_t>> result;
    size_t pos = 0;
    while (pos + 4 <= all.size()) {
        // The size is the third byte shifted up by five, joined with the top five bits of the
        // fourth. For example, bytes 0x01 and 0x28 give 32 | 5 = 37.
        size_t size = size_t(all[pos + 2]) << 5 | all[pos + 3] >> 3;
        result.emplace_back(all.begin() + pos + 4, all.begin() + pos + 4 + size);
        pos += 4 + size;
    }
    return result;
}

const uint8_t kConfig16kMono[2] = {0x14, 0x08};

TEST(AacDecoder, DecodesAsTheReferenceDecoder)
{
    std::vector<uint8_t> bytes = read_fixture("tone_16k.s16");
    std::vector<int16_t> reference(bytes.size() / 2);
    for (size_t i = 0; i < reference.size(); ++i)
        reference[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);

    AacDecoder decoder;
    ASSERT_EQ(decoder.Init(kConfig16kMono, 2), kOk);
    std::vector<int16_t> decoded;
    for (const auto& unit : units()) {
        // Room is 4096 bytes, and each unit must give 2048 bytes, which is 1024 mono samples.
        std::vector<int16_t> out(2048);
        int written = decoder.Decode(unit.data(), unit.size(), out.data(), out.size() * 2);
        ASSERT_EQ(written, 2048);
        // Bytes are halved to count samples.
        decoded.insert(decoded.end(), out.begin(), out.begin() + written / 2);
    }
    EXPECT_EQ(decoder.Channels(), 1);
    EXPECT_EQ(decoder.SampleRate(), 16000);
    EXPECT_EQ(decoded, reference);
}

TEST(AacDecoder, StatusesOfMisuse)
{
    AacDecoder decoder;
    int16_t out[2048];
    uint8_t unit[8] = {};
    EXPECT_EQ(decoder.Decode(unit, sizeof unit, out, sizeof out), kErrNotInitialized);
    EXPECT_EQ(decoder.Init(nullptr, 2), kErrNullPointer);
    EXPECT_EQ(decoder.Init(kConfig16kMono, 0), kErrNullPointer);
    ASSERT_EQ(decoder.Init(kConfig16kMono, 2), kOk);
    EXPECT_EQ(decoder.Decode(nullptr, 8, out, sizeof out), kErrNullPointer);
    EXPECT_EQ(decoder.Decode(unit, 8, nullptr, sizeof out), kErrNullPointer);
    // An empty unit is refused before it reaches libavcodec.
    EXPECT_EQ(decoder.Decode(unit, 0, out, sizeof out), kErrInvalidStream);
    decoder.Close();
    EXPECT_EQ(decoder.Decode(unit, sizeof unit, out, sizeof out), kErrNotInitialized);
}

TEST(AacDecoder, ShortRoomAndDamagedUnitsWriteNothingAndTheDecoderGoesOn)
{
    std::vector<std::vector<uint8_t>> all = units();
    ASSERT_GE(all.size(), 4u);
    AacDecoder decoder;
    ASSERT_EQ(decoder.Init(kConfig16kMono, 2), kOk);
    std::vector<int16_t> out(2048, 0x1234);
    // A room of 2047 bytes is one short of the frame, and the 0x1234 sentinel shows that nothing
    // was written.
    EXPECT_EQ(decoder.Decode(all[0].data(), all[0].size(), out.data(), 2047), kErrNotEnoughBuffer);
    EXPECT_EQ(out[0], 0x1234);
    // A unit of the same length filled with 0xFF.
    std::vector<uint8_t> damaged(all[1].size(), 0xFF);
    EXPECT_EQ(decoder.Decode(damaged.data(), damaged.size(), out.data(), out.size() * 2), kErrInvalidStream);
    EXPECT_EQ(out[0], 0x1234);
    // The undamaged unit after the failures still decodes in full.
    EXPECT_EQ(decoder.Decode(all[2].data(), all[2].size(), out.data(), out.size() * 2), 2048);
}

TEST(AacDecoder, ConfigurationThatIsNotAacIsRefused)
{
    AacDecoder decoder;
    const uint8_t garbage[2] = {0xFF, 0xFF};
    // Only the sign is checked. The failed Init leaves no decoder, so Decode reports
    // kErrNotInitialized.
    EXPECT_LT(decoder.Init(garbage, 2), 0);
    int16_t out[16];
    uint8_t unit[4] = {1, 2, 3, 4};
    EXPECT_EQ(decoder.Decode(unit, 4, out, sizeof out), kErrNotInitialized);
}

} // namespace
