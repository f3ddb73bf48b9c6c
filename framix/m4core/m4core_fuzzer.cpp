// Arbitrary bytes decoded as frames after a valid layer header. The first byte picks the layer
// (progressive, or interlaced with B pictures and the second quantisation) and low delay; the
// rest is cut into frames at VOP start codes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framix/m4core/m4core.h"

namespace {

// Headers of 176 x 144 streams made by ffmpeg's MPEG-4 encoder.
const uint8_t kProgressive[] = {0x00, 0x00, 0x01, 0xb0, 0x01, 0x00, 0x00, 0x01, 0xb5, 0x89, 0x13, 0x00, 0x00,
                                0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0xc4, 0x8d, 0x88, 0x00, 0xcd, 0x05,
                                0x84, 0x12, 0x14, 0x63, 0x00, 0x00, 0x01, 0xb3, 0x00, 0x10, 0x07};
const uint8_t kInterlaced[] = {0x00, 0x00, 0x01, 0xb0, 0xf1, 0x00, 0x00, 0x01, 0xb5, 0xa9, 0x13, 0x00, 0x00,
                               0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x08, 0xd4, 0x8d, 0x08, 0x00, 0xcd, 0x05,
                               0x84, 0x12, 0x1c, 0x46, 0x0f, 0x00, 0x00, 0x01, 0xb3, 0x00, 0x10, 0x07};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    M4coreDecoder dec;
    if (dec.init(176, 144, (mode & 2) != 0) != M4CORE_OK)
        __builtin_trap();
    std::vector<uint8_t> out(176 * 144 * 3 / 2);
    if (mode & 1)
        dec.decode(kInterlaced, sizeof(kInterlaced), out.data(), 176, true);
    else
        dec.decode(kProgressive, sizeof(kProgressive), out.data(), 176, true);
    size_t begin = 0;
    for (size_t i = 1; i + 4 <= size + 1; ++i) {
        const bool vop =
            i + 4 <= size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xb6;
        if (vop || i + 4 > size) {
            const size_t end = vop ? i : size;
            int error = 0;
            // Each frame in its own allocation, so a read past its end is caught.
            std::vector<uint8_t> frame(data + begin, data + end);
            dec.decode(frame.data(), frame.size(), out.data(), 176, (mode & 4) == 0, &error);
            begin = end;
            if (!vop)
                break;
        }
    }
    return 0;
}
