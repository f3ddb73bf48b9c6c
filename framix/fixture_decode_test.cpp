// Every codec path decodes the committed streams as ffmpeg does, picture for picture, including
// the pictures still held at the end of the stream.
#include <gtest/gtest.h>

#include <vector>

#include "framix/avcodec_binding.h"
#include "framix/fixture_streams.h"
#include "qmb/FRAMIX.h"

namespace framix {
namespace {

using testing::FixtureStream;
using testing::load_fixture;

// The picture as FRAMIX_GetImage gives it in I420 at its own size: the decoded samples unchanged.
std::string fetch_md5(FRAMIX_HANDLE h)
{
    const int w = FRAMIX_Width(h), ht = FRAMIX_Height(h);
    const int pitch = (w + 1) & ~1;
    const int cw = pitch / 2, ch = (ht + 1) / 2;
    std::vector<uint8_t> buffer(static_cast<size_t>(pitch) * ht + 2 * static_cast<size_t>(cw) * ch);
    EXPECT_EQ(FRAMIX_GetImage(h, buffer.data(), pitch, FRAMIX_IMAGE_I420, w, ht), 0);
    const uint8_t* planes[3] = {buffer.data(), buffer.data() + pitch * ht,
                                buffer.data() + pitch * ht + cw * ch};
    const int pitches[3] = {pitch, cw, cw};
    const int widths[3] = {w, (w + 1) / 2, (w + 1) / 2};
    const int heights[3] = {ht, ch, ch};
    return testing::planar_md5(planes, pitches, widths, heights, 3);
}

std::vector<std::string> decode_through_framix(int codec, int width, int height, const FixtureStream& stream)
{
    std::vector<std::string> out;
    FRAMIX_HANDLE h = FRAMIX_Open();
    EXPECT_EQ(FRAMIX_Init(h, codec, width, height), 1);
    for (const auto& picture : stream.pictures) {
        size_t at = 0;
        while (at < picture.size()) {
            int got = -1;
            const int r =
                FRAMIX_Decompress(h, &got, picture.data() + at, static_cast<int>(picture.size() - at));
            EXPECT_GE(r, 0);
            if (r < 0)
                break;
            EXPECT_EQ(got, FRAMIX_IsValidImage(h));
            if (got)
                out.push_back(fetch_md5(h));
            if (r == 0 && !got)
                break;
            at += static_cast<size_t>(r);
        }
    }
    // End of stream: every held picture comes out, then the flush is refused.
    for (int guard = 0; guard < 32; ++guard) {
        int got = -1;
        const int r = FRAMIX_Decompress(h, &got, nullptr, 0);
        if (r == FRAMIX_ERR_EMPTY_FIRST)
            break; // the decoder held nothing (codecs without delay)
        if (!got) {
            // The flush that finds nothing left leaves no picture behind to fetch again.
            EXPECT_EQ(FRAMIX_IsValidImage(h), 0);
            EXPECT_EQ(FRAMIX_GetImage(h, std::vector<uint8_t>(4).data(), 2, FRAMIX_IMAGE_I420, 1, 1),
                      FRAMIX_ERR_NO_IMAGE);
            break;
        }
        EXPECT_EQ(r, 0);
        out.push_back(fetch_md5(h));
    }
    int got = -1;
    EXPECT_EQ(FRAMIX_Decompress(h, &got, nullptr, 0), FRAMIX_ERR_EMPTY_FIRST);
    EXPECT_EQ(got, 0);
    FRAMIX_Close(h);
    return out;
}

struct FixtureCase
{
    const char* file;
    int codec;
    int width, height;
};

class FixtureDecode : public ::testing::TestWithParam<FixtureCase>
{
};

TEST_P(FixtureDecode, MatchesFfmpegPictureForPicture)
{
    const FixtureCase& c = GetParam();
    FixtureStream stream = load_fixture(c.file);
    ASSERT_FALSE(stream.md5.empty());
    EXPECT_EQ(decode_through_framix(c.codec, c.width, c.height, stream), stream.md5);
}

INSTANTIATE_TEST_SUITE_P(Codecs, FixtureDecode,
                         ::testing::Values(FixtureCase{"h264.264", FRAMIX_CODEC_H264, 96, 64},
                                           FixtureCase{"mpeg2.m2v", FRAMIX_CODEC_MPEG2, 96, 64},
                                           FixtureCase{"mpeg1.m1v", FRAMIX_CODEC_MPEG2_ALT, 96, 64},
                                           FixtureCase{"h263.h263", FRAMIX_CODEC_H263, 176, 144},
                                           FixtureCase{"mpeg4.m4v", FRAMIX_CODEC_MPEG4, 96, 64},
                                           FixtureCase{"mjpeg420.mjpeg", FRAMIX_CODEC_MJPEG, 96, 64},
                                           FixtureCase{"mjpeg420.mjpeg", 12, 96,
                                                       64},                       // the alias of motion JPEG
                                           FixtureCase{"mpeg4.m4v", 16, 96, 64}), // the alias of MPEG-4
                         [](const auto& info) {
                             std::string name = info.param.file;
                             for (char& ch : name)
                                 if (ch == '.')
                                     ch = '_';
                             return name + "_" + std::to_string(info.param.codec);
                         });

// Without libavcodec at run time, H.264 goes through the kit's decoder, with the same pictures.
TEST(FixtureDecodeWithoutAvcodec, H264UsesTheKitDecoder)
{
    FixtureStream stream = load_fixture("h264.264");
    ASSERT_FALSE(framix::testing::rebind_avcodec({"libavcodec-absent.so.0"}));
    EXPECT_EQ(decode_through_framix(FRAMIX_CODEC_H264, 96, 64, stream), stream.md5);
    EXPECT_TRUE(framix::testing::rebind_avcodec(avcodec_module_names()));
}

} // namespace
} // namespace framix
