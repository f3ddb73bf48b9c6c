/*
 * Moves a 32-bit value into and out of the bit fields of instruction bytes, one lane at a time.
 * Each lane masks the value, shifts it, and lands it in one byte at its offset. A write changes
 * only the bits each lane covers. A read shifts each byte back the other way and ORs the masked
 * results together.
 */
#include "sdk/dspman/loader/scatter.h"

namespace qmb::loader {
namespace {

uint64_t shifted(uint32_t bits, int shift)
{
    if (shift >= 32 || shift <= -32)
        return 0;
    return shift >= 0 ? uint64_t(bits) << shift : uint64_t(bits) >> -shift;
}

} // namespace

uint8_t scatter_lane_bits(uint32_t value, const ScatterLane& lane)
{
    return uint8_t(shifted(value & lane.mask, lane.shift));
}

uint8_t scatter_lane_cover(const ScatterLane& lane)
{
    return uint8_t(shifted(lane.mask, lane.shift));
}

void scatter_write(uint8_t* at, const Scatter& scatter, uint32_t value)
{
    for (const ScatterLane& lane : scatter.lanes) {
        const uint8_t cover = scatter_lane_cover(lane);
        uint8_t& byte = at[lane.offset];
        // Keeps the byte's bits outside cover and replaces the ones inside. E.g. cover 0x7F, byte
        // 0xFF, lane bits 0x2C: (0xFF & 0x80) | 0x2C = 0xAC.
        byte = uint8_t((byte & ~cover) | (scatter_lane_bits(value, lane) & cover));
    }
}

uint32_t scatter_read(const uint8_t* at, const Scatter& scatter)
{
    uint32_t value = 0;
    for (const ScatterLane& lane : scatter.lanes) {
        const uint32_t byte = at[lane.offset];
        const int s = lane.shift;
        uint64_t bits = 0;
        if (s > -32 && s < 32)
            bits = s >= 0 ? byte >> s : uint64_t(byte) << -s;
        value |= uint32_t(bits) & lane.mask;
    }
    return value;
}

} // namespace qmb::loader
