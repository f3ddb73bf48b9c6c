// The FPGA image check: the firmware takes only its own whole, unchanged image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "vboard/boardfw/fpga_image.h"
#include "vboard/images/firmware_image_layout.h"

namespace vboard::boardfw {
namespace {

TEST(FpgaImage, TakesOnlyItsOwnWholeUnchangedImage)
{
    // Every image the build makes is taken by its own board, with its version byte.
    for (const images::FpgaImageKind& kind : images::kFpgaImages) {
        const auto check = check_fpga_image(images::make_fpga_image(kind), kind.name);
        EXPECT_TRUE(check.ok) << kind.name << ": " << check.error;
        EXPECT_EQ(check.version, kind.version) << kind.name;
    }
    const auto good = images::make_fpga_image(*images::fpga_image_kind("TOKAS3-FPGA"));
    FpgaImageCheck check;

    auto corrupt = good;
    corrupt.back() ^= 1;
    auto magic = good;
    magic[0] = 'X';
    // A payload changed together with a byte sum kept: a plain sum of the bytes would pass it.
    auto swapped = good;
    ASSERT_NE(good[40], good[41]);
    std::swap(swapped[40], swapped[41]);
    auto long_name = good;
    std::memset(&long_name[4], 'N', 16);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> image;
        const char* expected;
    };
    const Case cases[] = {
        {"another board's image", good, "TOKAS3W-FPGA"},
        {"a changed bitstream byte", corrupt, "TOKAS3-FPGA"},
        {"two bitstream bytes exchanged", swapped, "TOKAS3-FPGA"},
        {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 1), "TOKAS3-FPGA"},
        {"only part of the header", std::vector<uint8_t>(good.begin(), good.begin() + 31), "TOKAS3-FPGA"},
        {"no magic", magic, "TOKAS3-FPGA"},
        {"an unterminated name", long_name, "NNNNNNNNNNNNNNNN"},
    };
    for (const Case& c : cases) {
        check = check_fpga_image(c.image, c.expected);
        EXPECT_FALSE(check.ok) << c.what;
        EXPECT_FALSE(check.error.empty()) << c.what;
    }
    // Padding after the bitstream (a host that rounds the length up) is harmless.
    auto padded = good;
    padded.resize(good.size() + 3, 0);
    EXPECT_TRUE(check_fpga_image(padded, "TOKAS3-FPGA").ok);
}

} // namespace
} // namespace vboard::boardfw
