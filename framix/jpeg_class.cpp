/*
 * Finds the first baseline frame header, marker 0xC0, by walking a JPEG's marker segments, then
 * sorts its components' sampling factors into classes 0 to 4 with class_of; every read is bounded
 * by length.
 */
#include "framix/jpeg_class.h"

namespace framix {
namespace {

// Each sampling byte holds the horizontal factor in its high nibble and the vertical in its low:
// 0x21 followed by two 0x11 is 2 across, 1 down, class 1.
int class_of(int components, const uint8_t* sampling)
{
    auto h = [&](int i) { return sampling[i] >> 4; };
    auto v = [&](int i) { return sampling[i] & 15; };
    if (components == 1)
        return (h(0) == 1 && v(0) == 1) ? 0 : 4;
    if (components != 3)
        return 4;
    if (h(1) != 1 || v(1) != 1 || h(2) != 1 || v(2) != 1)
        return 4;
    if (h(0) == 1 && v(0) == 1)
        return 0;
    if (h(0) == 2 && v(0) == 1)
        return 1;
    if (h(0) == 1 && v(0) == 2)
        return 2;
    if (h(0) == 2 && v(0) == 2)
        return 3;
    return 4;
}

} // namespace

int jpeg_chroma_class(const uint8_t* data, size_t length)
{
    // Starts at 2, skipping the start-of-image marker unchecked; the walk ends at the first byte
    // that is not 0xFF.
    size_t pos = 2;
    while (pos + 4 <= length && data[pos] == 0xFF) {
        const uint8_t marker = data[pos + 1];
        // A segment spans its 2 marker bytes plus its big-endian length, so occupies is at least 2
        // and pos always moves forward.
        const size_t occupies = 2 + (static_cast<size_t>(data[pos + 2]) << 8 | data[pos + 3]);
        if (marker == 0xC0 && occupies >= 10) {
            if (pos + 10 > length)
                return 4;
            const int components = data[pos + 9];
            // Three bytes per component follow 10 fixed bytes: 3 components need occupies of at
            // least 19.
            if (occupies < 3 * static_cast<size_t>(components) + 10)
                return 4;
            // Only the first three sampling bytes are read; class_of answers 4 for any other count
            // anyway.
            const int examined = components < 3 ? components : 3;
            uint8_t sampling[3] = {};
            for (int i = 0; i < examined; ++i) {
                // Component i's sampling byte sits at pos + 11 + 3i, after its id byte.
                const size_t at = pos + 11 + 3 * static_cast<size_t>(i);
                if (at >= length)
                    return 4;
                sampling[i] = data[at];
            }
            return class_of(components, sampling);
        }
        pos += occupies;
    }
    return 4;
}

} // namespace framix
