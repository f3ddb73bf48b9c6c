// The kit's decoders (motion JPEG, MPEG-1/2, H.263, MPEG-4 part 2, H.264) behind a context.
#pragma once

#include <cstdint>
#include <memory>

#include "framix/context_decoder.h"

namespace framix {

// The kit decoder for a codec code (0x80..0x85), set up for the picture size and picture order;
// null when the code has no kit decoder or its set-up fails.
std::unique_ptr<ContextDecoder> open_kit_decoder(uint8_t codec, int width, int height, bool low_delay);

} // namespace framix
