// What the board's FPGA configuration logic accepts. The image the host places in EncDMA starts
// with a 32-byte header, little-endian:
//   0   magic "TKFP"
//   4   image name, 16 bytes, zero-padded ("TOKA-FPGA", "TOKAS3-FPGA", "TOKAS3W-FPGA", "TOKAS9-FPGA")
//   20  type code of the board the image was made for (16-bit)
//   22  version byte (what FPGA register 0 reads once configured)
//   23  0
//   24  length of the bitstream that follows the header
//   28  32-bit sum of the bitstream's bytes
// The board takes an image only when it is the one made for it (its name; the type code is not
// compared, as two board types share TOKAS3-FPGA), whole and unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vboard::boardfw {

namespace fpga_image {
inline constexpr uint32_t header_size = 32;
inline constexpr char magic[4] = {'T', 'K', 'F', 'P'};
inline constexpr uint32_t name = 4;
inline constexpr uint32_t name_bytes = 16;
inline constexpr uint32_t type_code = 20;
inline constexpr uint32_t version = 22;
inline constexpr uint32_t length = 24;
inline constexpr uint32_t checksum = 28;
// Far above any bitstream of the board's FPGA; a longer image is refused before it is read.
inline constexpr uint32_t max_size = 0x200000;
} // namespace fpga_image

struct FpgaImageCheck
{
    bool ok = false;
    uint8_t version = 0;
    std::string error;
};

FpgaImageCheck check_fpga_image(std::span<const uint8_t> image, std::string_view expected_name);

} // namespace vboard::boardfw
