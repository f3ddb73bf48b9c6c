// FRAMIX_GetImage with arbitrary arguments on a decoded picture. The destination is exactly the
// size FRAMIX.h gives for the pitch, format and output size asked for, so any write beyond that
// buffer is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/mediakit/testing/codec_streams.h"
#include "qmb/FRAMIX.h"

namespace {

struct Decoded
{
    FRAMIX_HANDLE context[2] = {};
    Decoded()
    {
        // A motion-JPEG picture (full range) and an MPEG-2 picture of a television size.
        const struct
        {
            const char* encoder;
            int codec, width, height;
        } streams[2] = {{"mjpeg", FRAMIX_CODEC_MJPEG, 48, 32}, {"mpeg2video", FRAMIX_CODEC_MPEG2, 480, 320}};
        for (int i = 0; i < 2; ++i) {
            auto s = mediakit::testing::encode_pattern(streams[i].encoder, streams[i].width,
                                                       streams[i].height, 1, 0);
            context[i] = FRAMIX_Open();
            FRAMIX_Init(context[i], streams[i].codec, streams[i].width, streams[i].height);
            int got = 0;
            FRAMIX_Decompress(context[i], &got, s.packets[0].data(), static_cast<int>(s.packets[0].size()));
            if (!got)
                FRAMIX_Decompress(context[i], &got, nullptr, 0);
        }
    }
};

int32_t read32(const uint8_t* p)
{
    return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}

size_t interface_size(int pitch, int format, int w, int h)
{
    if (pitch <= 0 || w <= 0 || h <= 0)
        return 16;
    const size_t luma = static_cast<size_t>(pitch) * h;
    switch (format) {
    case FRAMIX_IMAGE_I420:
    case FRAMIX_IMAGE_YV12:
        return luma + 2 * static_cast<size_t>(pitch / 2) * ((h + 1) / 2);
    case FRAMIX_IMAGE_NV12:
        return luma + static_cast<size_t>(pitch) * ((h + 1) / 2);
    default:
        return luma;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Decoded decoded;
    if (size < 14)
        return 0;
    FRAMIX_HANDLE h = decoded.context[data[0] & 1];
    const int format = static_cast<int8_t>(data[1]);
    // Sizes kept small enough to run fast, with room on both sides of every limit.
    const int pitch = read32(data + 2) % 4096;
    const int w = read32(data + 6) % 700;
    const int ht = read32(data + 10) % 700;
    const size_t bytes = interface_size(pitch, format, w, ht);
    if (bytes > (64u << 20))
        return 0;
    std::vector<uint8_t> buffer(bytes);
    FRAMIX_GetImage(h, buffer.data(), pitch, format, w, ht);
    return 0;
}
