#include "framix/jpeg_class.h"

#include <gtest/gtest.h>

#include <vector>

namespace framix {
namespace {

// SOI, an APP0-like segment to skip, then a baseline frame header with the given components.
std::vector<uint8_t> jpeg_with(std::vector<uint8_t> sampling, uint8_t marker = 0xC0)
{
    const size_t n = sampling.size();
    const size_t len = 8 + 3 * n;
    std::vector<uint8_t> j;
    // Room for all first: GCC 12 takes the inserts into the 8-byte start for writes past its end
    // (-Warray-bounds) in optimised builds.
    j.reserve(20 + 3 * n);
    j = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0xAA, 0xBB};
    j.insert(j.end(), {0xFF, marker, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len), 8, 0, 64, 0,
                       96, static_cast<uint8_t>(n)});
    for (size_t i = 0; i < n; ++i)
        j.insert(j.end(), {static_cast<uint8_t>(i + 1), sampling[i], 0});
    j.insert(j.end(), {0xFF, 0xD9});
    return j;
}

TEST(JpegChromaClass, ClassesOfTheFrameHeader)
{
    const struct
    {
        std::vector<uint8_t> sampling;
        int cls;
    } cases[] = {
        {{0x11}, 0},
        {{0x11, 0x11, 0x11}, 0},
        {{0x21, 0x11, 0x11}, 1},
        {{0x12, 0x11, 0x11}, 2},
        {{0x22, 0x11, 0x11}, 3},
        {{0x41, 0x11, 0x11}, 4},
        {{0x22, 0x21, 0x11}, 4},
        {{0x22}, 4},
        {{0x11, 0x11}, 4},
        {{0x22, 0x11, 0x11, 0x11}, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jpeg_chroma_class(jpeg_with(c.sampling).data(), jpeg_with(c.sampling).size()), c.cls)
            << int(c.sampling[0]) << " components " << c.sampling.size();
}

TEST(JpegChromaClass, NoBaselineHeaderOrBrokenScanIsClassFour)
{
    auto progressive = jpeg_with({0x22, 0x11, 0x11}, 0xC2);
    EXPECT_EQ(jpeg_chroma_class(progressive.data(), progressive.size()), 4);
    auto no_marker = jpeg_with({0x22, 0x11, 0x11});
    no_marker[2] = 0x00; // the first segment position does not hold 0xFF
    EXPECT_EQ(jpeg_chroma_class(no_marker.data(), no_marker.size()), 4);
}

// Every cut of a valid frame is read within its length (the sanitizer build checks the reads):
// a cut before the sampling bytes gives class 4, a cut after them the full answer.
TEST(JpegChromaClass, TruncatedFramesAreReadWithinTheirLength)
{
    const auto full = jpeg_with({0x21, 0x11, 0x11});
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        std::vector<uint8_t> part(full.begin(), full.begin() + cut);
        const int cls = jpeg_chroma_class(part.data(), part.size());
        // Bytes 8..15 are the frame header's first 8 bytes; sampling of component 3 sits at 8+11+6.
        EXPECT_EQ(cls, cut > 8 + 11 + 6 ? 1 : 4) << cut;
    }
    // A segment length running past the end stops the scan.
    std::vector<uint8_t> runaway = {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 0x00};
    EXPECT_EQ(jpeg_chroma_class(runaway.data(), runaway.size()), 4);
}

} // namespace
} // namespace framix
