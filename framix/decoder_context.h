// The state behind one FRAMIX handle.
#pragma once

#include <cstdint>
#include <memory>

#include "framix/context_decoder.h"

namespace framix {

struct WatermarkSettings
{
    int32_t enable = 0; // a byte value
    int32_t level = 0;  // a byte value
    int32_t key[16] = {};
};

struct DecoderContext
{
    uint8_t codec = 0; // 0 = none
    int32_t width = 0;
    int32_t height = 0;
    int32_t jpegChromaClass = -1; // -1 = not yet seen
    uint8_t lowDelay = 0;
    // Pictures the decoder may still hold: compressed pictures fed that gave none, less those
    // handed out by flushes. A flush is refused while it is 0.
    int32_t pendingFrames = 0;
    WatermarkSettings watermark;

    // Null while no decoder is set up.
    std::unique_ptr<ContextDecoder> decoder;
};

} // namespace framix
