// The board's encoder and FRAMIX's m4core, written apart, meet here: m4core decodes the board's
// streams to the pictures ffmpeg (an outside decoder) makes of them, within the accuracy of the
// inverse transforms. A code row wrong on one side only shows up as a decode that differs.
#include <gtest/gtest.h>

#include "tests/support/m4core_decode.h"
#include "tests/support/psnr.h"
#include "vboard/encoder/camera_picture_source.h"
#include "vboard/encoder/decode_oracles_test_util.h"
#include "vboard/encoder/mpeg4_encoder.h"

namespace {

using vboard::CameraPictureSource;
using vboard::EncoderSettings;
using vboard::Mpeg4Encoder;
using vboard::Picture;
using vboard::decode_oracles::ffmpeg_available;
using vboard::decode_oracles::ffmpeg_decode;
using vboard::decode_oracles::psnr;

TEST(BoardStreamInM4core, DecodesAsFfmpegDoes)
{
    if (!ffmpeg_available())
        GTEST_SKIP() << "ffmpeg not installed";
    const struct
    {
        const char* name;
        int width, height, quant, intra_period, pictures;
        bool watermark;
    } cases[] = {
        {"QCIF, I pictures only, fine quantiser", 176, 144, 2, 1, 3, false},
        {"QCIF, I and P, watermarked", 176, 144, 4, 6, 14, true},
        {"CIF, I and P, coarse quantiser, watermarked", 352, 288, 12, 10, 12, true},
        {"odd macroblock counts, coarsest quantiser", 208, 112, 31, 4, 6, false},
    };
    for (const auto& c : cases) {
        EncoderSettings s;
        s.width = c.width;
        s.height = c.height;
        s.quant = c.quant;
        s.intra_period = c.intra_period;
        s.watermark = c.watermark;
        s.watermark_level = 2;
        for (int i = 0; i < 16; ++i)
            s.watermark_key[i] = 17 * i + 3;
        Mpeg4Encoder encoder(s);
        CameraPictureSource camera(1, c.width, c.height);
        std::vector<std::vector<uint8_t>> frames;
        for (int i = 0; i < c.pictures; ++i)
            frames.push_back(encoder.encode(camera.picture(uint32_t(i))));

        const auto ff = ffmpeg_decode(frames, c.width, c.height);
        ASSERT_TRUE(ff) << c.name;
        ASSERT_EQ(ff->pictures.size(), size_t(c.pictures)) << c.name;
        const std::vector<Picture> own = qmb::test::m4core_decode(frames, c.width, c.height);
        ASSERT_EQ(own.size(), size_t(c.pictures)) << c.name;
        double mean = 0;
        for (int i = 0; i < c.pictures; ++i) {
            const double same = psnr(ff->pictures[i], own[i]);
            EXPECT_GE(same, 38) << c.name << ", picture " << i;
            mean += same;
        }
        EXPECT_GE(mean / c.pictures, 45) << c.name;
    }
}

} // namespace
