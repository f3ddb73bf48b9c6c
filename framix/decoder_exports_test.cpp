// The context exports: set-up, statuses, handles, end of stream, and the watermark query.
#include <gtest/gtest.h>

#include <vector>

#include "framix/fixture_streams.h"
#include "platform/win32/debug_output.h"
#include "qmb/FRAMIX.h"

namespace framix {
namespace {

using testing::load_fixture;

// Opens a handle on construction and closes it on destruction, so each case gets a fresh context,
// and the close still runs when an ASSERT leaves the test early.
struct Context
{
    FRAMIX_HANDLE h = FRAMIX_Open();
    ~Context() { FRAMIX_Close(h); }
};

TEST(FramixInit, CodecsAliasesAndSizes)
{
    // Each row gives Init's arguments, the 0 or 1 that both Init and IsInitialized must answer,
    // and the code GetCodec must report afterwards; that code is kept even when Init refuses it.
    const struct
    {
        int codec, width, height;
        // -0x7C as a byte is 256 - 124 = 132 = 0x84, the same stored code as 0x184, yet both rows
        // expect Init to fail.
        uint8_t result;
        int stored_codec;
    } cases[] = {
        {FRAMIX_CODEC_MPEG2, 96, 64, 1, 0x81},
        {12, 96, 64, 1, 0x80},
        {16, 96, 64, 1, 0x84},
        {0x85, 96, 64, 1, 0x85},
        {0x86, 96, 64, 0, 0x86},
        {0x184, 96, 64, 0, 0x84}, // only a byte is a codec code
        {-0x7C, 96, 64, 0, 0x84},
        {FRAMIX_CODEC_MPEG2, 0, 64, 0, 0x81},
        {FRAMIX_CODEC_MPEG2, 96, -64, 0, 0x81},
        {FRAMIX_CODEC_MPEG2, 4097, 64, 0, 0x81},
        {FRAMIX_CODEC_MPEG4, 4096, 4096, 1, 0x84},
    };
    for (const auto& c : cases) {
        // A new context per row, so no row sees the codec or size left by the one before.
        Context ctx;
        EXPECT_EQ(FRAMIX_Init(ctx.h, c.codec, c.width, c.height), c.result) << c.codec << " " << c.width;
        EXPECT_EQ(FRAMIX_IsInitialized(ctx.h), c.result) << c.codec;
        EXPECT_EQ(FRAMIX_GetCodec(ctx.h), c.stored_codec) << c.codec;
        // Whatever Init answered, a fresh context is at its first frame and holds no valid image.
        EXPECT_EQ(FRAMIX_IsFirstFrame(ctx.h), 1);
        EXPECT_EQ(FRAMIX_IsValidImage(ctx.h), 0);
    }
}

// A second Init releases the first decoder (the leak checker sees any that stays) and the
// context then decodes with the new one only.
TEST(FramixInit, SecondInitReplacesTheDecoder)
{
    Context ctx;
    auto jpeg = load_fixture("mjpeg420.mjpeg");
    // The first decoder must be released by the second Init for the leak check to pass.
    ASSERT_EQ(FRAMIX_Init(ctx.h, FRAMIX_CODEC_H264, 96, 64), 1);
    ASSERT_EQ(FRAMIX_Init(ctx.h, FRAMIX_CODEC_MJPEG, 96, 64), 1);
    int got = 0;
    // A whole motion-JPEG picture is consumed in one call: the return equals its byte count.
    EXPECT_EQ(
        FRAMIX_Decompress(ctx.h, &got, jpeg.pictures[0].data(), static_cast<int>(jpeg.pictures[0].size())),
        static_cast<int>(jpeg.pictures[0].size()));
    EXPECT_EQ(got, 1);
    // Init again: the old picture is gone with its decoder.
    ASSERT_EQ(FRAMIX_Init(ctx.h, FRAMIX_CODEC_MPEG2, 96, 64), 1);
    EXPECT_EQ(FRAMIX_IsValidImage(ctx.h), 0);
    std::vector<uint8_t> out(96 * 64 * 3);
    // GetImage answers FRAMIX_ERR_NO_IMAGE instead of converting the picture of the replaced
    // decoder.
    EXPECT_EQ(FRAMIX_GetImage(ctx.h, out.data(), 96 * 3, FRAMIX_IMAGE_RGB24, 96, 64), FRAMIX_ERR_NO_IMAGE);
}

TEST(FramixDecompress, ArgumentStatusesAndMessages)
{
    Context ctx;
    ASSERT_EQ(FRAMIX_Init(ctx.h, FRAMIX_CODEC_MPEG4, 96, 64), 1);
    // bytes begins with 00 00 01, the start code the check below asks for; no_start differs only
    // in its second byte.
    const uint8_t bytes[8] = {0, 0, 1, 0xB0, 1, 0, 0, 1};
    const uint8_t no_start[8] = {0, 1, 1, 0xB0, 1, 0, 0, 1};
    // got starts at 7 so the test can see whether a call overwrites it.
    int got = 7;
    // Cleared first, so each contains check can only match a message logged by this test.
    win32::debug_output::clear();
    // A null got pointer, a negative length and a null buffer with a positive length each give
    // FRAMIX_ERR_ARGUMENT.
    EXPECT_EQ(FRAMIX_Decompress(ctx.h, nullptr, bytes, 8), FRAMIX_ERR_ARGUMENT);
    EXPECT_TRUE(win32::debug_output::contains("got picture pointer is NULL or buffer size is negative!\n"));
    EXPECT_EQ(FRAMIX_Decompress(ctx.h, &got, bytes, -1), FRAMIX_ERR_ARGUMENT);
    EXPECT_EQ(FRAMIX_Decompress(ctx.h, &got, nullptr, 8), FRAMIX_ERR_ARGUMENT);
    got = 7;
    // A zero length on a context still at its first frame gives FRAMIX_ERR_EMPTY_FIRST and sets
    // got to 0.
    EXPECT_EQ(FRAMIX_Decompress(ctx.h, &got, bytes, 0), FRAMIX_ERR_EMPTY_FIRST);
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(win32::debug_output::contains("first frame and buffer pointer is NULL!\n"));
    EXPECT_EQ(FRAMIX_Decompress(ctx.h, &got, no_start, 8), FRAMIX_ERR_NO_START_CODE);
    EXPECT_TRUE(win32::debug_output::contains("decompress buffer does not start with 0x000001!\n"));
    // A handle that FRAMIX_Open did not give.
    int dummy = 0;
    // The address of a local int stands as the handle; Decompress must answer it with an argument
    // error.
    EXPECT_EQ(FRAMIX_Decompress(reinterpret_cast<FRAMIX_HANDLE>(&dummy), &got, bytes, 8),
              FRAMIX_ERR_ARGUMENT);

    Context none;
    // Code 0x86 fails Init, as in the table above, leaving this context with no decoder.
    EXPECT_EQ(FRAMIX_Init(none.h, 0x86, 96, 64), 0);
    win32::debug_output::clear();
    EXPECT_EQ(FRAMIX_Decompress(none.h, &got, bytes, 8), FRAMIX_ERR_NO_DECODER);
    EXPECT_TRUE(win32::debug_output::contains("decompress has no decoder!\n"));
}

// A failed decode reports no picture, never the previous one again.
TEST(FramixDecompress, ErrorsReportNoPicture)
{
    Context ctx;
    auto stream = load_fixture("mjpeg420.mjpeg");
    ASSERT_EQ(FRAMIX_Init(ctx.h, FRAMIX_CODEC_MJPEG, 96, 64), 1);
    int got = 0;
    ASSERT_GT(FRAMIX_Decompress(ctx.h, &got, stream.pictures[0].data(),
                                static_cast<int>(stream.pictures[0].size())),
              0);
    ASSERT_EQ(got, 1);
    // Whatever r turns out to be, got must be 0 afterwards and no valid image may remain; r is
    // printed only when the check fails.
    std::vector<uint8_t> junk = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 8, 0,    64, 0,    96,  3,
                                 1,    0x22, 0,    2,    0x11, 0,    3, 0x11, 0,  0xFF, 0xD9};
    const int r = FRAMIX_Decompress(ctx.h, &got, junk.data(), static_cast<int>(junk.size()));
    EXPECT_EQ(got, 0);
    EXPECT_EQ(FRAMIX_IsValidImage(ctx.h), 0) << r;
}

// Sampling 2x2 then 2x1: one -6, the decoder restarts, and the new sampling decodes. The picture
// fetched before the change stays readable (its planes are the context's own reference).
TEST(FramixDecompress, MotionJpegSamplingChange)
{
    Context ctx;
    auto a = load_fixture("mjpeg420.mjpeg");
    auto b = load_fixture("mjpeg422.mjpeg");
    ASSERT_EQ(FRAMIX_Init(ctx.h, FRAMIX_CODEC_MJPEG, 96, 64), 1);
    int got = 0;
    ASSERT_GT(FRAMIX_Decompress(ctx.h, &got, a.pictures[0].data(), static_cast<int>(a.pictures[0].size())),
              0);
    ASSERT_EQ(got, 1);
    // The first 2x1-sampled packet after 2x2 pictures gives FRAMIX_ERR_NO_DECODER once and reports
    // no picture.
    EXPECT_EQ(FRAMIX_Decompress(ctx.h, &got, b.pictures[0].data(), static_cast<int>(b.pictures[0].size())),
              FRAMIX_ERR_NO_DECODER);
    EXPECT_EQ(got, 0);
    std::vector<uint8_t> out(96 * 64 * 4);
    // The picture decoded before the sampling change still converts, with status 0.
    EXPECT_EQ(FRAMIX_GetImage(ctx.h, out.data(), 96 * 4, FRAMIX_IMAGE_BGRA32, 96, 64), 0);
    // The same packet sent again now decodes in full, so the failed call left a working decoder.
    EXPECT_EQ(FRAMIX_Decompress(ctx.h, &got, b.pictures[0].data(), static_cast<int>(b.pictures[0].size())),
              static_cast<int>(b.pictures[0].size()));
    EXPECT_EQ(got, 1);
    EXPECT_EQ(FRAMIX_GetImage(ctx.h, out.data(), 96 * 4, FRAMIX_IMAGE_BGRA32, 96, 64), 0);
}

TEST(FramixContext, StaleAndNullHandlesAreRefused)
{
    FRAMIX_HANDLE h = FRAMIX_Open();
    ASSERT_NE(h, nullptr);
    // h is now closed; every call below must refuse it.
    FRAMIX_Close(h);
    int got = 0, a = 0, b = 0;
    uint8_t byte = 0, key[16] = {};
    EXPECT_EQ(FRAMIX_Init(h, FRAMIX_CODEC_MPEG2, 96, 64), 0);
    EXPECT_EQ(FRAMIX_Decompress(h, &got, &byte, 1), FRAMIX_ERR_ARGUMENT);
    // GetImage answers the stale handle with FRAMIX_ERR_NO_IMAGE, not an argument error.
    EXPECT_EQ(FRAMIX_GetImage(h, &byte, 1, FRAMIX_IMAGE_I420, 1, 1), FRAMIX_ERR_NO_IMAGE);
    EXPECT_EQ(FRAMIX_CheckWatermark(h, &a, &b), FRAMIX_ERR_ARGUMENT);
    EXPECT_EQ(FRAMIX_SetWatermark(h, 1, 1, key), FRAMIX_ERR_ARGUMENT);
    EXPECT_EQ(FRAMIX_IsInitialized(h), 0);
    EXPECT_EQ(FRAMIX_Width(nullptr), 0);
    // Cleanup, a second Close of the stale handle and a Close of null must all return without
    // failing.
    FRAMIX_Cleanup(h);
    FRAMIX_Close(h);
    FRAMIX_Close(nullptr);
}

TEST(FramixContext, SettingsSurviveCleanupAndCleanupTwiceIsHarmless)
{
    Context ctx;
    // Both settings are made before Init; LowDelay answers 1 and SetWatermark 0 here.
    EXPECT_EQ(FRAMIX_LowDelay(ctx.h, 0x101), 1);
    const uint8_t key[16] = {1, 2, 3};
    EXPECT_EQ(FRAMIX_SetWatermark(ctx.h, 0x100, 3, key), 0);
    ASSERT_EQ(FRAMIX_Init(ctx.h, FRAMIX_CODEC_H263, 176, 144), 1);
    EXPECT_EQ(FRAMIX_Width(ctx.h), 176);
    FRAMIX_Cleanup(ctx.h);
    // The second Cleanup runs on an already cleaned context and must change nothing.
    FRAMIX_Cleanup(ctx.h);
    // Cleanup clears the codec, the size and the initialised state.
    EXPECT_EQ(FRAMIX_GetCodec(ctx.h), 0);
    EXPECT_EQ(FRAMIX_Width(ctx.h), 0);
    EXPECT_EQ(FRAMIX_IsInitialized(ctx.h), 0);
    int a = 0, b = 0;
    // enable 0x100 has a zero low byte: watermark off.
    EXPECT_EQ(FRAMIX_CheckWatermark(ctx.h, &a, &b), FRAMIX_ERR_WATERMARK_OFF);
}

TEST(FramixCheckWatermark, AnswersOnlyForAVerifyingStream)
{
    const uint8_t key[16] = {};
    int vop = 0, position = 0;
    // Each row: the watermark enable, the codec Init gets, and CheckWatermark's expected answer.
    const struct
    {
        int enable, codec, result;
    } cases[] = {
        {0, FRAMIX_CODEC_MPEG4, FRAMIX_ERR_WATERMARK_OFF},
        {0, FRAMIX_CODEC_H264, FRAMIX_ERR_WATERMARK_OFF},
        {1, FRAMIX_CODEC_H264, FRAMIX_ERR_WATERMARK_CODEC},
        {1, FRAMIX_CODEC_MJPEG, FRAMIX_ERR_WATERMARK_CODEC},
        // Enable 2 asks for early reports only; nothing is verified, so there is no answer.
        {2, FRAMIX_CODEC_MPEG4, FRAMIX_ERR_WATERMARK_OFF},
    };
    for (const auto& c : cases) {
        Context ctx;
        // The watermark is set before Init in every row; the returns of both calls are not
        // checked.
        FRAMIX_SetWatermark(ctx.h, c.enable, 2, key);
        FRAMIX_Init(ctx.h, c.codec, 96, 64);
        EXPECT_EQ(FRAMIX_CheckWatermark(ctx.h, &vop, &position), c.result) << c.enable << " " << c.codec;
    }
    // Watermark set after Init: this stream's decoder does not verify.
    Context late;
    ASSERT_EQ(FRAMIX_Init(late.h, FRAMIX_CODEC_MPEG4, 96, 64), 1);
    FRAMIX_SetWatermark(late.h, 1, 2, key);
    EXPECT_EQ(FRAMIX_CheckWatermark(late.h, &vop, &position), FRAMIX_ERR_WATERMARK_OFF);
    // A null first out-pointer gives FRAMIX_ERR_ARGUMENT.
    EXPECT_EQ(FRAMIX_CheckWatermark(late.h, nullptr, &position), FRAMIX_ERR_ARGUMENT);
}

// A reordering stream holds pictures: the context is no longer at its first frame, and the flush
// hands out exactly the held ones.
TEST(FramixDecompress, HeldPicturesComeOutAtTheFlush)
{
    Context ctx;
    auto stream = load_fixture("mpeg2.m2v");
    ASSERT_EQ(FRAMIX_Init(ctx.h, FRAMIX_CODEC_MPEG2, 96, 64), 1);
    int got = 0, pictures = 0;
    // Every packet must be consumed in full; got counts the pictures given out while feeding.
    for (const auto& p : stream.pictures) {
        ASSERT_EQ(FRAMIX_Decompress(ctx.h, &got, p.data(), static_cast<int>(p.size())),
                  static_cast<int>(p.size()));
        pictures += got;
    }
    EXPECT_EQ(FRAMIX_IsFirstFrame(ctx.h), 0);
    // md5 lists every picture ffmpeg output, so the shortfall is what the decoder still holds:
    // with 5 listed and 4 given out, held is 1.
    const int held = static_cast<int>(stream.md5.size()) - pictures;
    EXPECT_GE(held, 1);
    for (int i = 0; i < held; ++i) {
        // Each flush call, a null buffer of length 0, returns 0 and exactly one picture.
        EXPECT_EQ(FRAMIX_Decompress(ctx.h, &got, nullptr, 0), 0);
        EXPECT_EQ(got, 1);
    }
    EXPECT_EQ(FRAMIX_Decompress(ctx.h, &got, nullptr, 0), -996); // the kit: nothing held any more
    EXPECT_EQ(got, 0);
    // Once emptied, the context reports being at its first frame again.
    EXPECT_EQ(FRAMIX_IsFirstFrame(ctx.h), 1);
}

} // namespace
} // namespace framix
