// Words of the tables the DSP reads while the host writes them: each is stored whole, in the
// DSP's byte order, with one atomic access, and read back the same way.
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/daq/hal_object.h"

namespace daq {

inline void put_shared(const HalObject* hal, uint32_t* word, uint32_t value)
{
    std::atomic_ref<uint32_t>(*word).store(halSwap(hal, value));
}

// The word at a byte offset of a table.
inline void put_shared(const HalObject* hal, uint8_t* base, uint32_t offset, uint32_t value)
{
    put_shared(hal, reinterpret_cast<uint32_t*>(base + offset), value);
}

inline uint32_t get_shared(const HalObject* hal, const uint8_t* base, uint32_t offset)
{
    auto* word = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(base) + offset);
    return halSwap(hal, std::atomic_ref<uint32_t>(*word).load());
}

// Zeroes the words of [base, base + length), one whole word at a time.
inline void clear_shared(const HalObject* hal, uint8_t* base, uint32_t length)
{
    for (uint32_t offset = 0; offset + 4 <= length; offset += 4)
        put_shared(hal, base, offset, 0);
}

} // namespace daq
