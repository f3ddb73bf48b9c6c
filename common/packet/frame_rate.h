// Which of each second's frame slots an encoder keeps for a given frame rate.
#pragma once

#include <cstdint>

namespace qmb::packet {

inline constexpr int kStandardNtsc = 0;
inline constexpr int kStandardPal = 1;

// 0, or -9021 for a standard that is neither NTSC nor PAL, or -9007 for a rate outside
// 0..30 (NTSC) or 0..25 (PAL).
int frame_rate_bitmask(int standard, int frames_per_second, uint32_t* mask);

} // namespace qmb::packet
