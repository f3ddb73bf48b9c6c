#include "vboard/boardfw/mpeg_image.h"

namespace vboard::boardfw {

namespace {
// Receive index of file word i: pairs arrive second word first.
size_t receive_index(size_t file_word)
{
    return file_word ^ 1;
}
} // namespace

uint16_t mpeg_checksum(std::span<const uint16_t> received, size_t skip)
{
    uint16_t c = 0;
    for (size_t i = 0; i < received.size(); ++i)
        c = uint16_t(((c << 1) | (c >> 15)) ^ (i == skip ? 0 : received[i]));
    return c;
}

std::vector<uint16_t> received_order(std::span<const uint8_t> file)
{
    // An odd byte count is padded to whole pairs of words with zero bytes.
    const size_t words = (file.size() + 3) / 4 * 2;
    std::vector<uint16_t> file_words(words, 0);
    for (size_t i = 0; i < file.size(); ++i)
        file_words[i / 2] |= uint16_t(file[i] << (8 * (i % 2)));
    std::vector<uint16_t> out(words);
    for (size_t i = 0; i < words; ++i)
        out[receive_index(i)] = file_words[i];
    return out;
}

MpegImageCheck check_mpeg_image(std::span<const uint16_t> received)
{
    using namespace mpeg_image;
    MpegImageCheck r;
    auto file_word = [&](size_t i) { return received[receive_index(i)]; };
    if (received.size() < header_words) {
        r.error = "shorter than its header";
        return r;
    }
    if (file_word(0) != magic0 || file_word(1) != magic1) {
        r.error = "no TOKA-MPEG magic";
        return r;
    }
    const uint32_t length = uint32_t(file_word(2)) | uint32_t(file_word(3)) << 16;
    if (length < 2 * header_words || length >= max_length) {
        r.error = "length " + std::to_string(length) + " out of range";
        return r;
    }
    // The image ends at its length, rounded up to the pair of words the host sends it in.
    const size_t words = (length + 3) / 4 * 2;
    if (received.size() < words) {
        r.error = "image cut short";
        return r;
    }
    const size_t skip = receive_index(checksum_word);
    if (mpeg_checksum(received.subspan(0, words), skip) != file_word(checksum_word)) {
        r.error = "checksum differs";
        return r;
    }
    r.ok = true;
    return r;
}

} // namespace vboard::boardfw
