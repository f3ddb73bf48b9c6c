/*
 * Tests the board's MD5 and HMAC-MD5 two ways. It compares their outputs with OpenSSL's over
 * random inputs of many lengths, and it checks them against the RFCs' own test vectors.
 */
#include "vboard/watermark/hmac_md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <random>
#include <string>
#include <vector>

namespace vboard::watermark {
namespace {

// Lower-case hex, two digits per byte with the high nibble first, so the output can be compared
// with the RFC strings.
std::string hex(const uint8_t* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += {digits[p[i] >> 4], digits[p[i] & 15]};
    return s;
}

std::string hex(const Digest& d)
{
    return hex(d.data(), d.size());
}

std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// OpenSSL is the oracle: digests and codes of every length around the block and padding
// boundaries, fed in pieces of odd sizes, and a second round after each digest.
TEST(BoardHmacMd5, MatchesOpenSslAndStartsOverAfterEachDigest)
{
    // The fixed seed makes every run use the same data.
    std::mt19937 rng(7);
    // 55, 56 and 57 lie around the last point where the length still fits in the block, and 63,
    // 64, 65, 119, 120 and 128 lie around block ends.
    for (size_t n : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 2304}) {
        const auto data = random_bytes(rng, n);
        uint8_t expected[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_Digest(data.data(), data.size(), expected, &length, EVP_md5(), nullptr);
        Md5 md5;
        // The same object hashes the same data twice, so a digest that did not reset would fail in
        // round 1.
        for (int round = 0; round < 2; ++round) {
            // 37-byte pieces cross block boundaries at a different point in each block; the last
            // piece holds what remains.
            for (size_t i = 0; i < n; i += 37)
                md5.add(data.data() + i, std::min<size_t>(37, n - i));
            EXPECT_EQ(hex(md5.digest()), hex(expected, length)) << n << " bytes, round " << round;
        }
    }
    // Lengths 0 and 16 are zero-padded, 64 fills the block exactly, and 65 and 200 take the
    // hashed-key path.
    for (size_t key_length : {0, 16, 64, 65, 200}) {
        const auto key = random_bytes(rng, key_length);
        HmacMd5 h(key.data(), key.size());
        // One HmacMd5 serves all four messages in turn, which checks the re-priming after each
        // digest; the first message is empty.
        for (size_t n : {0, 384, 1920, 77}) {
            const auto data = random_bytes(rng, n);
            uint8_t expected[EVP_MAX_MD_SIZE];
            unsigned length = 0;
            // OpenSSL refuses a null key pointer, even with length 0.
            const uint8_t none = 0;
            HMAC(EVP_md5(), key.empty() ? &none : key.data(), int(key.size()), data.data(), data.size(),
                 expected, &length);
            for (size_t i = 0; i < n; i += 64)
                h.add(data.data() + i, std::min<size_t>(64, n - i));
            EXPECT_EQ(hex(h.digest()), hex(expected, length)) << key_length << "-byte key, " << n << " bytes";
        }
    }
}

TEST(BoardHmacMd5, GivesTheRfcDigests)
{
    const std::string data = "Hi There";
    const std::vector<uint8_t> key(16, 0x0b);
    HmacMd5 h(key.data(), key.size());
    h.add(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    EXPECT_EQ(hex(h.digest()), "9294727a3638bb1c13f48ef8158bfc9d");
    Md5 md5;
    md5.add(reinterpret_cast<const uint8_t*>("abc"), 3);
    EXPECT_EQ(hex(md5.digest()), "900150983cd24fb0d6963f7d28e17f72");
}

} // namespace
} // namespace vboard::watermark
