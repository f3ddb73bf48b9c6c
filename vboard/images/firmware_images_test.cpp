#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "vboard/images/firmware_image_layout.h"

namespace vboard::images {
namespace {

std::vector<uint8_t> read_built(const std::string& name)
{
    std::ifstream in(std::string(QMB_FIRMWARE_DIR) + "/" + name + ".bin", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The four bitstreams the build made: the header names the image, its type and the version that
// FPGA register 0 will read; the length and the CRC (zlib's as the oracle) cover the payload.
TEST(FirmwareImages, FpgaImagesCarryTheirHeader)
{
    std::set<uint8_t> versions;
    std::set<uint32_t> checksums;
    for (const FpgaImageKind& kind : kFpgaImages) {
        const std::vector<uint8_t> image = read_built(kind.name);
        ASSERT_EQ(image.size(), kFpgaHeaderSize + kind.payload_length) << kind.name;
        EXPECT_EQ(image, make_fpga_image(kind)) << kind.name << ": the build's file is the maker's image";
        EXPECT_EQ(std::memcmp(image.data(), kFpgaMagic, 4), 0) << kind.name;
        EXPECT_STREQ(reinterpret_cast<const char*>(&image[kFpgaNameOffset]), kind.name);
        EXPECT_EQ(image[kFpgaTypeOffset], uint8_t(kind.type)) << kind.name;
        EXPECT_EQ(image[kFpgaVersionOffset], kind.version) << kind.name;
        EXPECT_EQ(le32(image, kFpgaLengthOffset), kind.payload_length) << kind.name;
        const uint8_t* payload = image.data() + kFpgaHeaderSize;
        EXPECT_EQ(le32(image, kFpgaChecksumOffset), uint32_t(::crc32(0, payload, uInt(kind.payload_length))))
            << kind.name;
        versions.insert(kind.version);
        checksums.insert(le32(image, kFpgaChecksumOffset));
        EXPECT_EQ(fpga_image_kind(kind.name), &kind);
    }
    EXPECT_EQ(versions.size(), std::size(kFpgaImages));
    EXPECT_EQ(checksums.size(), std::size(kFpgaImages)) << "every image differs";
    EXPECT_EQ(fpga_image_kind("TOKA-MPEG"), nullptr);
}

// The firmware as the chip receives it over the local bus (each pair second word first): the
// magic words lead, the length is the file's and below the host's limit of 300000 bytes, and
// the checksum holds only in that order.
TEST(FirmwareImages, MpegImageReadsRightOnlyInTheChipsOrder)
{
    const std::vector<uint8_t> image = read_built(kMpegImageName);
    EXPECT_EQ(image, make_mpeg_image());
    ASSERT_LT(image.size(), kMpegMaxLength);
    ASSERT_EQ(image.size() % 4, 0u);
    const std::vector<uint16_t> words = mpeg_received_words(image.data(), image.size());
    ASSERT_EQ(words.size(), image.size() / 2);
    EXPECT_EQ(words[0], kMpegMagic[0]);
    EXPECT_EQ(words[1], kMpegMagic[1]);
    EXPECT_EQ(words[2], kMpegVersion);
    EXPECT_EQ(words[3], kMpegHeaderWords);
    EXPECT_EQ(uint32_t(words[4] | words[5] << 16), image.size());
    const uint32_t stored = uint32_t(words[6] | words[7] << 16);
    EXPECT_EQ(fletcher32(words.data() + kMpegHeaderWords, words.size() - kMpegHeaderWords), stored);

    // Sent in the file's own order the words make no image.
    std::vector<uint16_t> file_order(image.size() / 2);
    std::memcpy(file_order.data(), image.data(), image.size());
    EXPECT_NE(file_order[0], kMpegMagic[0]);
    EXPECT_NE(fletcher32(file_order.data() + kMpegHeaderWords, file_order.size() - kMpegHeaderWords), stored);
}

// The checksums against values published for them: CRC-32 of "123456789" and Fletcher-32 of
// 8-bit text taken as little-endian 16-bit words.
TEST(FirmwareImages, ChecksumsGiveTheirKnownValues)
{
    EXPECT_EQ(crc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
    const uint16_t abcdef[] = {0x6261, 0x6463, 0x6665};
    EXPECT_EQ(fletcher32(abcdef, 3), 0x56502D2Au);
    const uint16_t abcdefgh[] = {0x6261, 0x6463, 0x6665, 0x6867};
    EXPECT_EQ(fletcher32(abcdefgh, 4), 0xEBE19591u);
    const uint8_t pairs[] = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0};
    EXPECT_EQ(mpeg_received_words(pairs, sizeof(pairs)), (std::vector<uint16_t>{2, 1, 4, 3}));
}

} // namespace
} // namespace vboard::images
