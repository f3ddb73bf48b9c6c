// What the board's FPGA configuration logic accepts: an image in the layout of
// vboard/images/firmware_image_layout.h, the one the build's images are made in. The board takes
// an image only when it is the one made for it (its name; the type code is not compared, as two
// board types share TOKAS3-FPGA), whole and unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vboard::boardfw {

// Far above any bitstream of the board's FPGA; a longer image is refused before it is read.
inline constexpr uint32_t fpga_image_max_size = 0x200000;

struct FpgaImageCheck
{
    bool ok = false;
    uint8_t version = 0;
    std::string error;
};

FpgaImageCheck check_fpga_image(std::span<const uint8_t> image, std::string_view expected_name);

} // namespace vboard::boardfw
