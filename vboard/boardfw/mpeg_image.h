// What an AT204x encoder chip accepts as its firmware ("TOKA-MPEG"): an image in the layout of
// vboard/images/firmware_image_layout.h, checked on the words in the order the chip receives
// them. Words past the image's length (the host's 32 trailing zero bytes) are not part of it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vboard::boardfw {

struct MpegImageCheck
{
    bool ok = false;
    std::string error;
};
MpegImageCheck check_mpeg_image(std::span<const uint16_t> received);

} // namespace vboard::boardfw
