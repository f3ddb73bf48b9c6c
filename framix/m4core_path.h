// The watermark-verifying MPEG-4 path of a decoder context, over the library's own decoder.
#pragma once

#include <cstdint>
#include <memory>

#include "framix/context_decoder.h"

namespace framix {

struct WatermarkSettings;

// Whether this build carries the verifying decoder.
bool m4core_path_available();

// A set-up instance with a watermark verifier of its own, or null when the size is refused or
// set-up fails.
std::unique_ptr<ContextDecoder> open_m4core_decoder(int width, int height, bool low_delay,
                                                    const WatermarkSettings& watermark);

} // namespace framix
