// HMAC-MD5 (RFC 2104 over RFC 1321) for the board's watermark embedder. FRAMIX's verifier has
// its own: this copy is repeated on purpose, written apart from the host's, so that a fault in
// either shows up as a stream that does not verify instead of a silent agreement.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vboard::watermark {

using Digest = std::array<uint8_t, 16>;

class Md5
{
public:
    Md5() { reset(); }
    void reset();
    void add(const uint8_t* data, size_t length);
    // Pads, appends the bit length and answers the digest; then starts over.
    Digest digest();

private:
    void block(const uint8_t* p);
    uint32_t h_[4];
    uint8_t pending_[64];
    uint64_t total_ = 0; // bytes added since reset
};

class HmacMd5
{
public:
    // Keys longer than a block are first hashed; shorter ones padded with zeros.
    HmacMd5(const uint8_t* key, size_t length);
    void add(const uint8_t* data, size_t length) { inner_.add(data, length); }
    // The code of everything added since construction or the last digest; starts over.
    Digest digest();

private:
    uint8_t key_[64] = {};
    Md5 inner_;
};

} // namespace vboard::watermark
