// HMAC-MD5 (RFC 2104 over RFC 1321), whole and incremental: the watermark check feeds a group's
// coefficients in as they are decoded, so its message never has to be held in a buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framix/watermark/md5.h"

namespace framix::watermark {

inline constexpr size_t kHmacBlockSize = 64;

class HmacMd5
{
public:
    // A key longer than the block is replaced by its MD5 digest (RFC 2104); a shorter one is
    // padded with zeros.
    HmacMd5(const uint8_t* key, size_t key_length);
    void update(const uint8_t* data, size_t length) { md5_update(inner_, data, length); }
    // The digest of everything given since construction or the last finish; starts over.
    Md5Digest finish();

private:
    void restart();
    uint8_t key_block_[kHmacBlockSize];
    Md5Context inner_;
};

Md5Digest hmac_md5(const uint8_t* key, size_t key_length, const uint8_t* data, size_t length);

} // namespace framix::watermark
