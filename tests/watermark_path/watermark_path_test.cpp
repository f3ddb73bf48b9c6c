// Through the exports, the board's watermarked MPEG-4 verifies as intact with its key and as
// altered when a level was changed or the key differs; the answer follows every frame.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qmb/FRAMIX.h"
#include "vboard/encoder/camera_picture_source.h"
#include "vboard/encoder/mpeg4_encoder.h"

namespace {

using vboard::CameraPictureSource;
using vboard::EncoderSettings;
using vboard::Mpeg4Encoder;

constexpr int kWidth = 176, kHeight = 144, kPictures = 8;
constexpr uint8_t kKey[16] = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
                              0x38, 0x39, 0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f};

using Frames = std::vector<std::vector<uint8_t>>;
using Alter = std::function<void(uint32_t picture, int mb, int16_t (&levels)[6][64])>;

struct Case
{
    const char* name;
    bool alter;         // one level of I picture 4 changed after the watermark was embedded
    uint8_t key_change; // added to the player's key byte 0
    bool expect_mismatch;
};

// A stream of the board's encoder, from its first picture, in the watermark key kKey.
Frames encode(int width, int height, int camera, const Alter& alter = nullptr)
{
    EncoderSettings s;
    s.width = width;
    s.height = height;
    s.intra_period = 4;
    s.watermark = true;
    for (int i = 0; i < 16; ++i)
        s.watermark_key[i] = kKey[i];
    s.alter_levels = alter;
    Mpeg4Encoder encoder(s);
    CameraPictureSource source(camera, width, height);
    Frames frames;
    for (uint32_t n = 0; n < kPictures; ++n)
        frames.push_back(encoder.encode(source.picture(n)));
    return frames;
}

Frames encode(bool alter)
{
    // Every macroblock of an I picture carries bits, so the change shows one group later (still
    // areas of P pictures carry none).
    const Alter change = [](uint32_t picture, int mb, int16_t(&levels)[6][64]) {
        if (picture == 4 && mb == 20)
            levels[0][63] = static_cast<int16_t>(levels[0][63] + 1);
    };
    return encode(kWidth, kHeight, 0, alter ? change : nullptr);
}

struct Answer
{
    int result;
    int vop;
    int position;
};

// Decodes the stream in a context of its own, asking for the watermark after every frame.
std::vector<Answer> verify(const Frames& frames, int width, int height, int enable,
                           const uint8_t (&key)[16] = kKey)
{
    std::vector<Answer> answers;
    FRAMIX_HANDLE h = FRAMIX_Open();
    EXPECT_EQ(FRAMIX_SetWatermark(h, enable, 0, key), 0);
    EXPECT_EQ(FRAMIX_Init(h, FRAMIX_CODEC_MPEG4, width, height), 1);
    for (const auto& f : frames) {
        int got = 0;
        EXPECT_EQ(FRAMIX_Decompress(h, &got, f.data(), static_cast<int>(f.size())),
                  static_cast<int>(f.size()));
        Answer a{};
        a.result = FRAMIX_CheckWatermark(h, &a.vop, &a.position);
        answers.push_back(a);
    }
    FRAMIX_Close(h);
    return answers;
}

class WatermarkPath : public ::testing::TestWithParam<Case>
{
};

TEST_P(WatermarkPath, AnswerFollowsEveryFrame)
{
    const Case& c = GetParam();
    const auto frames = encode(c.alter);
    uint8_t key[16];
    for (int i = 0; i < 16; ++i)
        key[i] = kKey[i];
    key[0] = static_cast<uint8_t>(key[0] + c.key_change);

    FRAMIX_HANDLE h = FRAMIX_Open();
    ASSERT_EQ(FRAMIX_SetWatermark(h, 1, 0, key), 0);
    ASSERT_EQ(FRAMIX_Init(h, FRAMIX_CODEC_MPEG4, kWidth, kHeight), 1);
    bool mismatch = false;
    for (const auto& f : frames) {
        int got = 0;
        ASSERT_EQ(FRAMIX_Decompress(h, &got, f.data(), static_cast<int>(f.size())),
                  static_cast<int>(f.size()));
        int vop = -1, position = -1;
        const int answer = FRAMIX_CheckWatermark(h, &vop, &position);
        ASSERT_TRUE(answer == 0 || answer == FRAMIX_ERR_WATERMARK_MISMATCH) << answer;
        mismatch = mismatch || answer == FRAMIX_ERR_WATERMARK_MISMATCH;
        if (!c.expect_mismatch) {
            EXPECT_EQ(answer, 0) << "vop " << vop << " position " << position;
        }
    }
    EXPECT_EQ(mismatch, c.expect_mismatch);
    FRAMIX_Close(h);
}

INSTANTIATE_TEST_SUITE_P(Cases, WatermarkPath,
                         ::testing::Values(Case{"intact", false, 0, false},
                                           Case{"altered_level", true, 0, true},
                                           Case{"other_key", false, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The board starts a stream's chain with the stream, so a stream verifies alike whatever the
// process verified before it: an intact stream decoded in a second context is intact, 96 wide
// (six columns, one group a row: the first check that may report falls past the period, at 6)
// as at QCIF, with and without early report, after the same stream or another camera's; and an
// altered first group is still caught there.
TEST(WatermarkStreams, EachStreamIsVerifiedOnItsOwnChain)
{
    const struct
    {
        int width, height;
        int enable;
        int second_camera;
        bool alter_first_group; // of the second stream's first picture
    } cases[] = {
        {96, 64, 1, 0, false},   {96, 64, 3, 0, false},   {96, 64, 1, 2, false},   {96, 64, 3, 2, false},
        {176, 144, 1, 0, false}, {176, 144, 3, 0, false}, {176, 144, 1, 2, false}, {176, 144, 3, 2, false},
        {96, 64, 1, 2, true},    {176, 144, 3, 2, true},
    };
    // A level of macroblock 1 changed: the message of the first group no longer gives the bits
    // that the second group carries.
    const Alter change = [](uint32_t picture, int mb, int16_t(&levels)[6][64]) {
        if (picture == 0 && mb == 1)
            levels[1][62] = static_cast<int16_t>(levels[1][62] + 3);
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + ", enable " +
                                 std::to_string(c.enable) + ", camera " + std::to_string(c.second_camera) +
                                 (c.alter_first_group ? ", altered" : "");
        const Frames first = encode(c.width, c.height, 0);
        const Frames second =
            encode(c.width, c.height, c.second_camera, c.alter_first_group ? change : nullptr);
        for (const Answer& a : verify(first, c.width, c.height, c.enable))
            EXPECT_EQ(a.result, 0) << name << ", first stream, vop " << a.vop << " position " << a.position;
        const std::vector<Answer> answers = verify(second, c.width, c.height, c.enable);
        ASSERT_EQ(answers.size(), second.size());
        if (c.alter_first_group) {
            EXPECT_EQ(answers[0].result, FRAMIX_ERR_WATERMARK_MISMATCH) << name;
            EXPECT_EQ(answers[0].vop, 0) << name;
            continue;
        }
        for (const Answer& a : answers)
            EXPECT_EQ(a.result, 0) << name << ", second stream, vop " << a.vop << " position " << a.position;
    }
}

} // namespace
