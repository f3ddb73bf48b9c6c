#include "vboard/encoder/mpeg4_encoder.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "vboard/encoder/camera_picture_source.h"
#include "vboard/encoder/testing/decode_oracles.h"
#include "vboard/encoder/testing/encoded_streams.h"

namespace vboard {
namespace {

using namespace decode_oracles;
using namespace encoded_streams;

// The streams decode in ffmpeg without a complaint, to the pictures the encoder reconstructed
// itself and close to the source as far as the quantiser allows. (That FRAMIX's m4core decodes
// them to the same pictures is a scenario of its own, tests/board_stream_m4core.)
TEST(Mpeg4Encoder, StreamsDecodeInFfmpegToTheReconstruction)
{
    if (!ffmpeg_available())
        GTEST_SKIP() << "ffmpeg not installed";
    for (const StreamCase& c : kStreamCases) {
        const Encoded e = encode(c.settings(), c.pictures);

        const auto ff = ffmpeg_decode(e.frames, c.width, c.height);
        ASSERT_TRUE(ff) << c.name;
        EXPECT_EQ(ff->errors, "") << c.name;
        ASSERT_EQ(ff->pictures.size(), size_t(c.pictures)) << c.name;
        for (int i = 0; i < c.pictures; ++i) {
            EXPECT_GE(psnr(ff->pictures[i], e.sources[i]), c.min_source_psnr) << c.name << ", picture " << i;
            EXPECT_GE(psnr(ff->pictures[i], e.reconstructions[i]), 45) << c.name << ", picture " << i;
        }
    }
}

// P pictures of a moving scene are much smaller than I pictures and use vectors: a broken search
// or prediction shows up as P pictures as large as I pictures.
TEST(Mpeg4Encoder, PredictedPicturesAreSmall)
{
    EncoderSettings s;
    s.width = 176;
    s.height = 144;
    s.quant = 6;
    s.intra_period = 8;
    const Encoded e = encode(s, 8);
    for (int i = 1; i < 8; ++i)
        EXPECT_LT(e.frames[i].size() * 3, e.frames[0].size()) << "picture " << i;
    // The VO and VOL headers come with the I picture only.
    EXPECT_EQ(e.frames[0][3], 0x00);
    EXPECT_EQ(e.frames[0][7], 0x20);
    EXPECT_EQ(e.frames[1][3], 0xb6);
}

TEST(Mpeg4Encoder, RefusesUnusableSettings)
{
    const struct
    {
        const char* name;
        void (*change)(EncoderSettings&);
    } cases[] = {
        {"width not a multiple of 16", [](EncoderSettings& s) { s.width = 170; }},
        {"height zero", [](EncoderSettings& s) { s.height = 0; }},
        {"wider than 720", [](EncoderSettings& s) { s.width = 736; }},
        {"quantiser 0", [](EncoderSettings& s) { s.quant = 0; }},
        {"quantiser 32", [](EncoderSettings& s) { s.quant = 32; }},
        {"intra period 0", [](EncoderSettings& s) { s.intra_period = 0; }},
        {"watermark level 5", [](EncoderSettings& s) { s.watermark = true, s.watermark_level = 5; }},
        {"no watermark constants",
         [](EncoderSettings& s) { s.watermark = true, s.watermark_constants = nullptr; }},
    };
    for (const auto& c : cases) {
        EncoderSettings s;
        c.change(s);
        EXPECT_NE(encoder_settings_error(s), "") << c.name;
        EXPECT_THROW(Mpeg4Encoder{s}, std::invalid_argument) << c.name;
    }
    EncoderSettings s;
    Mpeg4Encoder enc(s);
    EXPECT_THROW(enc.encode(Picture(176, 144)), std::invalid_argument);
}

} // namespace
} // namespace vboard
