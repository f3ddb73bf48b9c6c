// Arbitrary bytes decoded by m4core as QCIF frames with watermark verification on, the
// library's verifier behind the instance. The first byte sets early report (bit 0) and the level
// (the rest, up to 127: beyond the count tables); the remaining bytes are cut into frames at VOP
// start codes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framix/m4core/m4core.h"
#include "framix/watermark/watermark_verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    framix::watermark::WatermarkVerifier verifier;
    M4coreDecoder dec;
    if (dec.init(176, 144, true) != M4CORE_OK)
        __builtin_trap();
    M4coreWatermarkSetup setup{};
    setup.enable = 1 | ((mode & 1) << 1);
    setup.level = mode >> 1;
    for (int i = 0; i < 16; ++i)
        setup.key[i] = 0x51 * (i + 1);
    setup.verifier = &verifier;
    if (dec.setup_watermark(setup) != M4CORE_OK)
        __builtin_trap();
    std::vector<uint8_t> out(176 * 144 * 3 / 2);
    size_t begin = 0;
    for (size_t i = 1; i <= size; ++i) {
        const bool vop =
            i + 4 <= size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xb6;
        if (!vop && i < size)
            continue;
        // Each frame in its own allocation, so a read past its end is caught.
        std::vector<uint8_t> frame(data + begin, data + i);
        dec.decode(frame.data(), frame.size(), out.data(), 176, true);
        int32_t frameWord = 0, positionWord = 0;
        const int status = verifier.status(&frameWord, &positionWord);
        if (status != M4CORE_WATERMARK_OK && status != M4CORE_WATERMARK_MISMATCH)
            __builtin_trap();
        begin = i;
    }
    return 0;
}
