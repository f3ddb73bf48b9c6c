// The live decoder contexts of the process: a handle is used only while FRAMIX_Open's object
// behind it lives, so a stale or foreign handle gets an error instead of a wild access.
#pragma once

#include "framix/decoder_context.h"

namespace framix {

DecoderContext* register_context(std::unique_ptr<DecoderContext> context);
// The live context behind handle, or null.
DecoderContext* find_context(const void* handle);
// Removes and answers the context (null when handle is not live).
std::unique_ptr<DecoderContext> unregister_context(const void* handle);

} // namespace framix
