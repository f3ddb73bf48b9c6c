// MD5 message digest (RFC 1321), in the shape the watermark check uses: the context keeps the
// 64-bit bit count as two 32-bit words, low word first, the four state words and one 64-byte
// input block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace framix::watermark {

struct Md5Context
{
    uint32_t count[2]; // message length in bits, low word first
    uint32_t state[4];
    uint8_t buffer[64]; // bytes of the current, incomplete block
};

using Md5Digest = std::array<uint8_t, 16>;

void md5_init(Md5Context& ctx);
void md5_update(Md5Context& ctx, const uint8_t* data, size_t length);
// One 64-byte block into the state.
void md5_transform(uint32_t state[4], const uint8_t block[64]);
// Four independent states, each advanced by its own 64-byte block, at once (the verifier
// hashes the independent groups of a picture side by side). Gives what md5_transform gives
// for each state and block. The states lie word by word, state[w][lane] holding word w of a
// lane's state, as the vector registers hold them.
void md5_transform4(uint32_t state[4][4], const uint8_t* const block[4]);
// The same in eight lanes, on processors with AVX2 only (md5_eight_lanes()).
void md5_transform8(uint32_t state[4][8], const uint8_t* const block[8]);
bool md5_eight_lanes();
// The same in sixteen lanes, and in thirty-two (two sets of sixteen interleaved), on processors
// with AVX-512 only (md5_sixteen_lanes()).
void md5_transform16(uint32_t state[4][16], const uint8_t* const block[16]);
void md5_transform32(uint32_t state[4][32], const uint8_t* const block[32]);
bool md5_sixteen_lanes();
// Pads, appends the length and writes the digest; the context must be initialised again
// before further use.
Md5Digest md5_final(Md5Context& ctx);

Md5Digest md5(const uint8_t* data, size_t length);

} // namespace framix::watermark
