// MPEG-4 with watermark verification goes through m4core; its pictures match libavcodec's decode
// of the same stream (the kit path) within the accuracy of the inverse transforms.
#include <gtest/gtest.h>

#include <vector>

#include "framix/FRAMIX.h"
#include "framix/fixture_streams.h"
#include "framix/m4core_path.h"
#include "tests/support/psnr.h"

namespace framix {
namespace {

using qmb::test::psnr;
using testing::load_fixture;

std::vector<std::vector<uint8_t>> decode_i420(bool watermark, bool low_delay, const char* file,
                                              int* first_got)
{
    auto stream = load_fixture(file);
    FRAMIX_HANDLE h = FRAMIX_Open();
    const uint8_t key[16] = {};
    FRAMIX_SetWatermark(h, watermark ? 1 : 0, 2, key);
    FRAMIX_LowDelay(h, low_delay);
    EXPECT_EQ(FRAMIX_Init(h, FRAMIX_CODEC_MPEG4, 96, 64), 1);
    std::vector<std::vector<uint8_t>> pictures;
    for (size_t i = 0; i < stream.pictures.size(); ++i) {
        int got = 0;
        const auto& p = stream.pictures[i];
        EXPECT_EQ(FRAMIX_Decompress(h, &got, p.data(), static_cast<int>(p.size())),
                  static_cast<int>(p.size()));
        if (i == 0)
            *first_got = got;
        if (got) {
            std::vector<uint8_t> out(96 * 64 * 3 / 2);
            EXPECT_EQ(FRAMIX_GetImage(h, out.data(), 96, FRAMIX_IMAGE_I420, 96, 64), 0);
            pictures.push_back(out);
        }
    }
    FRAMIX_Close(h);
    return pictures;
}

TEST(M4corePath, PicturesMatchTheReferenceDecode)
{
    if (!M4corePath::available())
        GTEST_SKIP() << "built without m4core";
    int first_got = -1, ref_first = -1;
    auto verified = decode_i420(true, false, "mpeg4.m4v", &first_got);
    auto reference = decode_i420(false, false, "mpeg4.m4v", &ref_first);
    EXPECT_EQ(first_got, 0); // the first picture shows one call later
    ASSERT_GE(verified.size(), 10u);
    ASSERT_GE(reference.size(), verified.size());
    for (size_t i = 0; i < verified.size(); ++i)
        EXPECT_GT(psnr(verified[i], reference[i]), 35.0) << "picture " << i;
}

TEST(M4corePath, LowDelayReportsTheFirstPicture)
{
    if (!M4corePath::available())
        GTEST_SKIP() << "built without m4core";
    // A stream without B pictures: each picture is shown by its own call.
    int first_got = -1;
    auto pictures = decode_i420(true, true, "mpeg4_ip.m4v", &first_got);
    EXPECT_EQ(first_got, 1);
    int ref_first = -1;
    auto reference = decode_i420(false, true, "mpeg4_ip.m4v", &ref_first);
    ASSERT_EQ(pictures.size(), reference.size());
    for (size_t i = 0; i < pictures.size(); ++i)
        EXPECT_GT(psnr(pictures[i], reference[i]), 35.0) << "picture " << i;
}

// The end-of-stream flush on the verifying path gives the one held reference picture, so every
// picture of the stream comes out, and ends with the context holding nothing.
TEST(M4corePath, FlushAtTheEndOfTheStream)
{
    if (!M4corePath::available())
        GTEST_SKIP() << "built without m4core";
    auto stream = load_fixture("mpeg4_ip.m4v");
    for (int low_delay : {0, 1}) {
        FRAMIX_HANDLE h = FRAMIX_Open();
        const uint8_t key[16] = {};
        FRAMIX_SetWatermark(h, 1, 2, key);
        FRAMIX_LowDelay(h, low_delay);
        ASSERT_EQ(FRAMIX_Init(h, FRAMIX_CODEC_MPEG4, 96, 64), 1);
        int got = 0;
        EXPECT_EQ(FRAMIX_Decompress(h, &got, nullptr, 0), FRAMIX_ERR_EMPTY_FIRST);
        size_t pictures = 0;
        for (const auto& p : stream.pictures) {
            ASSERT_EQ(FRAMIX_Decompress(h, &got, p.data(), static_cast<int>(p.size())),
                      static_cast<int>(p.size()));
            pictures += got;
        }
        EXPECT_EQ(pictures, stream.pictures.size() - (low_delay ? 0 : 1));
        EXPECT_EQ(FRAMIX_Decompress(h, &got, nullptr, 0), 0);
        pictures += got;
        if (got) {
            EXPECT_EQ(FRAMIX_Decompress(h, &got, nullptr, 0), 0);
        }
        EXPECT_EQ(got, 0);
        EXPECT_EQ(FRAMIX_IsValidImage(h), 0);
        EXPECT_EQ(pictures, stream.pictures.size());
        EXPECT_EQ(FRAMIX_Decompress(h, &got, nullptr, 0), FRAMIX_ERR_EMPTY_FIRST);
        FRAMIX_Close(h);
    }
}

TEST(M4corePath, StatusesOfTheVerifyingPath)
{
    if (!M4corePath::available())
        GTEST_SKIP() << "built without m4core";
    FRAMIX_HANDLE h = FRAMIX_Open();
    const uint8_t key[16] = {};
    FRAMIX_SetWatermark(h, 1, 2, key);
    // The verifier's stores hold 720 x 576 at most.
    EXPECT_EQ(FRAMIX_Init(h, FRAMIX_CODEC_MPEG4, 736, 576), 0);
    FRAMIX_Cleanup(h);
    ASSERT_EQ(FRAMIX_Init(h, FRAMIX_CODEC_MPEG4, 96, 64), 1);
    EXPECT_EQ(FRAMIX_IsValidImage(h), 0);
    std::vector<uint8_t> out(96 * 64 * 3);
    EXPECT_EQ(FRAMIX_GetImage(h, out.data(), 96 * 3, FRAMIX_IMAGE_RGB24, 96, 64), FRAMIX_ERR_NO_IMAGE);
    // A frame without a picture is a status, not a byte count.
    const uint8_t no_vop[8] = {0, 0, 1, 0xB2, 1, 2, 3, 4};
    int got = 5;
    EXPECT_EQ(FRAMIX_Decompress(h, &got, no_vop, 8), FRAMIX_ERR_NO_VOP);
    EXPECT_EQ(got, 0);
    int vop = -1, position = -1;
    const int r = FRAMIX_CheckWatermark(h, &vop, &position);
    EXPECT_TRUE(r == 0 || r == FRAMIX_ERR_WATERMARK_MISMATCH) << r;
    FRAMIX_Close(h);
}

} // namespace
} // namespace framix
