// MPEG-4 with watermark verification goes through m4core; its pictures match libavcodec's decode
// of the same stream (the kit path) within the accuracy of the inverse transforms.
#include <gtest/gtest.h>

#include <vector>

#include "base/testing/psnr.h"
#include "framix/fixture_streams.h"
#include "framix/m4core/stream_fixture.h"
#include "framix/m4core_path.h"
#include "qmb/FRAMIX.h"

namespace framix {
namespace {

using qmb::test::psnr;
using testing::load_fixture;

// Each picture as GetImage gives it in I420 at its own size, the planes packed: Y, U, V; with
// `flush`, also those the decoder still holds at the end of the stream.
std::vector<std::vector<uint8_t>> decode_i420(int watermark_enable, bool low_delay,
                                              const std::vector<std::vector<uint8_t>>& stream, int width,
                                              int height, int* first_got, bool flush = false)
{
    FRAMIX_HANDLE h = FRAMIX_Open();
    const uint8_t key[16] = {};
    FRAMIX_SetWatermark(h, watermark_enable, 2, key);
    FRAMIX_LowDelay(h, low_delay);
    EXPECT_EQ(FRAMIX_Init(h, FRAMIX_CODEC_MPEG4, width, height), 1);
    const int pitch = (width + 1) & ~1, cw = (width + 1) / 2, ch = (height + 1) / 2;
    std::vector<std::vector<uint8_t>> pictures;
    auto fetch = [&] {
        std::vector<uint8_t> out(static_cast<size_t>(pitch) * height + 2 * static_cast<size_t>(cw) * ch);
        EXPECT_EQ(FRAMIX_GetImage(h, out.data(), pitch, FRAMIX_IMAGE_I420, width, height), 0);
        std::vector<uint8_t> packed;
        for (int y = 0; y < height; ++y)
            packed.insert(packed.end(), out.begin() + y * pitch, out.begin() + y * pitch + width);
        packed.insert(packed.end(), out.begin() + pitch * height, out.end());
        pictures.push_back(packed);
    };
    for (size_t i = 0; i < stream.size(); ++i) {
        int got = 0;
        const auto& p = stream[i];
        EXPECT_EQ(FRAMIX_Decompress(h, &got, p.data(), static_cast<int>(p.size())),
                  static_cast<int>(p.size()));
        if (i == 0)
            *first_got = got;
        if (got)
            fetch();
    }
    for (int got = 1; flush && got;) {
        got = 0;
        if (FRAMIX_Decompress(h, &got, nullptr, 0) < 0)
            break;
        if (got)
            fetch();
    }
    FRAMIX_Close(h);
    return pictures;
}

std::vector<std::vector<uint8_t>> decode_i420(int watermark_enable, bool low_delay, const char* file,
                                              int* first_got)
{
    return decode_i420(watermark_enable, low_delay, load_fixture(file).pictures, 96, 64, first_got);
}

TEST(M4corePath, PicturesMatchTheReferenceDecode)
{
    if (!m4core_path_available())
        GTEST_SKIP() << "built without m4core";
    int first_got = -1, ref_first = -1;
    auto verified = decode_i420(1, false, "mpeg4.m4v", &first_got);
    auto reference = decode_i420(0, false, "mpeg4.m4v", &ref_first);
    EXPECT_EQ(first_got, 0); // the first picture shows one call later
    ASSERT_GE(verified.size(), 10u);
    ASSERT_GE(reference.size(), verified.size());
    for (size_t i = 0; i < verified.size(); ++i)
        EXPECT_GT(psnr(verified[i], reference[i]), 35.0) << "picture " << i;
}

// A multi-threaded encoder's slices with B pictures: video packets start right after B
// macroblocks that read no bits (over skipped ones) and at such macroblocks. Every picture comes
// out, as libavcodec decodes it.
TEST(M4corePath, SlicedStreamsWithBPicturesLoseNoPicture)
{
    if (!m4core_path_available())
        GTEST_SKIP() << "built without m4core";
    const auto stream =
        m4dec::split_frames(m4dec::read_file(m4dec::testdata_path("packets_threads_bframes_qcif.m4v")));
    ASSERT_EQ(stream.size(), 7u);
    int first = -1;
    const auto verified = decode_i420(1, false, stream, 176, 144, &first, true);
    const auto reference = decode_i420(0, false, stream, 176, 144, &first, true);
    ASSERT_EQ(reference.size(), stream.size());
    ASSERT_EQ(verified.size(), stream.size());
    for (size_t i = 0; i < verified.size(); ++i)
        EXPECT_GE(psnr(verified[i], reference[i]), 40.0) << "picture " << i;
}

// 17 x 17: the last chroma column and row (each over the single last luma column and row) come
// out as the reference decoder has them, in both chroma planes.
TEST(M4corePath, OddSizesKeepTheirLastChromaColumnAndRow)
{
    if (!m4core_path_available())
        GTEST_SKIP() << "built without m4core";
    const auto stream = m4dec::split_frames(m4dec::read_file(m4dec::testdata_path("odd_17x17.m4v")));
    ASSERT_EQ(stream.size(), 4u);
    int first = -1;
    auto verified = decode_i420(1, false, stream, 17, 17, &first);
    auto reference = decode_i420(0, false, stream, 17, 17, &first);
    ASSERT_EQ(verified.size(), 3u);
    ASSERT_GE(reference.size(), verified.size());
    const size_t luma = 17 * 17, chroma = 9 * 9;
    for (size_t i = 0; i < verified.size(); ++i) {
        for (size_t plane = 0; plane < 2; ++plane) {
            const size_t begin = luma + plane * chroma;
            std::vector<uint8_t> last_row(verified[i].begin() + begin + 72, verified[i].begin() + begin + 81);
            std::vector<uint8_t> ref_row(reference[i].begin() + begin + 72,
                                         reference[i].begin() + begin + 81);
            std::vector<uint8_t> last_column, ref_column;
            for (size_t y = 0; y < 9; ++y) {
                last_column.push_back(verified[i][begin + 9 * y + 8]);
                ref_column.push_back(reference[i][begin + 9 * y + 8]);
            }
            EXPECT_GT(psnr(last_row, ref_row), 35.0) << "picture " << i << " plane " << plane + 1;
            EXPECT_GT(psnr(last_column, ref_column), 35.0) << "picture " << i << " plane " << plane + 1;
        }
        EXPECT_GT(psnr(verified[i], reference[i]), 35.0) << "picture " << i;
    }
}

// Low delay shows each picture by its own call, but the first decoded frame of a context never
// reports one, in this mode as in the other.
TEST(M4corePath, LowDelayShowsEachPictureAtOnceAfterTheFirstFrame)
{
    if (!m4core_path_available())
        GTEST_SKIP() << "built without m4core";
    // A stream without B pictures: each picture is shown by its own call.
    int first_got = -1;
    auto pictures = decode_i420(1, true, "mpeg4_ip.m4v", &first_got);
    EXPECT_EQ(first_got, 0);
    int ref_first = -1;
    auto reference = decode_i420(0, true, "mpeg4_ip.m4v", &ref_first);
    ASSERT_EQ(ref_first, 1);
    ASSERT_EQ(pictures.size() + 1, reference.size());
    for (size_t i = 0; i < pictures.size(); ++i)
        EXPECT_GT(psnr(pictures[i], reference[i + 1]), 35.0) << "picture " << i + 1;
}

// The end-of-stream flush on the verifying path gives the one held reference picture, so in
// normal mode every picture of the stream comes out, and ends with the context holding nothing.
TEST(M4corePath, FlushAtTheEndOfTheStream)
{
    if (!m4core_path_available())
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
        EXPECT_EQ(pictures, stream.pictures.size() - 1);
        EXPECT_EQ(FRAMIX_Decompress(h, &got, nullptr, 0), 0);
        pictures += got;
        if (got) {
            EXPECT_EQ(FRAMIX_Decompress(h, &got, nullptr, 0), 0);
        }
        EXPECT_EQ(got, 0);
        EXPECT_EQ(FRAMIX_IsValidImage(h), 0);
        // Low delay showed every picture at once, and the first frame reported none.
        EXPECT_EQ(pictures, stream.pictures.size() - (low_delay ? 1 : 0));
        EXPECT_EQ(FRAMIX_Decompress(h, &got, nullptr, 0), FRAMIX_ERR_EMPTY_FIRST);
        FRAMIX_Close(h);
    }
}

// Every enable value whose low byte is not 0 takes the built-in decoder (a frame without a
// picture answers its status), also enable 2 which only asks for early reports; that one verifies
// nothing, so its context has no watermark answer.
TEST(M4corePath, AnyEnabledWatermarkTakesTheBuiltInDecoder)
{
    if (!m4core_path_available())
        GTEST_SKIP() << "built without m4core";
    const struct
    {
        int enable;
        bool built_in;
        int check;
    } cases[] = {
        {1, true, 0},
        {2, true, FRAMIX_ERR_WATERMARK_OFF},
        {3, true, 0},
        {0x102, true, FRAMIX_ERR_WATERMARK_OFF},
        {0, false, FRAMIX_ERR_WATERMARK_OFF},
        {0x100, false, FRAMIX_ERR_WATERMARK_OFF},
    };
    const uint8_t no_vop[8] = {0, 0, 1, 0xB2, 1, 2, 3, 4};
    const uint8_t key[16] = {};
    for (const auto& c : cases) {
        FRAMIX_HANDLE h = FRAMIX_Open();
        FRAMIX_SetWatermark(h, c.enable, 2, key);
        ASSERT_EQ(FRAMIX_Init(h, FRAMIX_CODEC_MPEG4, 96, 64), 1);
        int got = 0;
        EXPECT_EQ(FRAMIX_Decompress(h, &got, no_vop, 8) == FRAMIX_ERR_NO_VOP, c.built_in) << c.enable;
        int vop = -1, position = -1;
        const int check = FRAMIX_CheckWatermark(h, &vop, &position);
        if (c.check == 0)
            EXPECT_TRUE(check == 0 || check == FRAMIX_ERR_WATERMARK_MISMATCH) << c.enable << " " << check;
        else
            EXPECT_EQ(check, c.check) << c.enable;
        FRAMIX_Close(h);
    }
    // Early reports only: the pictures are the built-in decoder's, as with verification on.
    int first = -1;
    auto early = decode_i420(2, false, "mpeg4.m4v", &first);
    auto verified = decode_i420(1, false, "mpeg4.m4v", &first);
    EXPECT_EQ(early, verified);
}

// A picture whose decode failed is never reported as a picture. In normal mode each reference
// is shown one call late, so the damaged P picture (a lost video packet, or codes that are no
// codes) is the one the next call would report; the pictures before and after it come out.
TEST(M4corePath, DamagedPicturesAreNotReported)
{
    if (!m4core_path_available())
        GTEST_SKIP() << "built without m4core";
    const auto frames = m4dec::split_frames(m4dec::read_file(m4dec::testdata_path("packets_cif.m4v")));
    ASSERT_EQ(frames.size(), 4u);
    std::vector<uint8_t> garbled = frames[1];
    std::fill(garbled.begin() + 40, garbled.begin() + 48, 0xFF);
    const struct
    {
        const char* damage;
        std::vector<uint8_t> p_picture;
    } cases[] = {
        {"lost packet", m4dec::without_first_packet(frames[1])},
        {"invalid codes", garbled},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.p_picture.empty()) << c.damage;
        auto stream = frames;
        stream[1] = c.p_picture;
        FRAMIX_HANDLE h = FRAMIX_Open();
        const uint8_t key[16] = {};
        FRAMIX_SetWatermark(h, 1, 2, key);
        ASSERT_EQ(FRAMIX_Init(h, FRAMIX_CODEC_MPEG4, 352, 288), 1);
        std::vector<int> reported;
        for (const auto& f : stream) {
            int got = -1;
            EXPECT_EQ(FRAMIX_Decompress(h, &got, f.data(), static_cast<int>(f.size())),
                      static_cast<int>(f.size()));
            EXPECT_EQ(FRAMIX_IsValidImage(h), got);
            reported.push_back(got);
            if (!got) {
                std::vector<uint8_t> out(352 * 288 * 3 / 2);
                EXPECT_EQ(FRAMIX_GetImage(h, out.data(), 352, FRAMIX_IMAGE_I420, 352, 288),
                          FRAMIX_ERR_NO_IMAGE);
            }
        }
        int got = -1;
        EXPECT_EQ(FRAMIX_Decompress(h, &got, nullptr, 0), 0);
        reported.push_back(got);
        // Calls: I (nothing shown yet), damaged P (shows I), P (shows the damaged P), P, flush.
        EXPECT_EQ(reported, (std::vector<int>{0, 1, 0, 1, 1})) << c.damage;
        FRAMIX_Close(h);
    }
}

TEST(M4corePath, StatusesOfTheVerifyingPath)
{
    if (!m4core_path_available())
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
