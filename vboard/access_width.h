// Bus accesses are 1, 2 or 4 bytes wide. An access that nothing answers reads all ones of its
// width, as on a real bus; a device's answer is cut to the width that was asked for.
#pragma once

#include <cstdint>

namespace vboard {

inline constexpr uint32_t all_ones(unsigned width_bytes)
{
    return width_bytes == 1 ? 0xFFu : width_bytes == 2 ? 0xFFFFu : 0xFFFFFFFFu;
}

} // namespace vboard
