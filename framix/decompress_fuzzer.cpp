// Arbitrary bytes through FRAMIX_Decompress on every codec, then the flush and a picture fetch.
// Input: byte 0 picks the codec (and low delay), then packets of a 16-bit little-endian length
// and that many bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qmb/FRAMIX.h"

namespace {

constexpr int kCodecs[] = {FRAMIX_CODEC_MJPEG, FRAMIX_CODEC_MPEG2, FRAMIX_CODEC_MPEG2_ALT,
                           FRAMIX_CODEC_H263,  FRAMIX_CODEC_MPEG4, FRAMIX_CODEC_H264};

void fetch(FRAMIX_HANDLE h, int got)
{
    if (!got)
        return;
    // A small output keeps each run fast; the picture's own size is still converted from.
    std::vector<uint8_t> rgb(32 * 24 * 3);
    FRAMIX_GetImage(h, rgb.data(), 32 * 3, FRAMIX_IMAGE_RGB24, 32, 24);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    FRAMIX_HANDLE h = FRAMIX_Open();
    FRAMIX_LowDelay(h, data[0] >> 7);
    if (!FRAMIX_Init(h, kCodecs[(data[0] & 0x7F) % 6], 352, 288)) {
        FRAMIX_Close(h);
        return 0;
    }
    size_t at = 1;
    int packets = 0;
    while (at + 2 <= size && packets++ < 64) {
        size_t n = data[at] | static_cast<size_t>(data[at + 1]) << 8;
        at += 2;
        if (n > size - at)
            n = size - at;
        // A copy of exactly n bytes, so a read past the packet is caught.
        std::vector<uint8_t> packet(data + at, data + at + n);
        int got = 0;
        FRAMIX_Decompress(h, &got, n ? packet.data() : nullptr, static_cast<int>(n));
        fetch(h, got);
        at += n;
    }
    for (int i = 0; i < 16; ++i) {
        int got = 0;
        const int r = FRAMIX_Decompress(h, &got, nullptr, 0);
        fetch(h, got);
        if (r < 0 || !got)
            break;
    }
    FRAMIX_Close(h);
    return 0;
}
