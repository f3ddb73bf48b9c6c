// The DSP fetches code bit-transposed: each 32-byte block is stored so that output byte b,
// bit n holds bit (24 - 8 * (b / 8) + b % 8) of the block's big-endian word n.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmb::loader {

inline constexpr size_t kTransposeBlock = 32;

// Transposes `size` bytes (a multiple of 32) from `in` into `out`; the buffers do not overlap.
void transpose_code(const uint8_t* in, uint8_t* out, size_t size);

} // namespace qmb::loader
