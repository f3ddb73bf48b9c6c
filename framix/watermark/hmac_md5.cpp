/*
 * Computes HMAC-MD5 under a key fixed at construction. The constructor builds the 64-byte key
 * block, and restart feeds its inner pad to the context that update extends. Finish closes that
 * inner hash, hashes it under the outer pad and starts over.
 */
#include "framix/watermark/hmac_md5.h"

#include <cstring>

namespace framix::watermark {

HmacMd5::HmacMd5(const uint8_t* key, size_t key_length)
{
    std::memset(key_block_, 0, sizeof(key_block_));
    // A key over 64 bytes becomes its 16-byte digest, and the rest of the block stays zero.
    if (key_length > kHmacBlockSize) {
        const Md5Digest d = md5(key, key_length);
        std::memcpy(key_block_, d.data(), d.size());
    } else if (key_length > 0) {
        std::memcpy(key_block_, key, key_length);
    }
    restart();
}

void HmacMd5::restart()
{
    uint8_t pad[kHmacBlockSize];
    for (size_t i = 0; i < kHmacBlockSize; ++i)
        pad[i] = key_block_[i] ^ 0x36;
    md5_init(inner_);
    md5_update(inner_, pad, sizeof(pad));
}

Md5Digest HmacMd5::finish()
{
    const Md5Digest inner = md5_final(inner_);
    uint8_t pad[kHmacBlockSize];
    for (size_t i = 0; i < kHmacBlockSize; ++i)
        pad[i] = key_block_[i] ^ 0x5c;
    Md5Context outer;
    md5_init(outer);
    md5_update(outer, pad, sizeof(pad));
    md5_update(outer, inner.data(), inner.size());
    // Restarting before returning lets the same object hash the next message under the same key.
    restart();
    return md5_final(outer);
}

Md5Digest hmac_md5(const uint8_t* key, size_t key_length, const uint8_t* data, size_t length)
{
    HmacMd5 h(key, key_length);
    h.update(data, length);
    return h.finish();
}

} // namespace framix::watermark
