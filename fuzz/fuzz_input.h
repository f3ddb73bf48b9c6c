// A fuzz target's input read as a stream of bytes and little-endian words; past the end it
// reads zeros, so a target never has to count what is left before it asks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmb::fuzz {

struct ByteInput
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t word()
    {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w |= uint32_t(byte()) << (8 * i);
        return w;
    }
};

} // namespace qmb::fuzz
