// One context's H.264 decoder through the run-time bound libavcodec.
#pragma once

#include <memory>

#include "framix/avcodec_binding.h"
#include "framix/context_decoder.h"

namespace framix {

// The H.264 decoder opened, or null when any step fails.
std::unique_ptr<ContextDecoder> open_avcodec_decoder(const AvcodecBinding& lib);

} // namespace framix
