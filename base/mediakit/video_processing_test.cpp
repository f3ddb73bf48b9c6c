/*
 * Tests the conversion chain against expectations worked out apart from it. Source builds a padded
 * planar 4:2:0 input that the tests fill. bt601 gives the reference colour, and unpack reads one
 * output pixel back at 8-bit scale with a tolerance per channel. Flat-colour tests sweep kSizes
 * over every RGB and YUV output. Exact tests check the same-size copy, the three-tap filter's
 * arithmetic, and that field modes applied inside the conversion equal the field step done first.
 * The last test checks which error each kind of bad input returns.
 */
#include "base/mediakit/video_processing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace mediakit {
namespace {

// A planar 4:2:0 source in owned memory, planes with a pitch wider than the picture.
struct Source
{
    // The planes' own storage; data points into these vectors, so a copied Source would still
    // point at the original's bytes, and a Source must outlive every conversion that reads it.
    std::vector<uint8_t> y, u, v;
    VideoData data;
    Source(int w, int h, ColorRange range = ColorRange::Studio)
    {
        // Chroma sides round up: a 37x21 picture has 19x11 chroma planes.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        // Each row is 8 bytes wider than the picture, so reading with the wrong pitch shifts rows.
        // Luma starts at 0 and chroma at 128, the neutral value.
        y.assign(static_cast<size_t>(w + 8) * h, 0);
        u.assign(static_cast<size_t>(cw + 8) * ch, 128);
        v.assign(static_cast<size_t>(cw + 8) * ch, 128);
        data.format = ColorFormat::YUV420;
        data.range = range;
        data.frame_type = FrameType::I;
        data.width = w;
        data.height = h;
        data.plane_count = 3;
        data.planes[0] = {y.data(), w + 8, w, h};
        data.planes[1] = {u.data(), cw + 8, cw, ch};
        data.planes[2] = {v.data(), cw + 8, cw, ch};
    }
    // Sets every byte of each plane, padding included, giving a flat picture.
    void fill(uint8_t Y, uint8_t U, uint8_t V)
    {
        std::fill(y.begin(), y.end(), Y);
        std::fill(u.begin(), u.end(), U);
        std::fill(v.begin(), v.end(), V);
    }
};

// The BT.601 conversion, written out independently of the converter.
void bt601(int Y, int Cb, int Cr, bool full, int rgb[3])
{
    double r, g, b;
    // Full range uses the samples as they are; studio range first stretches luma from 16..235 by
    // 1.164 and uses the studio chroma factors.
    if (full) {
        r = Y + 1.402 * (Cr - 128);
        g = Y - 0.344136 * (Cb - 128) - 0.714136 * (Cr - 128);
        b = Y + 1.772 * (Cb - 128);
    } else {
        const double l = 1.164 * (Y - 16);
        r = l + 1.596 * (Cr - 128);
        g = l - 0.813 * (Cr - 128) - 0.391 * (Cb - 128);
        b = l + 2.018 * (Cb - 128);
    }
    const double c[3] = {r, g, b};
    // Results saturate to 0..255 before rounding to nearest, so colours that clip still have an
    // exact reference.
    for (int i = 0; i < 3; ++i)
        rgb[i] = static_cast<int>(std::lround(std::clamp(c[i], 0.0, 255.0)));
}

struct RgbLayout
{
    ColorFormat format;
    int bpp;
};

// Reads R, G, B back out of one output pixel, at 8-bit scale.
void unpack(ColorFormat format, const uint8_t* p, int rgb[3], int tolerance_scale[3])
{
    // Scale 1 for 8-bit channels; the 16-bit formats set their own below.
    for (int i = 0; i < 3; ++i)
        tolerance_scale[i] = 1;
    switch (format) {
    case ColorFormat::RGB24:
        rgb[0] = p[0], rgb[1] = p[1], rgb[2] = p[2];
        break;
    case ColorFormat::BGR24:
    case ColorFormat::BGRA32:
        rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
        break;
    case ColorFormat::RGB565: {
        // The 16-bit pixels are read low byte first, matching the little-endian formats the
        // converter is set to write.
        const int v = p[0] | p[1] << 8;
        // Fields are shifted up to 8-bit scale without filling the low bits: a 5-bit 31 reads back
        // as 248, which the tolerance of 3 times 8 covers against a reference of 255.
        rgb[0] = (v >> 11) << 3, rgb[1] = ((v >> 5) & 63) << 2, rgb[2] = (v & 31) << 3;
        tolerance_scale[0] = tolerance_scale[2] = 8, tolerance_scale[1] = 4;
        break;
    }
    case ColorFormat::RGB555: {
        const int v = p[0] | p[1] << 8;
        rgb[0] = ((v >> 10) & 31) << 3, rgb[1] = ((v >> 5) & 31) << 3, rgb[2] = (v & 31) << 3;
        tolerance_scale[0] = tolerance_scale[1] = tolerance_scale[2] = 8;
        break;
    }
    default:
        FAIL();
    }
}

struct Size
{
    int sw, sh, dw, dh;
};

// Same size, halving, odd-sided upscaling and a 720x576 halving. Only the first keeps the source
// size, which lets convert_picture try the direct row path; the others go through the library
// scaler.
constexpr Size kSizes[] = {{16, 16, 16, 16}, {64, 48, 32, 24}, {33, 17, 50, 31}, {720, 576, 360, 288}};
constexpr RgbLayout kRgb[] = {{ColorFormat::RGB24, 3},
                              {ColorFormat::BGR24, 3},
                              {ColorFormat::BGRA32, 4},
                              {ColorFormat::RGB565, 2},
                              {ColorFormat::RGB555, 2}};
struct Colour
{
    uint8_t y, u, v;
};
// Black and white at the studio limits, mid colours, and samples outside studio range such as
// 0,0,255 whose channels clip.
constexpr Colour kColours[] = {{16, 128, 128}, {235, 128, 128}, {81, 90, 240}, {145, 54, 34},
                               {41, 240, 110}, {0, 0, 255},     {255, 255, 0}, {128, 200, 60}};

// Flat pictures: every output pixel, whatever the scaling, must be the formula's colour within
// 3 steps of 8 bits (one step of the 5- and 6-bit channels), saturated colours included.
TEST(ConvertPicture, RgbFormatsMatchBt601ForBothRanges)
{
    // Cases that differ only in colour share one converter shape, so the scaler kept by the thread
    // is reused across them; a change of size, format or range rebuilds it.
    for (bool full : {false, true})
        for (const Size& size : kSizes)
            for (const RgbLayout& layout : kRgb)
                for (const Colour& colour : kColours) {
                    Source src(size.sw, size.sh, full ? ColorRange::Full : ColorRange::Studio);
                    src.fill(colour.y, colour.u, colour.v);
                    // Five spare bytes per row, prefilled with 0xEE, expose any write past a row's
                    // pixels.
                    const int pitch = size.dw * layout.bpp + 5;
                    std::vector<uint8_t> out(static_cast<size_t>(pitch) * size.dh, 0xEE);
                    VideoData dst;
                    dst.format = layout.format;
                    dst.width = size.dw;
                    dst.height = size.dh;
                    dst.plane_count = 1;
                    dst.planes[0] = {out.data(), pitch, size.dw * layout.bpp, size.dh};
                    ASSERT_EQ(convert_picture(src.data, dst, {}), kOk);
                    int want[3];
                    bt601(colour.y, colour.u, colour.v, full, want);
                    // Samples every third row and fifth column; a 16x16 output checks 6 rows by 4
                    // columns.
                    for (int y = 0; y < size.dh; y += 3)
                        for (int x = 0; x < size.dw; x += 5) {
                            int got[3], scale[3];
                            unpack(layout.format, out.data() + y * pitch + x * layout.bpp, got, scale);
                            for (int c = 0; c < 3; ++c) {
                                ASSERT_LE(std::abs(got[c] - want[c]), 3 * scale[c])
                                    << "format " << static_cast<int>(layout.format) << " full " << full
                                    << " colour " << int(colour.y) << "," << int(colour.u) << ","
                                    << int(colour.v) << " channel " << c << " at " << x << "," << y
                                    << " size " << size.dw << "x" << size.dh;
                            }
                            // The fourth byte of a BGRA32 pixel is alpha and must come out opaque.
                            if (layout.format == ColorFormat::BGRA32) {
                                ASSERT_EQ(out[y * pitch + x * 4 + 3], 255);
                            }
                        }
                    // Nothing is written past each row's pixels.
                    ASSERT_EQ(out[pitch - 1], 0xEE)
                        << static_cast<int>(layout.format) << " " << size.dw << " full " << full;
                }
}

// Where each YUV output format puts its samples, on flat pictures at several sizes.
TEST(ConvertPicture, YuvFormatsPlaceTheirSamples)
{
    // Distinct Y, U and V values, so a swapped or misplaced plane shows up as a wrong byte.
    const Colour c{90, 60, 200};
    for (const Size& size : kSizes) {
        Source src(size.sw, size.sh);
        src.fill(c.y, c.u, c.v);
        const int w = size.dw, h = size.dh, cw = (w + 1) / 2, ch = (h + 1) / 2;
        for (ColorFormat f : {ColorFormat::YUV420, ColorFormat::YV12, ColorFormat::NV12}) {
            // Pitch equals width here, so each plane's rows lie end to end.
            std::vector<uint8_t> yp(static_cast<size_t>(w) * h), p1(static_cast<size_t>(cw * 2) * ch),
                p2(static_cast<size_t>(cw) * ch);
            VideoData dst;
            dst.format = f;
            dst.width = w;
            dst.height = h;
            // plane_count is 3 even for NV12, which needs two; convert_picture only requires at
            // least as many planes as the format uses.
            dst.plane_count = 3;
            dst.planes[0] = {yp.data(), w, w, h};
            // NV12's second plane interleaves Cb and Cr, two bytes per chroma sample.
            const int row1 = f == ColorFormat::NV12 ? cw * 2 : cw;
            dst.planes[1] = {p1.data(), row1, row1, ch};
            dst.planes[2] = {p2.data(), cw, cw, ch};
            ASSERT_EQ(convert_picture(src.data, dst, {}), kOk);
            EXPECT_TRUE(std::all_of(yp.begin(), yp.end(), [&](uint8_t s) { return s == c.y; }));
            if (f == ColorFormat::NV12) {
                for (size_t i = 0; i < p1.size(); ++i)
                    ASSERT_EQ(p1[i], i % 2 ? c.v : c.u) << i;
            } else {
                // YV12 stores Cr in planes[1] and Cb in planes[2].
                const uint8_t first = f == ColorFormat::YUV420 ? c.u : c.v;
                const uint8_t second = f == ColorFormat::YUV420 ? c.v : c.u;
                for (int i = 0; i < cw * ch; ++i) {
                    ASSERT_EQ(p1[i], first);
                    ASSERT_EQ(p2[i], second);
                }
            }
        }
        for (ColorFormat f : {ColorFormat::YUY2, ColorFormat::UYVY}) {
            // Each pair of pixels shares one four-byte group of two luma samples, one Cb and one
            // Cr.
            const int pitch = ((w + 1) / 2) * 4;
            std::vector<uint8_t> out(static_cast<size_t>(pitch) * h);
            VideoData dst;
            dst.format = f;
            dst.width = w;
            dst.height = h;
            dst.plane_count = 1;
            dst.planes[0] = {out.data(), pitch, pitch, h};
            ASSERT_EQ(convert_picture(src.data, dst, {}), kOk);
            const uint8_t want[4] = {f == ColorFormat::YUY2 ? c.y : c.u, f == ColorFormat::YUY2 ? c.u : c.y,
                                     f == ColorFormat::YUY2 ? c.y : c.v, f == ColorFormat::YUY2 ? c.v : c.y};
            // Only whole pairs are checked; for an odd width, the last half-used group is left
            // out.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < (w / 2) * 4; ++x)
                    ASSERT_EQ(out[y * pitch + x], want[x % 4]) << x << "," << y;
        }
    }
}

// At the source's own size, a 4:2:0 output takes the direct path, which must copy every sample
// unchanged while honouring both pitches.
TEST(ConvertPicture, SameSizeI420IsAnExactCopy)
{
    Source src(37, 21);
    // Varied bytes wrapping at 8 bits, so a shifted or misaligned row fails the comparison.
    for (size_t i = 0; i < src.y.size(); ++i)
        src.y[i] = static_cast<uint8_t>(i * 131 + 7);
    for (size_t i = 0; i < src.u.size(); ++i)
        src.u[i] = static_cast<uint8_t>(i * 17), src.v[i] = static_cast<uint8_t>(i * 29 + 3);
    // The caller's pitch equals its width, while the source's pitches are 45 and 27.
    std::vector<uint8_t> y(37 * 21), u(19 * 11), v(19 * 11);
    VideoData dst;
    dst.format = ColorFormat::YUV420;
    dst.width = 37;
    dst.height = 21;
    dst.plane_count = 3;
    dst.planes[0] = {y.data(), 37, 37, 21};
    dst.planes[1] = {u.data(), 19, 19, 11};
    dst.planes[2] = {v.data(), 19, 19, 11};
    ASSERT_EQ(convert_picture(src.data, dst, {}), kOk);
    // Source rows step by the padded pitch: 37+8 for luma and 19+8 for chroma.
    for (int r = 0; r < 21; ++r)
        ASSERT_EQ(0, std::memcmp(&y[r * 37], &src.y[r * 45], 37)) << r;
    for (int r = 0; r < 11; ++r) {
        ASSERT_EQ(0, std::memcmp(&u[r * 19], &src.u[r * 27], 19)) << r;
        ASSERT_EQ(0, std::memcmp(&v[r * 19], &src.v[r * 27], 19)) << r;
    }
}

TEST(DeinterlacePlane, ThreeTapWithRepeatedEdgesAndHalfUpRounding)
{
    // One column: rows 10, 20, 31, 40. Row 0 repeats itself above, row 3 below.
    const uint8_t src[4] = {10, 20, 31, 40};
    uint8_t dst[4] = {};
    // Width 1 with pitch 1 makes each row a single byte.
    deinterlace_plane(src, 1, dst, 1, 1, 4);
    EXPECT_EQ(dst[0], (10 + 20 + 10 + 10 + 2) / 4); // 13
    EXPECT_EQ(dst[1], (10 + 40 + 31 + 2) / 4);      // 20.25 -> 20
    EXPECT_EQ(dst[2], (20 + 62 + 40 + 2) / 4);      // 30.5 -> 31
    EXPECT_EQ(dst[3], (31 + 80 + 40 + 2) / 4);      // 38.25 -> 38
    // A single row is its own neighbour on both sides, so it comes back unchanged:
    // (77+154+77+2)>>2 = 77.
    const uint8_t one[1] = {77};
    uint8_t out = 0;
    deinterlace_plane(one, 1, &out, 1, 1, 1);
    EXPECT_EQ(out, 77);
}

// Top-field rows hold A, bottom-field rows hold B: the field modes are told apart exactly.
TEST(ConvertPicture, FieldModes)
{
    // Even luma rows are 40 and odd ones 200; chroma stays 128.
    const int w = 32, h = 24;
    Source src(w, h);
    for (int y = 0; y < h; ++y)
        std::memset(&src.y[y * (w + 8)], y % 2 ? 200 : 40, w);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h), u(16 * 12), v(16 * 12);
    VideoData dst;
    dst.format = ColorFormat::YUV420;
    dst.width = w;
    dst.plane_count = 3;
    // The planes are first sized for the half-height top field; their heights are raised before
    // the full-height runs.
    dst.planes[0] = {out.data(), w, w, h / 2};
    dst.planes[1] = {u.data(), 16, 16, h / 4};
    dst.planes[2] = {v.data(), 16, 16, h / 4};

    // The top field keeps rows 0, 2, 4 and so on, all 40, at the source's width.
    dst.height = h / 2;
    ASSERT_EQ(convert_picture(src.data, dst, {FieldMode::TopFieldOnly}), kOk);
    for (int i = 0; i < w * h / 2; ++i)
        ASSERT_EQ(out[i], 40) << i;

    dst.height = h;
    dst.planes[0].height = h;
    dst.planes[1].height = dst.planes[2].height = h / 2;
    // Each row mixes with its neighbours. Row 5 (200) between two 40s gives (40+400+40+2)>>2 =
    // 120, and row 6 (40) between two 200s also gives 120.
    ASSERT_EQ(convert_picture(src.data, dst, {FieldMode::Deinterlace}), kOk);
    EXPECT_EQ(out[0], (40 + 80 + 200 + 2) >> 2);            // top row, edge repeated
    EXPECT_EQ(out[w * 5], (40 + 400 + 40 + 2) >> 2);        // odd row between top-field rows
    EXPECT_EQ(out[w * 6], (200 + 80 + 200 + 2) >> 2);       // even row
    EXPECT_EQ(out[w * (h - 1)], (40 + 400 + 200 + 2) >> 2); // bottom row, edge repeated

    // Frame mode into the same buffer overwrites the filtered values with the rows as they are.
    ASSERT_EQ(convert_picture(src.data, dst, {FieldMode::Frame}), kOk);
    EXPECT_EQ(out[0], 40);
    EXPECT_EQ(out[w], 200);
}

// The field step folded into the conversion gives what the step done first would: a deinterlaced
// frame converts like its filtered planes, a top field like its even rows, for every output
// format, at a size with odd sides and a pitch wider than the row. The caller's bytes after each
// row stay as they were.
TEST(ConvertPicture, FieldStepsInsideTheConversionMatchThemDoneFirst)
{
    // Odd sides give 23 by 15 chroma, so the rounding of chroma sizes is exercised.
    const int w = 45, h = 30, cw = 23, ch = 15;
    Source src(w, h);
    uint32_t seed = 12345;
    // A fixed linear congruential sequence, so the noise is identical on every run; the bits from
    // 16 up are kept and truncated to a byte.
    auto next = [&] { return static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16); };
    for (auto* plane : {&src.y, &src.u, &src.v})
        for (auto& b : *plane)
            b = next();
    // The filtered planes, and the even rows, as plain pictures of their own.
    Source filtered(w, h), field(w, h / 2);
    // The filtered planes keep the source's padded pitch, so the filter is the only difference
    // between the two inputs.
    deinterlace_plane(src.y.data(), w + 8, filtered.y.data(), w + 8, w, h);
    deinterlace_plane(src.u.data(), cw + 8, filtered.u.data(), cw + 8, cw, ch);
    deinterlace_plane(src.v.data(), cw + 8, filtered.v.data(), cw + 8, cw, ch);
    // The half-height field holds 15 luma rows, taken from source rows 0, 2, ..., 28.
    for (int y = 0; y < h / 2; ++y)
        std::memcpy(&field.y[y * (w + 8)], &src.y[2 * y * (w + 8)], w);
    // Its chroma has (15+1)/2 = 8 rows, from source chroma rows 0, 2, ..., 14, which matches the
    // top field's chroma rows inside the conversion.
    for (int y = 0; y < (h / 2 + 1) / 2; ++y) {
        std::memcpy(&field.u[y * (cw + 8)], &src.u[2 * y * (cw + 8)], cw);
        std::memcpy(&field.v[y * (cw + 8)], &src.v[2 * y * (cw + 8)], cw);
    }
    struct Case
    {
        ColorFormat format;
        int row_bytes; // of the first plane
    };
    // YUY2 and UYVY rows take 4 bytes per pixel pair, 92 bytes for 45 pixels; the planar and NV12
    // cases give the luma row only.
    const Case cases[] = {{ColorFormat::RGB24, 3 * w},  {ColorFormat::BGR24, 3 * w},
                          {ColorFormat::BGRA32, 4 * w}, {ColorFormat::RGB565, 2 * w},
                          {ColorFormat::RGB555, 2 * w}, {ColorFormat::YUY2, 4 * cw},
                          {ColorFormat::UYVY, 4 * cw},  {ColorFormat::YUV420, w},
                          {ColorFormat::YV12, w},       {ColorFormat::NV12, w}};
    for (const Case& c : cases)
        for (FieldMode mode : {FieldMode::Deinterlace, FieldMode::TopFieldOnly}) {
            const int out_h = mode == FieldMode::Deinterlace ? h : h / 2, out_ch = (out_h + 1) / 2;
            // Seven spare bytes after each first-plane row stay 0xEE unless something writes past
            // the row.
            const int pitch = c.row_bytes + 7;
            auto convert = [&](const VideoData& from, FieldMode m) {
                // One prefilled buffer holds the luma rows, then the chroma rows, so a stray write
                // anywhere makes the two results differ.
                std::vector<uint8_t> out(static_cast<size_t>(pitch) * (out_h + out_ch), 0xEE);
                VideoData dst;
                dst.format = c.format;
                dst.width = w;
                dst.height = out_h;
                dst.plane_count = 1;
                dst.planes[0] = {out.data(), pitch, c.row_bytes, out_h};
                uint8_t* chroma = out.data() + static_cast<size_t>(pitch) * out_h;
                if (c.format == ColorFormat::NV12) {
                    dst.plane_count = 2;
                    dst.planes[1] = {chroma, pitch, 2 * cw, out_ch};
                } else if (c.format == ColorFormat::YUV420 || c.format == ColorFormat::YV12) {
                    dst.plane_count = 3;
                    // Cb and Cr share the chroma area at half the pitch, 26 bytes, still wider
                    // than the 23-byte chroma row.
                    dst.planes[1] = {chroma, pitch / 2, cw, out_ch};
                    dst.planes[2] = {chroma + static_cast<size_t>(pitch / 2) * out_ch, pitch / 2, cw, out_ch};
                }
                EXPECT_EQ(convert_picture(from, dst, {m}), kOk);
                return out;
            };
            // Output and field have the same size, so convert_picture tries the direct row path
            // for both conversions.
            const auto fused = convert(src.data, mode);
            const auto first =
                convert((mode == FieldMode::Deinterlace ? filtered : field).data, FieldMode::Frame);
            // The whole buffers must match byte for byte, padding and chroma area included.
            ASSERT_EQ(fused, first) << static_cast<int>(c.format) << " mode " << static_cast<int>(mode);
            for (int y = 0; y < out_h; ++y)
                ASSERT_EQ(fused[static_cast<size_t>(y) * pitch + c.row_bytes], 0xEE) << y;
        }
}

// Each call changes one thing against a valid 16x16 RGB24 conversion.
TEST(ConvertPicture, RefusesWhatItCannotConvert)
{
    Source src(16, 16);
    std::vector<uint8_t> out(16 * 16 * 4);
    VideoData dst;
    dst.format = ColorFormat::RGB24;
    dst.width = 16;
    dst.height = 16;
    dst.plane_count = 1;
    dst.planes[0] = {out.data(), 48, 48, 16};
    VideoData bad = src.data;
    // A null chroma plane is caught too, since every plane the source format uses is checked.
    bad.planes[1].data = nullptr;
    EXPECT_EQ(convert_picture(bad, dst, {}), kErrNullPointer);
    bad = src.data;
    // RGB24 is an output format only and has no source pixel format.
    bad.format = ColorFormat::RGB24;
    EXPECT_EQ(convert_picture(bad, dst, {}), kErrUnsupported);
    VideoData wrong = dst;
    // YUV422 is accepted as a source but has no output entry.
    wrong.format = ColorFormat::YUV422;
    EXPECT_EQ(convert_picture(src.data, wrong, {}), kErrUnsupported);
    wrong = dst;
    // A zero width passes the format checks and is then refused as invalid parameters.
    wrong.width = 0;
    EXPECT_EQ(convert_picture(src.data, wrong, {}), kErrInvalidParams);
}

} // namespace
} // namespace mediakit
