// Through the exports, the board's watermarked MPEG-4 verifies as intact with its key and as
// altered when a level was changed or the key differs; the answer follows every frame.
#include <gtest/gtest.h>

#include <vector>

#include "qmb/FRAMIX.h"
#include "vboard/encoder/camera_picture_source.h"
#include "vboard/encoder/mpeg4_encoder.h"

namespace {

using vboard::CameraPictureSource;
using vboard::EncoderSettings;
using vboard::Mpeg4Encoder;

constexpr int kWidth = 176, kHeight = 144, kPictures = 8;

struct Case
{
    const char* name;
    bool alter;         // one level of I picture 4 changed after the watermark was embedded
    uint8_t key_change; // added to the player's key byte 0
    bool expect_mismatch;
};

std::vector<std::vector<uint8_t>> encode(bool alter)
{
    EncoderSettings s;
    s.width = kWidth;
    s.height = kHeight;
    s.intra_period = 4;
    s.watermark = true;
    for (int i = 0; i < 16; ++i)
        s.watermark_key[i] = 0x30 + i;
    if (alter)
        s.alter_levels = [](uint32_t picture, int mb, int16_t(&levels)[6][64]) {
            // Every macroblock of an I picture carries bits, so the change shows one group later
            // (still areas of P pictures carry none).
            if (picture == 4 && mb == 20)
                levels[0][63] = static_cast<int16_t>(levels[0][63] + 1);
        };
    Mpeg4Encoder encoder(s);
    CameraPictureSource camera(0, kWidth, kHeight);
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t n = 0; n < kPictures; ++n)
        frames.push_back(encoder.encode(camera.picture(n)));
    return frames;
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
        key[i] = static_cast<uint8_t>(0x30 + i);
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

} // namespace
