#include "vboard/boardfw/fpga_image.h"

#include <cstring>

#include "vboard/images/firmware_image_layout.h"

namespace vboard::boardfw {

namespace {
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
} // namespace

FpgaImageCheck check_fpga_image(std::span<const uint8_t> image, std::string_view expected_name)
{
    namespace img = vboard::images;
    FpgaImageCheck r;
    if (image.size() < img::kFpgaHeaderSize) {
        r.error = "shorter than its header";
        return r;
    }
    const uint8_t* h = image.data();
    if (std::memcmp(h, img::kFpgaMagic, sizeof img::kFpgaMagic) != 0) {
        r.error = "no FPGA image magic";
        return r;
    }
    const char* n = reinterpret_cast<const char*>(h + img::kFpgaNameOffset);
    const std::string_view got(n, strnlen(n, img::kFpgaNameSize));
    if (got.size() == img::kFpgaNameSize || got != expected_name) {
        r.error =
            "image \"" + std::string(got) + "\" is not this board's \"" + std::string(expected_name) + "\"";
        return r;
    }
    const uint32_t body = le32(h + img::kFpgaLengthOffset);
    if (body > image.size() - img::kFpgaHeaderSize) {
        r.error = "bitstream cut short";
        return r;
    }
    if (img::crc32(h + img::kFpgaHeaderSize, body) != le32(h + img::kFpgaChecksumOffset)) {
        r.error = "bitstream checksum differs";
        return r;
    }
    r.ok = true;
    r.version = h[img::kFpgaVersionOffset];
    return r;
}

} // namespace vboard::boardfw
