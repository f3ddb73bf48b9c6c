// Scatter descriptors: how a 32-bit value is spread over the bit fields of an instruction.
#pragma once

#include <cstdint>
#include <vector>

namespace qmb::loader {

struct ScatterLane
{
    uint32_t mask = 0;
    int8_t offset = 0; // byte offset from the patch location
    int8_t shift = 0;  // left when positive, right when negative
};

struct Scatter
{
    std::vector<ScatterLane> lanes;
};

// Bits of byte `lane` that the value bits (v & mask) reach after the lane's shift. A shift of
// 32 or more in either direction moves every bit out of the byte, so it reaches nothing.
uint8_t scatter_lane_bits(uint32_t value, const ScatterLane& lane);
uint8_t scatter_lane_cover(const ScatterLane& lane);

// Writes v at `at` through the scatter; only covered bits change. The caller has checked
// that every at + lane.offset lies inside the section.
void scatter_write(uint8_t* at, const Scatter& scatter, uint32_t value);
uint32_t scatter_read(const uint8_t* at, const Scatter& scatter);

} // namespace qmb::loader
