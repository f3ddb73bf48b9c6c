// The address windows of one DSP as this process sees them, and the arithmetic between a
// window's process addresses and its physical addresses.
#pragma once

#include <cstdint>

namespace dspman {

// One window: its address in this process (the driver maps below 4 GB, so a 32-bit word holds
// it), its physical address and its length in bytes.
struct MappingWindow
{
    uint32_t user;
    uint32_t physical;
    uint32_t length;
};
static_assert(sizeof(MappingWindow) == 12);

// One row of the DSPMappingTable, the three windows of one DSP: its registers, its SDRAM and the
// driver's shared host block.
struct MappingRow
{
    MappingWindow mmio;
    MappingWindow sdram;
    MappingWindow memory_block;
};
static_assert(sizeof(MappingRow) == 36);

inline uint32_t user_to_physical(const MappingWindow& w, uint32_t user_address)
{
    return w.physical + (user_address - w.user);
}

inline uint32_t physical_to_user(const MappingWindow& w, uint32_t physical_address)
{
    return w.user + (physical_address - w.physical);
}

// True when [start, start + length) lies inside the window. Computed on offsets, so a range that
// ends on the window's last byte is accepted and nothing wraps in 32 bits.
inline bool physical_range_inside(const MappingWindow& w, uint32_t start, uint32_t length)
{
    if (start < w.physical)
        return false;
    const uint32_t offset = start - w.physical;
    return offset < w.length && length <= w.length - offset;
}

} // namespace dspman
