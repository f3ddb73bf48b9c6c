/*
 * Reads each 32-byte block as eight big-endian words and rebuilds it so that output byte b
 * collects one chosen bit from every word.
 */
#include "sdk/dspman/loader/code_transpose.h"

#include "sdk/dspman/loader/byte_order.h"

namespace qmb::loader {

void transpose_code(const uint8_t* in, uint8_t* out, size_t size)
{
    // A trailing partial block is skipped, and those output bytes are left unwritten.
    for (size_t block = 0; block + kTransposeBlock <= size; block += kTransposeBlock) {
        uint32_t w[8];
        for (int n = 0; n < 8; ++n)
            w[n] = load_be32(in + block + 4 * n);
        for (int b = 0; b < 32; ++b) {
            const int bit = 24 - 8 * (b / 8) + b % 8;
            uint8_t byte = 0;
            for (int n = 0; n < 8; ++n)
                byte |= uint8_t(((w[n] >> bit) & 1u) << n);
            out[block + b] = byte;
        }
    }
}

} // namespace qmb::loader
