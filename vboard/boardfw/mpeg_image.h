// What an AT204x encoder chip accepts as its firmware ("TOKA-MPEG"). The host writes the file to
// the chip's data-in register as 16-bit words, each pair second word first, so the chip receives
// file words 1, 0, 3, 2, ... The file, as 16-bit little-endian words:
//   0, 1   magic 0x4B54 0x504D ("TKMP")
//   2, 3   length of the file in bytes (32-bit, low word first), below 300000
//   4      checksum: over every word in the order the chip receives them, the checksum word
//          itself taken as 0, c = rotl16(c, 1) ^ word from c = 0
//   5      0
//   6..    the program
// Words the chip receives past the length (the host's 32 trailing zero bytes, a padding byte) are
// not part of the image.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vboard::boardfw {

namespace mpeg_image {
inline constexpr uint16_t magic0 = 0x4B54;
inline constexpr uint16_t magic1 = 0x504D;
inline constexpr uint32_t max_length = 300000; // exclusive
inline constexpr uint32_t header_words = 6;
inline constexpr uint32_t checksum_word = 4;
} // namespace mpeg_image

// The checksum over words in receive order (the checksum word, at receive index `skip`, as 0).
uint16_t mpeg_checksum(std::span<const uint16_t> received, size_t skip);
// The order the chip receives a file's words in.
std::vector<uint16_t> received_order(std::span<const uint8_t> file);

struct MpegImageCheck
{
    bool ok = false;
    std::string error;
};
MpegImageCheck check_mpeg_image(std::span<const uint16_t> received);

} // namespace vboard::boardfw
