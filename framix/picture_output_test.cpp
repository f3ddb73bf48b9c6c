// FRAMIX_GetImage: statuses, the caller's buffer, field rules and colour range, on decoded pictures.
#include "framix/picture_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/mediakit/video_processing.h"
#include "framix/context_registry.h"
#include "framix/fixture_streams.h"
#include "qmb/FRAMIX.h"

namespace framix {
namespace {

using mediakit::FieldMode;
using testing::load_fixture;

// A context holding the first picture of a committed stream.
struct Decoded
{
    // The member initialiser opens the handle before the constructor body runs, so the destructor
    // always has a handle to close.
    FRAMIX_HANDLE h = FRAMIX_Open();
    explicit Decoded(const char* file, int codec)
    {
        auto s = load_fixture(file);
        // Every fixture is opened at 96x64, whatever its coded size.
        FRAMIX_Init(h, codec, 96, 64);
        int got = 0;
        // Pictures are fed only until one is produced.
        for (size_t i = 0; i < s.pictures.size() && !got; ++i)
            FRAMIX_Decompress(h, &got, s.pictures[i].data(), static_cast<int>(s.pictures[i].size()));
        // Then empty input is passed while the call returns 0 and no picture has come, to drain a
        // picture the decoder still holds.
        while (!got && FRAMIX_Decompress(h, &got, nullptr, 0) == 0 && !got) {
        }
        EXPECT_EQ(got, 1) << file;
    }
    ~Decoded() { FRAMIX_Close(h); }
    // The decoder's own picture through the registry, for comparing against the caller's buffer.
    mediakit::VideoData source() const { return find_context(h)->decoder->picture(); }
};

TEST(GetImage, StatusesInTheirOrder)
{
    Decoded d("mjpeg420.mjpeg", FRAMIX_CODEC_MJPEG);
    std::vector<uint8_t> buf(96 * 64 * 4);
    // Null and zero sizes together report the null plane, so the plane is checked first.
    EXPECT_EQ(FRAMIX_GetImage(d.h, nullptr, 0, 4, 0, 0), FRAMIX_ERR_NULL_PLANE);
    // Format 4 is refused below, yet this reports the size, so size is checked before format.
    EXPECT_EQ(FRAMIX_GetImage(d.h, buf.data(), 96, 4, 0, 64), FRAMIX_ERR_OUTPUT_SIZE);
    EXPECT_EQ(FRAMIX_GetImage(d.h, buf.data(), 96, 4, 96, -1), FRAMIX_ERR_OUTPUT_SIZE);
    // 8193 is one above kMaxOutputSide; format 0 is accepted, so only the width fails.
    EXPECT_EQ(FRAMIX_GetImage(d.h, buf.data(), 96, 0, 8193, 64), FRAMIX_ERR_OUTPUT_SIZE);
    for (int format : {4, 5, 7, 8, 11, 20, 24, -1, 256})
        EXPECT_EQ(FRAMIX_GetImage(d.h, buf.data(), 96 * 4, format, 96, 64), FRAMIX_ERR_FORMAT) << format;
    for (int format : {0, 1, 2, 3, 6, 9, 10, 21, 22, 23})
        EXPECT_EQ(FRAMIX_GetImage(d.h, buf.data(), 96 * 4, format, 96, 40), 0) << format;

    Decoded none("mjpeg420.mjpeg", FRAMIX_CODEC_MJPEG);
    // Cleanup leaves the handle open but without a decoded picture.
    FRAMIX_Cleanup(none.h);
    // Every argument here is valid, so only the missing picture can be reported.
    EXPECT_EQ(FRAMIX_GetImage(none.h, buf.data(), 96 * 4, 2, 96, 64), FRAMIX_ERR_NO_IMAGE);
}

// The pitch must hold a row of every plane; the buffer FRAMIX.h asks for then holds the whole output.
TEST(GetImage, PitchMustHoldEveryPlanesRow)
{
    Decoded d("mpeg2.m2v", FRAMIX_CODEC_MPEG2);
    const struct
    {
        int format, width, pitch, result;
    } cases[] = {
        {FRAMIX_IMAGE_RGB24, 50, 150, 0},
        {FRAMIX_IMAGE_RGB24, 50, 149, FRAMIX_ERR_OUTPUT_SIZE},
        {FRAMIX_IMAGE_BGRA32, 50, 200, 0},
        {FRAMIX_IMAGE_BGRA32, 50, 199, FRAMIX_ERR_OUTPUT_SIZE},
        {FRAMIX_IMAGE_RGB565, 50, 100, 0},
        {FRAMIX_IMAGE_RGB555, 50, 99, FRAMIX_ERR_OUTPUT_SIZE},
        {FRAMIX_IMAGE_YUY2, 51, 104, 0},
        {FRAMIX_IMAGE_UYVY, 51, 102, FRAMIX_ERR_OUTPUT_SIZE},
        {FRAMIX_IMAGE_I420, 50, 50, 0},
        {FRAMIX_IMAGE_I420, 51, 51, FRAMIX_ERR_OUTPUT_SIZE},
        {FRAMIX_IMAGE_YV12, 51, 52, 0},
        {FRAMIX_IMAGE_NV12, 51, 51, FRAMIX_ERR_OUTPUT_SIZE},
        {FRAMIX_IMAGE_NV12, 51, 52, 0},
        {FRAMIX_IMAGE_RGB24, 50, 0, FRAMIX_ERR_OUTPUT_SIZE},
        {FRAMIX_IMAGE_RGB24, 50, -150, FRAMIX_ERR_OUTPUT_SIZE},
    };
    for (const auto& c : cases) {
        // An odd height makes the chroma row count (h + 1) / 2 = 17 round up.
        const int h = 33;
        // Pitch 0 and negative pitches still get one byte, so buf.data() is not null and the size
        // check is what refuses them.
        size_t bytes = c.pitch > 0 ? static_cast<size_t>(c.pitch) * h : 1;
        // For example, I420 at pitch 52 needs 52 * 33 + 2 * 26 * 17 = 1716 + 884 = 2600 bytes.
        if (c.format == FRAMIX_IMAGE_I420 || c.format == FRAMIX_IMAGE_YV12)
            bytes += 2 * static_cast<size_t>(c.pitch / 2) * ((h + 1) / 2);
        if (c.format == FRAMIX_IMAGE_NV12)
            bytes += static_cast<size_t>(c.pitch) * ((h + 1) / 2);
        // Exactly the size FRAMIX.h asks for: the sanitizer catches a write beyond it.
        std::vector<uint8_t> buf(bytes);
        // Width 51 shows the rounding. Packed 4:2:2 needs 52 pixels, so 104 bytes. Planar chroma
        // needs 26 samples, and pitch 51 gives only 51 / 2 = 25. NV12 needs 52 interleaved bytes.
        EXPECT_EQ(FRAMIX_GetImage(d.h, buf.data(), c.pitch, c.format, c.width, h), c.result)
            << c.format << " " << c.width << " " << c.pitch;
    }
}

// I420, YV12 and NV12 carry the same chroma, after the luma rows, in their own orders.
TEST(GetImage, PlanarLayouts)
{
    Decoded d("mpeg4.m4v", FRAMIX_CODEC_MPEG4);
    // cp is the half pitch and ch the chroma rows of a 64-row picture.
    const int w = 96, h = 64, pitch = 100, cp = 50, ch = 32;
    const size_t luma = static_cast<size_t>(pitch) * h;
    std::vector<uint8_t> i420(luma + 2 * cp * ch), yv12(i420.size()), nv12(luma + pitch * ch);
    ASSERT_EQ(FRAMIX_GetImage(d.h, i420.data(), pitch, FRAMIX_IMAGE_I420, w, h), 0);
    ASSERT_EQ(FRAMIX_GetImage(d.h, yv12.data(), pitch, FRAMIX_IMAGE_YV12, w, h), 0);
    ASSERT_EQ(FRAMIX_GetImage(d.h, nv12.data(), pitch, FRAMIX_IMAGE_NV12, w, h), 0);
    const auto& src = d.source();
    for (int y = 0; y < h; ++y) {
        // At the source's own size the luma rows are copied unchanged, only re-pitched.
        ASSERT_EQ(0, std::memcmp(&i420[y * pitch], src.planes[0].data + y * src.planes[0].pitch, w));
        ASSERT_EQ(0, std::memcmp(&yv12[y * pitch], &i420[y * pitch], w));
        ASSERT_EQ(0, std::memcmp(&nv12[y * pitch], &i420[y * pitch], w));
    }
    const uint8_t* u = i420.data() + luma;
    // In I420, V follows a whole U plane of cp * ch bytes.
    const uint8_t* v = u + cp * ch;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < w / 2; ++x) {
            ASSERT_EQ(u[y * cp + x], src.planes[1].data[y * src.planes[1].pitch + x]);
            ASSERT_EQ(v[y * cp + x], src.planes[2].data[y * src.planes[2].pitch + x]);
            // YV12 is the same two planes with V first.
            ASSERT_EQ(yv12[luma + y * cp + x], v[y * cp + x]);
            ASSERT_EQ(yv12[luma + cp * ch + y * cp + x], u[y * cp + x]);
            // NV12 interleaves U then V in one plane at the full pitch, two bytes a chroma column.
            ASSERT_EQ(nv12[luma + y * pitch + 2 * x], u[y * cp + x]);
            ASSERT_EQ(nv12[luma + y * pitch + 2 * x + 1], v[y * cp + x]);
        }
}

TEST(FieldRule, BySizeCodecAndOutputHeight)
{
    const struct
    {
        uint8_t codec;
        int w, h, out_h;
        FieldMode mode;
    } cases[] = {
        {FRAMIX_CODEC_MPEG2, 720, 576, 288, FieldMode::TopFieldOnly},
        {FRAMIX_CODEC_MPEG2, 720, 576, 289, FieldMode::Deinterlace},
        {FRAMIX_CODEC_MJPEG, 704, 480, 240, FieldMode::TopFieldOnly},
        {FRAMIX_CODEC_MPEG4, 528, 432, 500, FieldMode::Deinterlace},
        {FRAMIX_CODEC_H263, 480, 320, 100, FieldMode::TopFieldOnly},
        {FRAMIX_CODEC_MPEG2_ALT, 480, 384, 384, FieldMode::Deinterlace},
        {FRAMIX_CODEC_MPEG2, 528, 360, 180, FieldMode::TopFieldOnly},
        {FRAMIX_CODEC_H264, 720, 576, 288, FieldMode::Frame},
        {FRAMIX_CODEC_MPEG2, 640, 480, 240, FieldMode::Frame},
        {FRAMIX_CODEC_MPEG2, 720, 577, 288, FieldMode::Frame},
    };
    // In these cases an output height of at most half the source, such as 288 of 576 or 100 of
    // 320, takes the top field; one row more (289) deinterlaces.
    for (const auto& c : cases)
        EXPECT_EQ(field_mode_for(c.codec, c.w, c.h, c.out_h), c.mode)
            << int(c.codec) << " " << c.w << "x" << c.h;
}

// A television-size MPEG-2 picture: at field height only the top field's rows; at full height the
// three-tap filter. H.264 at the same size is scaled as a frame.
TEST(GetImage, TelevisionSizesTakeAFieldOrDeinterlace)
{
    FRAMIX_HANDLE h = FRAMIX_Open();
    auto s = load_fixture("mpeg2_576.m2v");
    ASSERT_EQ(FRAMIX_Init(h, FRAMIX_CODEC_MPEG2, 720, 576), 1);
    int got = 0;
    for (const auto& p : s.pictures)
        if (FRAMIX_Decompress(h, &got, p.data(), static_cast<int>(p.size())) > 0 && got)
            break;
    ASSERT_EQ(got, 1);
    const auto src = find_context(h)->decoder->picture();
    ASSERT_EQ(src.width, 720);
    // I420 at pitch 720: 720 * 288 luma plus two 360 * 144 chroma planes is 720 * 288 * 3 / 2.
    std::vector<uint8_t> field(720 * 288 * 3 / 2);
    ASSERT_EQ(FRAMIX_GetImage(h, field.data(), 720, FRAMIX_IMAGE_I420, 720, 288), 0);
    // Output row y must be source row 2y exactly: the top field is taken unscaled.
    for (int y = 0; y < 288; ++y)
        ASSERT_EQ(0, std::memcmp(&field[y * 720], src.planes[0].data + 2 * y * src.planes[0].pitch, 720))
            << y;
    std::vector<uint8_t> frame(720 * 576 * 3 / 2), filtered(720 * 576);
    ASSERT_EQ(FRAMIX_GetImage(h, frame.data(), 720, FRAMIX_IMAGE_I420, 720, 576), 0);
    // The library's filter over the source luma gives the rows a full-height output must hold.
    mediakit::deinterlace_plane(src.planes[0].data, src.planes[0].pitch, filtered.data(), 720, 720, 576);
    // Only the luma part of frame is compared; filtered holds luma alone.
    EXPECT_EQ(0, std::memcmp(frame.data(), filtered.data(), filtered.size()));
    FRAMIX_Close(h);

    h = FRAMIX_Open();
    auto s264 = load_fixture("h264_576.264");
    ASSERT_EQ(FRAMIX_Init(h, FRAMIX_CODEC_H264, 720, 576), 1);
    got = 0;
    for (const auto& p : s264.pictures)
        if (FRAMIX_Decompress(h, &got, p.data(), static_cast<int>(p.size())) > 0 && got)
            break;
    // The drain is needed here as well: the H.264 decoder may not hand over a picture until it is
    // flushed.
    while (!got && FRAMIX_Decompress(h, &got, nullptr, 0) == 0 && !got) {
    }
    ASSERT_EQ(got, 1);
    const auto src264 = find_context(h)->decoder->picture();
    // The same field-height request that picked rows for MPEG-2.
    ASSERT_EQ(FRAMIX_GetImage(h, field.data(), 720, FRAMIX_IMAGE_I420, 720, 288), 0);
    // Scaled, not picked: some row differs from the even row it would be as a field.
    bool differs = false;
    for (int y = 0; y < 288 && !differs; ++y)
        differs =
            std::memcmp(&field[y * 720], src264.planes[0].data + 2 * y * src264.planes[0].pitch, 720) != 0;
    EXPECT_TRUE(differs);
    FRAMIX_Close(h);
}

// Full-range motion JPEG converts to RGB as full range. Where the chroma is flat around a pixel
// (so upsampling cannot matter) the output is the BT.601 full-range formula within 3; the
// studio-range reading of the same samples is far off there.
TEST(GetImage, FullRangeMotionJpegToRgb)
{
    Decoded d("mjpeg_levels.mjpeg", FRAMIX_CODEC_MJPEG);
    const auto& src = d.source();
    ASSERT_EQ(src.range, mediakit::ColorRange::Full);
    std::vector<uint8_t> rgb(96 * 64 * 3);
    ASSERT_EQ(FRAMIX_GetImage(d.h, rgb.data(), 96 * 3, FRAMIX_IMAGE_RGB24, 96, 64), 0);
    // Chroma is indexed in chroma coordinates, at half the luma resolution each way.
    auto chroma = [&](int plane, int cx, int cy) {
        return src.planes[plane].data[cy * src.planes[plane].pitch + cx];
    };
    int compared = 0, telling = 0; // telling: the two readings differ by more than 8 there
    // The 2-pixel border keeps the 3x3 neighbourhood inside the chroma plane: cx runs 1 to 46, so
    // cx + dx stays within 0 to 47 of 48 columns.
    for (int y = 2; y < 62; ++y)
        for (int x = 2; x < 94; ++x) {
            const int cx = x / 2, cy = y / 2;
            bool flat = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    for (int p = 1; p <= 2; ++p)
                        flat &= chroma(p, cx + dx, cy + dy) == chroma(p, cx, cy);
            // Only pixels with uniform chroma around them are checked, so the converter's choice
            // of chroma upsampling cannot change the expected value.
            if (!flat)
                continue;
            const double Y = src.planes[0].data[y * src.planes[0].pitch + x];
            const double cb = chroma(1, cx, cy) - 128.0, cr = chroma(2, cx, cy) - 128.0;
            const double f[3] = {Y + 1.402 * cr, Y - 0.344136 * cb - 0.714136 * cr, Y + 1.772 * cb};
            // The studio reading expands luma from 16-235 first. With Y = 200 and neutral chroma
            // it gives 1.164 * 184, about 214, against 200 for full range: 14 apart, so that pixel
            // is telling.
            const double l = 1.164 * (Y - 16);
            const double s[3] = {l + 1.596 * cr, l - 0.813 * cr - 0.391 * cb, l + 2.018 * cb};
            bool tells = false;
            for (int c = 0; c < 3; ++c) {
                const int got = rgb[(y * 96 + x) * 3 + c];
                const double full = std::clamp(f[c], 0.0, 255.0), studio = std::clamp(s[c], 0.0, 255.0);
                // Within 3 of the full-range formula allows for rounding in the converter.
                ASSERT_LE(std::abs(got - std::lround(full)), 3) << x << "," << y << " " << c;
                tells |= std::abs(full - studio) > 8;
            }
            ++compared;
            telling += tells;
        }
    // Both counts must be large, so the pass rests on many flat pixels that actually tell the two
    // ranges apart.
    EXPECT_GT(compared, 500);
    EXPECT_GT(telling, 200);
}

} // namespace
} // namespace framix
