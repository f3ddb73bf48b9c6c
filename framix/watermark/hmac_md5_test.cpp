/*
 * Checks MD5 and HMAC-MD5 against published test vectors and against OpenSSL. MD5 is fed in uneven
 * pieces across padding boundaries. Each multi-lane transform hashes several three-block messages
 * at once, and every lane must get its own digest. The HMAC tests also cover the watermark's
 * 64-byte key block, keys around the block size, and reuse of one object after finish.
 */
#include "framix/watermark/hmac_md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framix/watermark/watermark_group.h"

namespace framix::watermark {
namespace {

// Lowercase hex, high nibble first, matching the form of the expected digest strings.
std::string hex(const Md5Digest& d)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

const uint8_t* bytes(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

Md5Digest openssl_md5(const std::vector<uint8_t>& data)
{
    Md5Digest d;
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), d.data(), &len, EVP_md5(), nullptr);
    return d;
}

Md5Digest openssl_hmac(const uint8_t* key, size_t key_length, const std::vector<uint8_t>& data)
{
    Md5Digest d;
    unsigned len = 0;
    static const uint8_t kEmpty[1] = {}; // OpenSSL takes a null key as "keep the previous one"
    HMAC(EVP_md5(), key_length ? key : kEmpty, static_cast<int>(key_length), data.data(), data.size(),
         d.data(), &len);
    return d;
}

std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

TEST(Md5, Rfc1321TestSuite)
{
    const struct
    {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(md5(bytes(c.message), c.message.size())), c.digest) << '"' << c.message << '"';
}

// Lengths around the padding boundaries (55/56 and 63/64 bytes modulo 64), fed in uneven pieces
// so that block carries inside md5_update are exercised.
TEST(Md5, MatchesOpenSslAcrossPaddingBoundariesAndSplitUpdates)
{
    std::mt19937 rng(7);
    for (size_t n : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4096 + 13}) {
        const auto data = random_bytes(rng, n);
        Md5Context ctx;
        md5_init(ctx);
        size_t done = 0;
        // Piece sizes run 1, 4, 13, 40, 50, 9, 28 and onward, always between 1 and 71, each capped
        // by what is left.
        for (size_t piece = 1; done < n; piece = piece * 3 % 71 + 1) {
            const size_t take = std::min(piece, n - done);
            md5_update(ctx, data.data() + done, take);
            done += take;
        }
        EXPECT_EQ(hex(md5_final(ctx)), hex(openssl_md5(data))) << n << " bytes";
    }
}

// Messages of different lengths (all three blocks once padded) hashed side by side, in four
// lanes and, where the processor has them, eight, sixteen and thirty-two, give each its own digest.
template <int N> void check_lanes(void (*transform)(uint32_t (*)[N], const uint8_t* const*))
{
    std::mt19937 rng(11);
    std::vector<uint8_t> data[N], padded[N];
    // Indexed [word][lane], the layout the transforms take.
    uint32_t state[4][N]; // word by word
    for (int l = 0; l < N; ++l) {
        // (l * 55) % 56 spreads lengths over 128..183. Even 128 bytes plus the 0x80 and the length
        // need a third block, and 183 + 1 + 8 fills exactly 192.
        const size_t length = 128 + size_t(l) * 55 % 56;
        data[l] = random_bytes(rng, length);
        padded[l] = data[l];
        // MD5 padding by hand: 0x80, zeros up to 184 bytes, then the bit length as 64
        // little-endian bits.
        padded[l].push_back(0x80);
        padded[l].resize(3 * 64 - 8, 0);
        for (int i = 0; i < 8; ++i)
            padded[l].push_back(static_cast<uint8_t>((length * 8) >> (8 * i)));
        ASSERT_EQ(padded[l].size(), 3u * 64);
        Md5Context ctx;
        md5_init(ctx);
        for (int w = 0; w < 4; ++w)
            state[w][l] = ctx.state[w];
    }
    // Three calls, each taking one block per lane, carry every lane from the initial state to its
    // final one.
    for (int block = 0; block < 3; ++block) {
        const uint8_t* in[N];
        for (int l = 0; l < N; ++l)
            in[l] = padded[l].data() + 64 * block;
        transform(state, in);
    }
    for (int l = 0; l < N; ++l) {
        Md5Digest d;
        for (int i = 0; i < 16; ++i)
            d[size_t(i)] = static_cast<uint8_t>(state[i / 4][l] >> (8 * (i % 4)));
        EXPECT_EQ(hex(d), hex(openssl_md5(data[l]))) << N << " lanes, lane " << l;
    }
}

TEST(Md5, LanesGiveEachMessageItsDigest)
{
    check_lanes<4>(md5_transform4);
    if (md5_eight_lanes())
        check_lanes<8>(md5_transform8);
    // The sixteen-lane check also gates the thirty-two-lane transform.
    if (md5_sixteen_lanes()) {
        check_lanes<16>(md5_transform16);
        check_lanes<32>(md5_transform32);
    }
}

// Includes a 25-byte key and two 80-byte keys, the latter longer than the block and so hashed
// first.
TEST(HmacMd5, Rfc2202TestCases)
{
    const struct
    {
        std::vector<uint8_t> key;
        std::string data;
        const char* digest;
    } cases[] = {
        {std::vector<uint8_t>(16, 0x0b), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {{'J', 'e', 'f', 'e'}, "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::vector<uint8_t>(16, 0xaa), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25},
         std::string(50, '\xcd'),
         "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::vector<uint8_t>(16, 0x0c), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {std::vector<uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::vector<uint8_t>(80, 0xaa),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(hmac_md5(c.key.data(), c.key.size(), bytes(c.data), c.data.size())), c.digest)
            << c.data;
}

// The watermark key block is a full 64-byte block; the 16-byte RFC keys placed in it give the
// RFC digests, and only each value's low byte counts.
TEST(HmacMd5, WatermarkKeyBlockGivesRfcDigestsAndUsesLowBytesOnly)
{
    const struct
    {
        int32_t fill;
        std::string data;
        const char* digest;
    } cases[] = {
        {0x0b, "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {0x70b, "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {-0x1f5, "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"}, // low byte 0x0b
        {0xaa, std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {0x10c, "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
    };
    for (const auto& c : cases) {
        // All 16 values share one fill. 0x70b, -0x1f5 (0xFFFFFE0B) and 0x10c keep only their low
        // bytes, 0x0b and 0x0c, so the digests must equal those for the RFC's 16-byte keys.
        int32_t key[16];
        std::fill(std::begin(key), std::end(key), c.fill);
        const auto block = watermark_key_block(kBoardWatermark, key);
        EXPECT_EQ(hex(hmac_md5(block.data(), block.size(), bytes(c.data), c.data.size())), c.digest)
            << c.fill;
    }
}

TEST(HmacMd5, MatchesOpenSslForWatermarkSizedKeysAndRestartsAfterFinish)
{
    std::mt19937 rng(11);
    // Key lengths straddle the 64-byte block, past which a key is hashed first. A zero-length key
    // reaches OpenSSL through kEmpty.
    for (size_t key_length : {0, 16, 63, 64, 65, 200}) {
        const auto key = random_bytes(rng, key_length);
        // One object serves all five messages, so each digest after the first depends on finish
        // having restarted it.
        HmacMd5 h(key.data(), key.size());
        for (size_t n : {0, 384, 1920, 2304, 77}) {
            const auto data = random_bytes(rng, n);
            // Fed 64 bytes at a time. The 77-byte message ends with a 13-byte piece, and 0 bytes
            // feed nothing.
            for (size_t i = 0; i < n; i += 64)
                h.update(data.data() + i, std::min<size_t>(64, n - i));
            EXPECT_EQ(hex(h.finish()), hex(openssl_hmac(key.data(), key.size(), data)))
                << key_length << "-byte key, " << n << " bytes";
        }
    }
}

} // namespace
} // namespace framix::watermark
