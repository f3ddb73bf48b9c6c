/*
 * Checks the pure PC display planning against hand-worked numbers, one test for each function
 * group: how a DirectDraw format becomes a code and depth, fit checks that cannot wrap, window
 * record addresses including YV12 chroma, snapshot conversion and its bitmap header, colour keys,
 * overlay clipping and system buffer records. Each test builds its inputs inline and compares only
 * the fields it names, with no board or DirectDraw involved.
 */
#include "sdk/display/pc_display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "qmb/QMBAPI.h"

namespace qmb::display {
namespace {

// Packs four characters with the first in the low byte, the order DirectDraw FOURCC codes use.
constexpr uint32_t fourcc(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// Only red mask 0x7C00 gives 5-5-5; 0xF800 and also the blue-first 0x001F give 5-6-5. 8-bit RGB
// keeps depth 8 with code 0, while an unknown FOURCC such as YUY2 gives 0 for both.
TEST(PcDisplay, SurfaceFormatsAreDescribedAsTheyAre)
{
    struct Case
    {
        PixelFormat format;
        uint32_t code, depth;
    } cases[] = {
        {{false, 0, 16, 0x7C00}, kRgb555, 16},      {{false, 0, 16, 0xF800}, kRgb565, 16},
        {{false, 0, 16, 0x001F}, kRgb565, 16},      {{false, 0, 24, 0xFF0000}, kRgb24, 24},
        {{false, 0, 32, 0xFF0000}, kRgb32, 32},     {{false, 0, 8, 0}, 0, 8},
        {{true, fourcc("YV12"), 12, 0}, kYv12, 12}, {{true, fourcc("UYVY"), 16, 0}, kUyvy, 16},
        {{true, fourcc("Y800"), 8, 0}, kGrey, 8},   {{true, fourcc("RAW8"), 8, 0}, kGrey, 8},
        {{true, fourcc("YUY2"), 16, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        // Both outputs start at 1, so a call that never wrote them cannot pass a code-0 or depth-0
        // case.
        uint32_t code = 1, depth = 1;
        describe_pixel_format(c.format, &code, &depth);
        EXPECT_EQ(code, c.code) << c.format.bit_count << " " << std::hex << c.format.red_mask;
        EXPECT_EQ(depth, c.depth);
    }
}

// Edges are exact: 80 + 720 = 800 and 24 + 576 = 600 fit, while 81 + 720 and 25 + 576 do not; 577
// lines is refused even on a 600-line surface.
TEST(PcDisplay, WindowFitChecksCannotWrap)
{
    SurfaceRecord s;
    s.width = 800;
    s.height = 600;
    struct Case
    {
        uint64_t left, top, width, height;
        bool fits;
    } cases[] = {
        {0, 0, 800, 576, true},
        {80, 24, 720, 576, true},
        {81, 0, 720, 100, false},
        {0, 25, 720, 576, false},
        {0, 0, 720, 577, false},
        {0, 0, 0, 10, false},
        {0xFFFFFFF0u, 0, 0x20, 10, false},
        {0, 0xFFFFFFF0u, 10, 0x20, false},
    };
    // The last two cases wrap to 0x10 in 32 bits (0xFFFFFFF0 + 0x20) and would seem to fit; in 64
    // bits they lie far past 800 and 600.
    for (const Case& c : cases)
        EXPECT_EQ(window_fits(s, c.left, c.top, c.width, c.height), c.fits) << c.left << "," << c.top;
}

TEST(PcDisplay, WindowRecordAddressesItsPixelsAndChroma)
{
    // 5-6-5 at 16 bits, so the destination is address + left x 2 + top x pitch = 0x10000000 + 16 +
    // 4800.
    SurfaceRecord rgb{0x10000000, 1600, kRgb565, 16, 800, 600};
    const WindowRecord r = window_record(rgb, 768 * 10 + 32, 100 << 16 | 200, 8, 3, 200, 100);
    EXPECT_EQ(r.words[kWordDestination], 0x10000000u + 8 * 2 + 3 * 1600);
    EXPECT_EQ(r.words[kWordChromaFirst], 0u);
    EXPECT_EQ(r.words[kWordDestinationSize], 100u << 16 | 200);
    EXPECT_EQ(r.words[kWordPitch], 1600u);
    EXPECT_EQ(r.words[kWordFormat], kRgb565);
    EXPECT_EQ(r.words[kWordSourceOffset], 768u * 10 + 32);

    // YV12, odd top: the chroma row is the one shared with the line above.
    SurfaceRecord yv12{0x20000000, 800, kYv12, 12, 800, 600};
    // YV12 luma is one byte a pixel, so the destination is 10 + 5 x 800.
    const WindowRecord y = window_record(yv12, 0, 0, 10, 5, 100, 100);
    EXPECT_EQ(y.words[kWordDestination], 0x20000000u + 10 + 5 * 800);
    // The first chroma plane follows the 600 x 800 luma plane; top 5 / 2 = 2 rows of pitch 400,
    // plus left 10 / 2 = 5.
    EXPECT_EQ(y.words[kWordChromaFirst], 0x20000000u + 600 * 800 + 2 * 400 + 5);
    // The second plane starts one quarter-size plane later, 400 x 300 = 120000 bytes.
    EXPECT_EQ(y.words[kWordChromaSecond], y.words[kWordChromaFirst] + 600 * 800 / 4);
}

TEST(PcDisplay, SnapshotConversionByFormat)
{
    // Pixel pairs of each format whose colours are known, and the blue, green, red they give.
    struct Case
    {
        uint32_t format;
        std::vector<uint8_t> pixels; // two pixels
        std::vector<uint8_t> bgr;    // of both
    } cases[] = {
        {kRgb555, {0x1F, 0x00, 0x00, 0x7C}, {0xF8, 0, 0, 0, 0, 0xF8}},
        {kRgb565, {0x1F, 0x00, 0x00, 0xF8}, {0xF8, 0, 0, 0, 0, 0xF8}},
        {kRgb565, {0xE0, 0x07, 0xFF, 0xFF}, {0, 0xFC, 0, 0xF8, 0xFC, 0xF8}},
        {kRgb24, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {kRgb32, {1, 2, 3, 99, 4, 5, 6, 99}, {1, 2, 3, 4, 5, 6}},
        {kUyvy, {128, 16, 128, 235}, {0, 0, 0, 255, 255, 255}},
        {kGrey, {10, 240}, {0, 0, 0, 255, 255, 255}},
        {kGrey, {16, 235}, {0, 0, 0, 255, 255, 255}},
    };
    // Each 5-bit field shifts up by 3 (31 gives 0xF8) and 6-bit green by 2 (63 gives 0xFC); RGB32
    // drops its fourth byte; UYVY and grey luma 16 and 235 give black and white, and 10 and 240
    // clamp to the same.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // Filled with 0xEE so any byte left unwritten shows; 2 x 1 pixels make 40 + 6 bytes.
        std::vector<uint8_t> out(capture_size(2, 1), 0xEE);
        // The pitch is the pair's own byte length, since there is one row.
        ASSERT_EQ(convert_window(c.pixels.data(), nullptr, nullptr, uint32_t(c.pixels.size()), c.format, 2, 1,
                                 out.data()),
                  0);
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 40, out.end()), c.bgr);
    }
    std::vector<uint8_t> out(capture_size(2, 1));
    const uint8_t two[4] = {};
    // Code 12 is no listed format, so there is no conversion for it.
    EXPECT_EQ(convert_window(two, nullptr, nullptr, 4, 12, 2, 1, out.data()), QMB_ERR_PIXEL_TYPE);
}

TEST(PcDisplay, SnapshotHeaderIsABitmapInfoHeaderWithUnpaddedRows)
{
    // 352 x 240: 253,480 bytes; rows 1056 bytes apart.
    EXPECT_EQ(capture_size(352, 240), 253480u);
    // 3 pixels make a 9-byte row, not a multiple of four, so any padding would change the size
    // from 40 + 18.
    const uint32_t w = 3, h = 2;
    std::vector<uint8_t> grey(w * h, 235), out(capture_size(w, h), 0xEE);
    ASSERT_EQ(convert_window(grey.data(), nullptr, nullptr, w, kGrey, w, h, out.data()), 0);
    // Reads a little-endian 32-bit field of the header.
    auto u32 = [&](size_t at) {
        return uint32_t(out[at]) | out[at + 1] << 8 | out[at + 2] << 16 | uint32_t(out[at + 3]) << 24;
    };
    EXPECT_EQ(u32(0), 40u);
    EXPECT_EQ(u32(4), w);
    // A negative height marks rows stored top down.
    EXPECT_EQ(int32_t(u32(8)), -int32_t(h));
    // One plane of 24 bits a pixel, then compression 0 and an image size of 3 x 3 x 2 = 18.
    EXPECT_EQ(out[12] | out[13] << 8, 1);
    EXPECT_EQ(out[14] | out[15] << 8, 24);
    EXPECT_EQ(u32(16), 0u);
    EXPECT_EQ(u32(20), w * 3 * h);
    EXPECT_EQ(out.size(), 40u + 18u);
    // The last byte is the last pixel's red, which is full for luma 235.
    EXPECT_EQ(out.back(), 255);
}

// Keys take the top bits of each channel: in 5-6-5, red 0x10 >> 3 = 2 at bit 11, green 0xC0 >> 2 =
// 48 at bit 5 and blue 0x80 >> 3 = 16, giving 0x1610. A red mask of 0x001F or 0xFF swaps red and
// blue, and 5-5-5 shifts green by 3.
TEST(PcDisplay, ColourKeyInThePrimarysFormat)
{
    const uint32_t k = 0x10C080; // red 0x10, green 0xC0, blue 0x80
    struct Case
    {
        PixelFormat primary;
        uint32_t key;
    } cases[] = {
        {{false, 0, 16, 0xF800}, (0x10u >> 3) << 11 | (0xC0u >> 2) << 5 | 0x80u >> 3},
        {{false, 0, 16, 0x001F}, (0x80u >> 3) << 11 | (0xC0u >> 2) << 5 | 0x10u >> 3},
        {{false, 0, 16, 0x7C00}, (0x10u >> 3) << 10 | (0xC0u >> 3) << 5 | 0x80u >> 3},
        {{false, 0, 32, 0xFF}, 0x80C010},
        {{false, 0, 24, 0xFF}, 0x80C010},
        {{false, 0, 32, 0xFF0000}, k},
    };
    for (const Case& c : cases)
        EXPECT_EQ(overlay_color_key(k, c.primary), c.key) << c.primary.bit_count << " " << c.primary.red_mask;
}

TEST(PcDisplay, OverlayPlacementIsClippedToTheScreen)
{
    OverlayRects r;
    // x = -100, w = 400 on a 400-wide overlay: source columns 100-399 at screen columns 0-299.
    ASSERT_EQ(overlay_rects(-100, 0, 400, 300, 400, 300, 800, 600, &r), 0);
    EXPECT_EQ(r.source_left, 100);
    EXPECT_EQ(r.source_right, 400);
    EXPECT_EQ(r.screen_left, 0);
    EXPECT_EQ(r.screen_right, 300);
    // Past the right and bottom edges, with a scaled overlay (200 x 150 shown at 400 x 300).
    ASSERT_EQ(overlay_rects(600, 500, 400, 300, 200, 150, 800, 600, &r), 0);
    // 600 + 400 overruns 800 by 200, half the shown width, so half of the 200 source columns stay:
    // right 100. Likewise 200 of 300 lines overrun 600, leaving 150 / 3 = 50.
    EXPECT_EQ(r.screen_right, 800);
    EXPECT_EQ(r.source_right, 100);
    EXPECT_EQ(r.screen_bottom, 600);
    EXPECT_EQ(r.source_bottom, 50);
    struct Refused
    {
        int64_t x, y;
        uint64_t w, h;
    } refused[] = {{-400, 0, 400, 300}, {800, 0, 400, 300},  {-401, 0, 400, 300},
                   {0, 0, 801, 300},    {0, -301, 400, 300}, {0, 0, 0xFFFFFFFFull + 1, 300}};
    // -400, 800, -401 and a top of -301 leave nothing on screen; a width of 801 and one of 2^32
    // are also refused.
    for (const Refused& c : refused)
        EXPECT_EQ(overlay_rects(c.x, c.y, c.w, c.h, 400, 300, 800, 600, &r), QMB_ERR_VALUE)
            << c.x << "," << c.y;
}

TEST(PcDisplay, SystemBufferRecordRefusesWhatItCannotDescribe)
{
    SurfaceRecord r;
    // Width is pitch / 2 bytes a UYVY pixel = 720, and height size / pitch = 576.
    ASSERT_EQ(system_buffer_record(0x3000000, 720 * 576 * 2, 1440, kUyvy, &r), 0);
    EXPECT_EQ(r.width, 720);
    EXPECT_EQ(r.height, 576);
    EXPECT_EQ(r.bit_depth, 16u);
    // YV12 pitch counts luma bytes, so 720 x 576 x 3 / 2 bytes still give 576 lines: the chroma
    // planes are not counted as lines.
    ASSERT_EQ(system_buffer_record(0x3000000, 720 * 576 * 3 / 2, 720, kYv12, &r), 0);
    EXPECT_EQ(r.width, 720);
    EXPECT_EQ(r.height, 576);
    // 5-5-5 is recorded at depth 15, with width 20 / 2 = 10.
    ASSERT_EQ(system_buffer_record(0x3000000, 1000, 20, kRgb555, &r), 0);
    EXPECT_EQ(r.bit_depth, 15u);
    EXPECT_EQ(r.width, 10);
    // A zero pitch and a 100-byte size below one 200-byte line are both refused, before the format
    // is looked at.
    EXPECT_EQ(system_buffer_record(0, 1000, 0, kRgb565, &r), QMB_ERR_VALUE);
    EXPECT_EQ(system_buffer_record(0, 100, 200, kRgb565, &r), QMB_ERR_VALUE);
    EXPECT_EQ(system_buffer_record(0, 1000, 20, 12, &r), QMB_ERR_PIXEL_TYPE);
    EXPECT_EQ(system_buffer_record(0, 0xFFFFFFFFu, 1, kGrey, &r), QMB_ERR_VALUE) << "height beyond 16 bits";
}

} // namespace
} // namespace qmb::display
