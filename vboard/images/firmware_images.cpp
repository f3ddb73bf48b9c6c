/*
 * Builds the images made at build time and gives the board's checks the same helpers.
 * make_fpga_image lays out one kFpgaImages row as the 32-byte header plus a seeded payload, with
 * the length and CRC-32 written last. make_mpeg_image builds the words in the order the chip
 * receives them, checksums them, and stores each pair swapped. mpeg_received_words undoes that
 * swap, so applying it to the file returns the words that fletcher32 was computed over.
 */
#include "vboard/images/firmware_image_layout.h"

#include <algorithm>
#include <cstring>

namespace vboard::images {

namespace {

// Little-endian: the low byte goes at `at`. put32 writes its low half first. The vector must
// already be long enough, because indexing is unchecked.
void put16(std::vector<uint8_t>& out, size_t at, uint16_t v)
{
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    put16(out, at, static_cast<uint16_t>(v));
    put16(out, at + 2, static_cast<uint16_t>(v >> 16));
}

// The payloads stand in for bitstreams and chip code: bytes nobody reads, the same at every
// build, different for every image, so that a host that mixes images up is caught.
void fill_payload(uint8_t* out, size_t length, const std::string& seed_text)
{
    uint32_t x = 2166136261u; // FNV-1a of the name seeds an xorshift
    for (char c : seed_text)
        x = (x ^ static_cast<uint8_t>(c)) * 16777619u;
    for (size_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the state's top byte is kept. The same name always yields the same bytes, and
        // different names yield different streams.
        out[i] = static_cast<uint8_t>(x >> 24);
    }
}

} // namespace

uint32_t crc32(const uint8_t* data, size_t length)
{
    // Bitwise reflected CRC-32. `0u - (crc & 1)` is all ones only when the low bit is set, so the
    // polynomial is XORed in only then. With the final inversion, "123456789" gives 0xCBF43926.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

uint32_t fletcher32(const uint16_t* words, size_t count)
{
    uint32_t sum1 = 0, sum2 = 0;
    for (size_t i = 0; i < count; ++i) {
        // Reducing modulo 65535 after each addition keeps both sums below 65535, so they never
        // overflow. sum2 accumulates every running sum1, which makes the result depend on word
        // order.
        sum1 = (sum1 + words[i]) % 65535;
        sum2 = (sum2 + sum1) % 65535;
    }
    return sum2 << 16 | sum1;
}

std::vector<uint16_t> mpeg_received_words(const uint8_t* data, size_t length)
{
    std::vector<uint16_t> words;
    words.reserve(length / 2);
    // Only whole 4-byte groups are read, bytes 2–3 first. For 10 bytes, two groups give four words
    // and the last pair is dropped.
    for (size_t at = 0; at + 4 <= length; at += 4) {
        words.push_back(static_cast<uint16_t>(data[at + 2] | data[at + 3] << 8));
        words.push_back(static_cast<uint16_t>(data[at] | data[at + 1] << 8));
    }
    return words;
}

const FpgaImageKind* fpga_image_kind(const std::string& name)
{
    // Returns the address of the table row itself, so callers can compare rows by pointer.
    for (const FpgaImageKind& k : kFpgaImages)
        if (name == k.name)
            return &k;
    return nullptr;
}

std::vector<uint8_t> make_fpga_image(const FpgaImageKind& kind)
{
    std::vector<uint8_t> image(kFpgaHeaderSize + kind.payload_length, 0);
    std::memcpy(image.data(), kFpgaMagic, sizeof(kFpgaMagic));
    // At most 15 bytes are copied, so the 16-byte zeroed field always keeps a terminating NUL.
    std::memcpy(image.data() + kFpgaNameOffset, kind.name,
                std::min(std::strlen(kind.name), kFpgaNameSize - 1));
    image[kFpgaTypeOffset] = static_cast<uint8_t>(kind.type);
    image[kFpgaVersionOffset] = kind.version;
    uint8_t* payload = image.data() + kFpgaHeaderSize;
    fill_payload(payload, kind.payload_length, kind.name);
    put32(image, kFpgaLengthOffset, kind.payload_length);
    put32(image, kFpgaChecksumOffset, crc32(payload, kind.payload_length));
    return image;
}

std::vector<uint8_t> make_mpeg_image()
{
    static_assert(kMpegImageLength < kMpegMaxLength && kMpegImageLength % 4 == 0);
    // Build the words as the chip receives them, then store each pair swapped.
    std::vector<uint8_t> code(kMpegImageLength - 2 * kMpegHeaderWords);
    fill_payload(code.data(), code.size(), kMpegImageName);
    std::vector<uint16_t> received(kMpegImageLength / 2, 0);
    for (size_t i = 0; i < code.size() / 2; ++i)
        received[kMpegHeaderWords + i] = static_cast<uint16_t>(code[2 * i] | code[2 * i + 1] << 8);
    const uint32_t length = static_cast<uint32_t>(kMpegImageLength);
    // The sum is taken before the header is copied in, so it covers words 8 onward only.
    const uint32_t sum = fletcher32(received.data() + kMpegHeaderWords, received.size() - kMpegHeaderWords);
    const uint16_t header[kMpegHeaderWords] = {
        kMpegMagic[0],    kMpegMagic[1],          kMpegVersion,  kMpegHeaderWords,
        uint16_t(length), uint16_t(length >> 16), uint16_t(sum), uint16_t(sum >> 16),
    };
    std::memcpy(received.data(), header, sizeof(header));
    std::vector<uint8_t> image(kMpegImageLength);
    // received[i+1] lands at file offset 2i and received[i] at 2i+2. This is the swap that
    // mpeg_received_words reverses.
    for (size_t i = 0; i < received.size(); i += 2) {
        put16(image, 2 * i, received[i + 1]);
        put16(image, 2 * i + 2, received[i]);
    }
    return image;
}

} // namespace vboard::images
