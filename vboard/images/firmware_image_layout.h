// The stand-in firmware images the board is loaded with, besides the DSP executable: the FPGA
// bitstreams and the encoder chips' firmware. The host only carries and loads them; their
// contents are the board's business, so this layout is the board's own, for the images made at
// build time and for the board's check of what the host loaded.
//
// FPGA bitstream ("TOKA-FPGA", "TOKAS3-FPGA", "TOKAS3W-FPGA", "TOKAS9-FPGA"): the host puts the
// whole file into the encode data buffer with its length in a shared word, and the DSP configures
// the FPGA from it. A 32-byte header, little-endian, then the payload:
//
//   offset  size  field
//        0     4  magic "TKFP"
//        4    16  image name, NUL-padded
//       20     1  type code (FpgaImageType)
//       21     1  version: what FPGA register 0 reads once this image is configured
//       22     2  zero
//       24     4  payload length in bytes
//       28     4  CRC-32 (IEEE 802.3, as zlib's crc32) of the payload
//
// Encoder chip firmware ("TOKA-MPEG"): the host writes the file to the chip's data-in register as
// 16-bit words, each pair second word first (the chip's local-bus order), so the file holds the
// pairs swapped. In the order the chip receives them the first eight words are a header:
//
//   word  field
//      0  0x4D50 ("MP")
//      1  0x4547 ("EG")
//      2  firmware version
//      3  header words (8)
//    4-5  image length in bytes, low word first: below 300000 and a multiple of 4 (whole pairs)
//    6-7  Fletcher-32 of words 8 on in the order the chip receives them, low word first; it
//         depends on the order, so a host that sends the pairs unswapped fails the check
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vboard::images {

inline constexpr char kFpgaMagic[4] = {'T', 'K', 'F', 'P'};
inline constexpr size_t kFpgaHeaderSize = 32;
inline constexpr size_t kFpgaNameSize = 16;
inline constexpr size_t kFpgaNameOffset = 4;
inline constexpr size_t kFpgaTypeOffset = 20;
inline constexpr size_t kFpgaVersionOffset = 21;
inline constexpr size_t kFpgaLengthOffset = 24;
inline constexpr size_t kFpgaChecksumOffset = 28;

enum class FpgaImageType : uint8_t
{
    kToka = 1,    // boards of type low byte 0
    kTokaS3 = 2,  // low byte 1 below board revision 3, and low byte 3
    kTokaS3W = 3, // low byte 1 from board revision 3
    kTokaS9 = 4,  // low byte 2
};

struct FpgaImageKind
{
    const char* name;
    FpgaImageType type;
    uint8_t version;
    uint32_t payload_length;
};

// One row an image.
inline constexpr FpgaImageKind kFpgaImages[] = {
    {"TOKA-FPGA", FpgaImageType::kToka, 0x14, 96 * 1024},
    {"TOKAS3-FPGA", FpgaImageType::kTokaS3, 0x23, 112 * 1024},
    {"TOKAS3W-FPGA", FpgaImageType::kTokaS3W, 0x31, 112 * 1024},
    {"TOKAS9-FPGA", FpgaImageType::kTokaS9, 0x42, 128 * 1024},
};

inline constexpr const char* kMpegImageName = "TOKA-MPEG";
inline constexpr uint16_t kMpegMagic[2] = {0x4D50, 0x4547};
inline constexpr int kMpegHeaderWords = 8;
inline constexpr uint16_t kMpegVersion = 0x0103;
inline constexpr size_t kMpegMaxLength = 300000; // the host refuses more
inline constexpr size_t kMpegImageLength = 64 * 1024;

// The image of a row of kFpgaImages, and the encoder chip firmware.
std::vector<uint8_t> make_fpga_image(const FpgaImageKind& kind);
std::vector<uint8_t> make_mpeg_image();

// The row of an image name; nullptr for a name that is no FPGA image.
const FpgaImageKind* fpga_image_kind(const std::string& name);

uint32_t crc32(const uint8_t* data, size_t length);

// The words in the order the chip receives them: each pair of the file's 16-bit little-endian
// words second first. A trailing odd word or byte is not sent.
std::vector<uint16_t> mpeg_received_words(const uint8_t* data, size_t length);

uint32_t fletcher32(const uint16_t* words, size_t count);

} // namespace vboard::images
