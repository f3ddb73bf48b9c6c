// Repeated on purpose: the host's verifier keeps its own MD5 and HMAC (see hmac_md5.h).
#include "vboard/watermark/hmac_md5.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace vboard::watermark {

namespace {

// The 64 additive constants are defined by the digest as the integer part of
// 2^32 |sin(i + 1)|; computing them keeps a mistyped word out of the board.
struct Constants
{
    uint32_t k[64];
    Constants()
    {
        // For example, i = 0 takes sin(1) ≈ 0.84147 and scales it by 2^32 before truncating.
        for (int i = 0; i < 64; ++i)
            k[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(double(i + 1))) * 4294967296.0));
    }
};

const Constants& constants()
{
    // Built once, on the first call; C++ makes that first initialisation happen exactly once even
    // when several threads call.
    static const Constants c;
    return c;
}

// The rotation amounts of the digest's four rounds; a step uses the row of its round and the
// column of its index mod 4.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

uint32_t load_le(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

void Md5::reset()
{
    // The digest's defined starting state; the pending buffer need not be cleared, because total_
    // = 0 marks it empty.
    h_[0] = 0x67452301;
    h_[1] = 0xefcdab89;
    h_[2] = 0x98badcfe;
    h_[3] = 0x10325476;
    total_ = 0;
}

void Md5::block(const uint8_t* p)
{
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = load_le(p + 4 * i);
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3];
    for (int i = 0; i < 64; ++i) {
        // Each 16-step round has its own mixing function and its own order of message words; for
        // example, step 16 reads word (5·16 + 1) % 16 = 1.
        const int round = i / 16;
        uint32_t f;
        int g;
        switch (round) {
        case 0:
            f = (b & c) | (~b & d);
            g = i;
            break;
        case 1:
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
            break;
        }
        // Only b gets the new value; the other three registers shift along, a taking d, d taking c
        // and c taking b's old value.
        const uint32_t rotated = std::rotl(a + f + constants().k[i] + m[g], kShift[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b += rotated;
    }
    // The block's result is added to the state, not put in its place.
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
}

void Md5::add(const uint8_t* data, size_t length)
{
    // The bytes already waiting in pending_ are worked out from the running total, so no separate
    // fill count is kept.
    size_t used = total_ % 64;
    total_ += length;
    while (length) {
        const size_t take = std::min(length, 64 - used);
        std::memcpy(pending_ + used, data, take);
        used += take;
        data += take;
        length -= take;
        if (used == 64) {
            block(pending_);
            used = 0;
        }
    }
}

Digest Md5::digest()
{
    // The bit count is taken before the padding bytes raise total_.
    const uint64_t bits = total_ * 8;
    const uint8_t one = 0x80, zero = 0;
    add(&one, 1);
    // Stops 8 bytes short of a block end, where the length goes. Example: after 55 bytes the 0x80
    // reaches 56 and no zeros follow; after 56 bytes it reaches 57, and zeros run on to 120.
    while (total_ % 64 != 56)
        add(&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<uint8_t>(bits >> (8 * i));
    // The length completes the block, so add processes it and nothing is left pending.
    add(length, 8);
    Digest out;
    for (int i = 0; i < 16; ++i)
        out[size_t(i)] = static_cast<uint8_t>(h_[i / 4] >> (8 * (i % 4)));
    // The object is ready for a new message at once.
    reset();
    return out;
}

HmacMd5::HmacMd5(const uint8_t* key, size_t length)
{
    // A long key becomes its 16-byte digest; the other 48 bytes of key_ keep their zeros.
    if (length > 64) {
        Md5 h;
        h.add(key, length);
        const Digest d = h.digest();
        std::memcpy(key_, d.data(), d.size());
    } else if (length) {
        std::memcpy(key_, key, length);
    }
    uint8_t pad[64];
    for (int i = 0; i < 64; ++i)
        pad[i] = key_[i] ^ 0x36;
    // The inner hash is primed with the key XOR 0x36 before any data arrives.
    inner_.add(pad, 64);
}

Digest HmacMd5::digest()
{
    // Finishing the inner hash also resets it.
    const Digest inner = inner_.digest();
    uint8_t pad[64];
    for (int i = 0; i < 64; ++i)
        pad[i] = key_[i] ^ 0x5c;
    Md5 outer;
    outer.add(pad, 64);
    outer.add(inner.data(), inner.size());
    for (int i = 0; i < 64; ++i)
        pad[i] = key_[i] ^ 0x36;
    // Primes inner_ again, so the next message starts as it did after construction.
    inner_.add(pad, 64);
    return outer.digest();
}

} // namespace vboard::watermark
