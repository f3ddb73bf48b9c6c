/*
 * Checks the row conversion kernels from picture_rows against each other and against
 * floating-point BT.601. Every table from runnable_row_kernels runs on random rows of many widths,
 * in both colour ranges, with and without three-row luma filtering. Its output must equal the
 * plain table's byte for byte, and guard bytes after each output row catch writes past its end. A
 * second test sweeps the colour cube through the plain rgb24 kernel and bounds the error to one
 * step. A third pins the bit layout of the 16-bit formats and BGRA's alpha byte on every table.
 */
#include "base/mediakit/picture_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace mediakit {
namespace {

// Random input for one width: a luma row with its neighbours above and below, and chroma rows of
// half the width rounded up, one sample per pixel pair, so width 5 gives three chroma samples.
struct Rows
{
    std::vector<uint8_t> y, u, v, above, below;
    Rows(int width, std::mt19937& rng)
    {
        // Each row is sized to exactly n bytes, so a kernel that reads past the row reaches
        // outside the vector, where the sanitizer build can report it.
        auto fill = [&](std::vector<uint8_t>& row, int n) {
            row.resize(static_cast<size_t>(n));
            // Each byte takes the low 8 bits of the next generator output; the generator is
            // shared, so every Rows draws fresh values.
            for (auto& b : row)
                b = static_cast<uint8_t>(rng());
        };
        fill(y, width);
        fill(above, width);
        fill(below, width);
        fill(u, (width + 1) / 2);
        fill(v, (width + 1) / 2);
        // Saturated and black corners of the colour space, where the sums clip.
        if (width > 8) {
            // Only widths above 8 get these, so every index stays inside the rows: width 9 already
            // gives five chroma samples and nine luma.
            y[0] = 255, u[0] = 255, v[0] = 255;
            y[2] = 0, u[1] = 0, v[1] = 0;
            y[4] = 255, u[2] = 0, v[2] = 255;
        }
    }
};

// Fill value of every output buffer; a byte past the row that no longer holds it was written by
// the kernel.
constexpr uint8_t kGuard = 0xA5;

// Output bytes of a row kernel, with guard bytes after them that must stay untouched.
std::vector<uint8_t> guarded(size_t bytes)
{
    // The whole buffer starts as guard bytes, row included, so the kernel must write every row
    // byte for the outputs to compare equal. A store running up to 64 bytes past the row changes a
    // checked byte.
    return std::vector<uint8_t>(bytes + 64, kGuard);
}

void expect_guard_intact(const std::vector<uint8_t>& out, size_t bytes, const std::string& what)
{
    // Only the tail from bytes onward is checked here; the row itself is compared with the plain
    // output by the caller. An ASSERT inside this helper ends only the helper, at the first bad
    // byte.
    for (size_t i = bytes; i < out.size(); ++i)
        ASSERT_EQ(out[i], kGuard) << what << ": byte " << i << " past the row's " << bytes;
}

struct PackedCase
{
    const char* name;
    // Pointer to a RowKernels member, so one loop calls the same format on the plain table and on
    // the table under test.
    ConvertRow RowKernels::*kernel;
    // For pairs the output is (width + 1) / 2 * 4 bytes: width 5 gives 3 pairs, 12 bytes.
    int bytes_per_pixel; // 0: 4:2:2 pairs
};

constexpr PackedCase kPacked[] = {
    {"rgb24", &RowKernels::rgb24, 3},   {"bgr24", &RowKernels::bgr24, 3},
    {"bgra32", &RowKernels::bgra32, 4}, {"rgb565", &RowKernels::rgb565, 2},
    {"rgb555", &RowKernels::rgb555, 2}, {"yuy2", &RowKernels::yuy2, 0},
    {"uyvy", &RowKernels::uyvy, 0},
};

// Widths around every block size and tail length of the vector kernels, and a picture's width.
std::vector<int> widths()
{
    std::vector<int> w;
    for (int i = 1; i <= 100; ++i)
        w.push_back(i);
    for (int i : {127, 128, 129, 703, 704, 719, 720, 721})
        w.push_back(i);
    return w;
}

// Every vector table gives the plain table's bytes, writes nothing past the row and reads only
// the row (the sanitizer build watches the exact-size inputs).
TEST(RowKernels, VectorTablesMatchThePlainKernelsByteForByte)
{
    // The first reported table must be the plain one, so the loop also compares the plain table
    // with itself.
    const RowKernels& plain = plain_row_kernels();
    const auto tables = runnable_row_kernels();
    ASSERT_EQ(tables.front(), &plain);
    // Fixed seed: a failure reproduces with the same data on every run.
    std::mt19937 rng(7);
    for (const RowKernels* t : tables) {
        for (int width : widths()) {
            // Rows are drawn per table and width, so each table sees different random data, always
            // compared against the plain table on that same data.
            const Rows rows(width, rng);
            for (ColorRange range : {ColorRange::Studio, ColorRange::Full}) {
                const YuvToRgb& k = yuv_to_rgb(range);
                for (const PackedCase& c : kPacked) {
                    // Width 5 gives 15 bytes for rgb24, 10 for rgb565 and 3 pairs of 4 bytes, 12,
                    // for yuy2.
                    const size_t bytes = c.bytes_per_pixel ? static_cast<size_t>(width) * c.bytes_per_pixel
                                                           : static_cast<size_t>((width + 1) / 2) * 4;
                    for (bool filtered : {false, true}) {
                        // Filtered passes the rows above and below; unfiltered passes null
                        // neighbours. Both kernel paths therefore run on the same centre row.
                        const PlaneRows luma =
                            filtered ? PlaneRows{rows.above.data(), rows.y.data(), rows.below.data()}
                                     : PlaneRows{nullptr, rows.y.data(), nullptr};
                        // Fresh guarded buffers for each case, so no output from a previous case
                        // can be mistaken for this one's.
                        auto want = guarded(bytes), got = guarded(bytes);
                        (plain.*c.kernel)(luma, rows.u.data(), rows.v.data(), want.data(), width, k);
                        (t->*c.kernel)(luma, rows.u.data(), rows.v.data(), got.data(), width, k);
                        const std::string what = std::string(t->name) + " " + c.name + " width " +
                                                 std::to_string(width) + (filtered ? " filtered" : "");
                        // Compares the row and the guard tail together; the next check names the
                        // first overwritten tail byte.
                        ASSERT_EQ(want, got) << what;
                        expect_guard_intact(got, bytes, what);
                    }
                }
            }
            // Deinterlace takes all three luma rows and writes one byte per pixel.
            auto want = guarded(static_cast<size_t>(width)), got = guarded(static_cast<size_t>(width));
            plain.deinterlace(rows.above.data(), rows.y.data(), rows.below.data(), want.data(), width);
            t->deinterlace(rows.above.data(), rows.y.data(), rows.below.data(), got.data(), width);
            ASSERT_EQ(want, got) << t->name << " deinterlace width " << width;
            expect_guard_intact(got, static_cast<size_t>(width), "deinterlace");

            // nv12 works on pixel pairs: width 5 gives 3 pairs, 6 interleaved Cb/Cr bytes.
            const int pairs = (width + 1) / 2;
            auto want_nv = guarded(2 * static_cast<size_t>(pairs)),
                 got_nv = guarded(2 * static_cast<size_t>(pairs));
            // Chroma rows stand in for each other's neighbours: the kernel reads pairs bytes of each.
            for (bool filtered : {false, true}) {
                // Unfiltered passes null neighbours, as for luma; the filtered rows are all pairs
                // bytes long.
                const PlaneRows u = filtered ? PlaneRows{rows.v.data(), rows.u.data(), rows.v.data()}
                                             : PlaneRows{nullptr, rows.u.data(), nullptr};
                const PlaneRows v = filtered ? PlaneRows{rows.u.data(), rows.v.data(), rows.u.data()}
                                             : PlaneRows{nullptr, rows.v.data(), nullptr};
                // Both filter passes share these buffers, so they are refilled with the guard
                // value before each one.
                std::fill(want_nv.begin(), want_nv.end(), kGuard);
                std::fill(got_nv.begin(), got_nv.end(), kGuard);
                plain.nv12(u, v, want_nv.data(), pairs);
                t->nv12(u, v, got_nv.data(), pairs);
                ASSERT_EQ(want_nv, got_nv)
                    << t->name << " nv12 pairs " << pairs << (filtered ? " filtered" : "");
                expect_guard_intact(got_nv, 2 * static_cast<size_t>(pairs), "nv12");
            }
        }
    }
}

// The fixed-point arithmetic against BT.601 in floating point over the whole colour cube (every
// luma value, chroma in steps of 3): within one step of 8 bits everywhere, clipping included.
TEST(RowKernels, FixedPointFollowsBt601InBothRanges)
{
    for (ColorRange range : {ColorRange::Studio, ColorRange::Full}) {
        const bool full = range == ColorRange::Full;
        const YuvToRgb& k = yuv_to_rgb(range);
        int worst = 0;
        // u and v hold 128 samples, one per pixel pair of the 256-pixel row; out holds 3 bytes per
        // pixel.
        std::vector<uint8_t> y(256), u(128), v(128), out(256 * 3);
        for (int i = 0; i < 256; ++i)
            y[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        // Steps of 3 give 0, 3, ... 255, 86 values each, 7396 chroma pairs per range.
        for (int cb = 0; cb < 256; cb += 3)
            for (int cr = 0; cr < 256; cr += 3) {
                std::fill(u.begin(), u.end(), static_cast<uint8_t>(cb));
                std::fill(v.begin(), v.end(), static_cast<uint8_t>(cr));
                plain_row_kernels().rgb24({nullptr, y.data(), nullptr}, u.data(), v.data(), out.data(), 256,
                                          k);
                for (int l = 0; l < 256; ++l) {
                    // Studio luma is stretched from 16..235: Y 16 gives 0, and Y 235 gives 1.164 *
                    // 219 = 254.9.
                    const double luma = full ? l : 1.164 * (l - 16);
                    const double b = cb - 128.0, r = cr - 128.0;
                    // Red, green, blue, in the byte order of an rgb24 pixel.
                    const double want[3] = {luma + (full ? 1.402 : 1.596) * r,
                                            luma - (full ? 0.344136 : 0.391) * b -
                                                (full ? 0.714136 : 0.813) * r,
                                            luma + (full ? 1.772 : 2.018) * b};
                    for (int c = 0; c < 3; ++c) {
                        // The reference is clipped before rounding, so clipping is checked too.
                        // Full range Y 255 with Cr 255 gives red 255 + 1.402 * 127 = 433, clipped
                        // to 255.
                        const long expected = std::lround(std::clamp(want[c], 0.0, 255.0));
                        // worst is the largest absolute difference over every sample of this
                        // range, so one step of error anywhere passes and two fail.
                        worst = std::max(worst, static_cast<int>(std::abs(
                                                    out[static_cast<size_t>(l) * 3 + c] - expected)));
                    }
                }
            }
        EXPECT_LE(worst, 1) << (full ? "full" : "studio");
    }
}

// Where the 16-bit formats put each channel, and the alpha byte of BGRA.
TEST(RowKernels, BitPlacementOfThePackedRgbFormats)
{
    // Full-range grey 255 and a pure colour: Y 76, Cb 85, Cr 255 is red 254 or 255, green 0, blue 0.
    const uint8_t y[2] = {255, 76}, u[1] = {128}, v[1] = {128}, ur[1] = {85}, vr[1] = {255};
    const YuvToRgb& k = yuv_to_rgb(ColorRange::Full);
    for (const RowKernels* t : runnable_row_kernels()) {
        uint8_t out[8] = {};
        // One pixel of 2 bytes, read little-endian. White sets every bit: 0xFFFF for 565, and
        // 0x7FFF for 555, whose top bit stays clear.
        t->rgb565({nullptr, y, nullptr}, u, v, out, 1, k);
        EXPECT_EQ(out[0] | out[1] << 8, 0xFFFF) << t->name;
        t->rgb555({nullptr, y, nullptr}, u, v, out, 1, k);
        EXPECT_EQ(out[0] | out[1] << 8, 0x7FFF) << t->name;
        t->rgb565({nullptr, y + 1, nullptr}, ur, vr, out, 1, k);
        // Red alone fills the top five bits: 0xF800 for 565, 0x7C00 for 555. Red 254 still gives
        // 31 in five bits, since 254 >> 3 is 31.
        EXPECT_EQ(out[0] | out[1] << 8, 0xF800) << t->name;
        t->rgb555({nullptr, y + 1, nullptr}, ur, vr, out, 1, k);
        EXPECT_EQ(out[0] | out[1] << 8, 0x7C00) << t->name;
        // BGRA bytes are blue, green, red, alpha. Red may round to 254, and alpha is always 255.
        t->bgra32({nullptr, y + 1, nullptr}, ur, vr, out, 1, k);
        EXPECT_GE(out[2], 254) << t->name;
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], 0);
        EXPECT_EQ(out[3], 255);
    }
}

} // namespace
} // namespace mediakit
