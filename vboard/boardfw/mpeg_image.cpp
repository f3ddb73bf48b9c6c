#include "vboard/boardfw/mpeg_image.h"

#include "vboard/images/firmware_image_layout.h"

namespace vboard::boardfw {

MpegImageCheck check_mpeg_image(std::span<const uint16_t> received)
{
    namespace img = vboard::images;
    MpegImageCheck r;
    if (received.size() < size_t(img::kMpegHeaderWords)) {
        r.error = "shorter than its header";
        return r;
    }
    if (received[0] != img::kMpegMagic[0] || received[1] != img::kMpegMagic[1]) {
        r.error = "no TOKA-MPEG magic";
        return r;
    }
    if (received[3] != img::kMpegHeaderWords) {
        r.error = "header of " + std::to_string(received[3]) + " words";
        return r;
    }
    const uint32_t length = uint32_t(received[4]) | uint32_t(received[5]) << 16;
    if (length < 2 * img::kMpegHeaderWords || length >= img::kMpegMaxLength || length % 4 != 0) {
        r.error = "length " + std::to_string(length) + " out of range";
        return r;
    }
    const size_t words = length / 2;
    if (received.size() < words) {
        r.error = "image cut short";
        return r;
    }
    const uint32_t sum = uint32_t(received[6]) | uint32_t(received[7]) << 16;
    if (img::fletcher32(received.data() + img::kMpegHeaderWords, words - img::kMpegHeaderWords) != sum) {
        r.error = "checksum differs";
        return r;
    }
    r.ok = true;
    return r;
}

} // namespace vboard::boardfw
