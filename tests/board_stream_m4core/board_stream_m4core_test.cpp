// The board's encoder and FRAMIX's m4core, written apart, meet here: m4core decodes the board's
// streams to the pictures ffmpeg (an outside decoder) makes of them, within the accuracy of the
// inverse transforms. A code row wrong on one side only shows up as a decode that differs.
#include <gtest/gtest.h>

#include "base/testing/psnr.h"
#include "tests/testing/m4core_decode.h"
#include "vboard/encoder/testing/decode_oracles.h"
#include "vboard/encoder/testing/encoded_streams.h"

namespace {

using vboard::Picture;
using vboard::decode_oracles::ffmpeg_available;
using vboard::decode_oracles::ffmpeg_decode;
using vboard::decode_oracles::psnr;
using vboard::encoded_streams::encode;
using vboard::encoded_streams::kStreamCases;

TEST(BoardStreamInM4core, DecodesAsFfmpegDoes)
{
    if (!ffmpeg_available())
        GTEST_SKIP() << "ffmpeg not installed";
    for (const auto& c : kStreamCases) {
        const std::vector<std::vector<uint8_t>> frames = encode(c.settings(), c.pictures).frames;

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
