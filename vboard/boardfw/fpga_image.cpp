/*
 * Checks an FPGA image from the host against the header layout in fpga_image.h. It tests the size,
 * magic, name, bitstream length and byte sum, in that order, and stops at the first failure with
 * an error text. An image that passes yields ok and the version byte from its header.
 */
#include "vboard/boardfw/fpga_image.h"

#include <cstring>

namespace vboard::boardfw {

namespace {
// Reads four bytes as a little-endian 32-bit value; every caller points inside the 32-byte header,
// which has already been checked to be there.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
} // namespace

FpgaImageCheck check_fpga_image(std::span<const uint8_t> image, std::string_view expected_name)
{
    using namespace fpga_image;
    FpgaImageCheck r;
    if (image.size() < header_size) {
        r.error = "shorter than its header";
        return r;
    }
    const uint8_t* h = image.data();
    if (std::memcmp(h, magic, sizeof magic) != 0) {
        r.error = "no FPGA image magic";
        return r;
    }
    const char* n = reinterpret_cast<const char*>(h + name);
    const std::string_view got(n, strnlen(n, name_bytes));
    // A name that fills all 16 bytes has no zero terminator, so it is refused even when it equals
    // expected_name.
    if (got.size() == name_bytes || got != expected_name) {
        r.error =
            "image \"" + std::string(got) + "\" is not this board's \"" + std::string(expected_name) + "\"";
        return r;
    }
    const uint32_t body = le32(h + length);
    // The subtraction cannot wrap because the size is already at least header_size; bytes beyond
    // the stated length are allowed.
    if (body > image.size() - header_size) {
        r.error = "bitstream cut short";
        return r;
    }
    uint32_t sum = 0;
    // The 32-bit sum wraps modulo 2^32, the same width as the stored field.
    for (uint32_t i = 0; i < body; ++i)
        sum += image[header_size + i];
    if (sum != le32(h + checksum)) {
        r.error = "bitstream checksum differs";
        return r;
    }
    r.ok = true;
    r.version = h[version];
    return r;
}

} // namespace vboard::boardfw
