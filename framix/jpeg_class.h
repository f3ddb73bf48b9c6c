// Chroma sampling class of a motion-JPEG frame, read from its first baseline frame header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace framix {

// 0: one component, or three all 1x1; 1: luma 2x1; 2: luma 1x2; 3: luma 2x2 (others 1x1 each);
// 4: anything else, no baseline frame header, or a header cut off by the end of the data.
// Reads nothing at or beyond data + length.
int jpeg_chroma_class(const uint8_t* data, size_t length);

} // namespace framix
