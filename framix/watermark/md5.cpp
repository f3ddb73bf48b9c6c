#include "framix/watermark/md5.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace framix::watermark {

namespace {

// floor(|sin(i + 1)| * 2^32), i = 0..63.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left-rotation amounts, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

uint32_t rotate_left(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

uint32_t load_le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store_le32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace

void md5_init(Md5Context& ctx)
{
    ctx.count[0] = ctx.count[1] = 0;
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
    std::memset(ctx.buffer, 0, sizeof(ctx.buffer));
}

namespace {

uint32_t round_f(uint32_t b, uint32_t c, uint32_t d)
{
    return d ^ (b & (c ^ d));
}
uint32_t round_g(uint32_t b, uint32_t c, uint32_t d)
{
    return c ^ (d & (b ^ c));
}
uint32_t round_h(uint32_t b, uint32_t c, uint32_t d)
{
    return b ^ c ^ d;
}
uint32_t round_i(uint32_t b, uint32_t c, uint32_t d)
{
    return c ^ (b | ~d);
}

// One step: a takes b + ((a + F(b, c, d) + x + t) <<< S). The caller names the four words in
// the order the step sees them, so no words move between steps.
template <uint32_t (*F)(uint32_t, uint32_t, uint32_t), int S>
[[gnu::always_inline]] inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x,
                                        uint32_t t)
{
    a = b + rotate_left(a + F(b, c, d) + x + t, S);
}

} // namespace

// The 64 steps written out: one dependency chain through the four words, nothing else (the
// verifier's single groups and the key's pads go through here).
void md5_transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    std::memcpy(x, block, sizeof(x)); // MD5 is little-endian, as is the machine
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    step<round_f, 7>(a, b, c, d, x[0], kSine[0]);
    step<round_f, 12>(d, a, b, c, x[1], kSine[1]);
    step<round_f, 17>(c, d, a, b, x[2], kSine[2]);
    step<round_f, 22>(b, c, d, a, x[3], kSine[3]);
    step<round_f, 7>(a, b, c, d, x[4], kSine[4]);
    step<round_f, 12>(d, a, b, c, x[5], kSine[5]);
    step<round_f, 17>(c, d, a, b, x[6], kSine[6]);
    step<round_f, 22>(b, c, d, a, x[7], kSine[7]);
    step<round_f, 7>(a, b, c, d, x[8], kSine[8]);
    step<round_f, 12>(d, a, b, c, x[9], kSine[9]);
    step<round_f, 17>(c, d, a, b, x[10], kSine[10]);
    step<round_f, 22>(b, c, d, a, x[11], kSine[11]);
    step<round_f, 7>(a, b, c, d, x[12], kSine[12]);
    step<round_f, 12>(d, a, b, c, x[13], kSine[13]);
    step<round_f, 17>(c, d, a, b, x[14], kSine[14]);
    step<round_f, 22>(b, c, d, a, x[15], kSine[15]);
    step<round_g, 5>(a, b, c, d, x[1], kSine[16]);
    step<round_g, 9>(d, a, b, c, x[6], kSine[17]);
    step<round_g, 14>(c, d, a, b, x[11], kSine[18]);
    step<round_g, 20>(b, c, d, a, x[0], kSine[19]);
    step<round_g, 5>(a, b, c, d, x[5], kSine[20]);
    step<round_g, 9>(d, a, b, c, x[10], kSine[21]);
    step<round_g, 14>(c, d, a, b, x[15], kSine[22]);
    step<round_g, 20>(b, c, d, a, x[4], kSine[23]);
    step<round_g, 5>(a, b, c, d, x[9], kSine[24]);
    step<round_g, 9>(d, a, b, c, x[14], kSine[25]);
    step<round_g, 14>(c, d, a, b, x[3], kSine[26]);
    step<round_g, 20>(b, c, d, a, x[8], kSine[27]);
    step<round_g, 5>(a, b, c, d, x[13], kSine[28]);
    step<round_g, 9>(d, a, b, c, x[2], kSine[29]);
    step<round_g, 14>(c, d, a, b, x[7], kSine[30]);
    step<round_g, 20>(b, c, d, a, x[12], kSine[31]);
    step<round_h, 4>(a, b, c, d, x[5], kSine[32]);
    step<round_h, 11>(d, a, b, c, x[8], kSine[33]);
    step<round_h, 16>(c, d, a, b, x[11], kSine[34]);
    step<round_h, 23>(b, c, d, a, x[14], kSine[35]);
    step<round_h, 4>(a, b, c, d, x[1], kSine[36]);
    step<round_h, 11>(d, a, b, c, x[4], kSine[37]);
    step<round_h, 16>(c, d, a, b, x[7], kSine[38]);
    step<round_h, 23>(b, c, d, a, x[10], kSine[39]);
    step<round_h, 4>(a, b, c, d, x[13], kSine[40]);
    step<round_h, 11>(d, a, b, c, x[0], kSine[41]);
    step<round_h, 16>(c, d, a, b, x[3], kSine[42]);
    step<round_h, 23>(b, c, d, a, x[6], kSine[43]);
    step<round_h, 4>(a, b, c, d, x[9], kSine[44]);
    step<round_h, 11>(d, a, b, c, x[12], kSine[45]);
    step<round_h, 16>(c, d, a, b, x[15], kSine[46]);
    step<round_h, 23>(b, c, d, a, x[2], kSine[47]);
    step<round_i, 6>(a, b, c, d, x[0], kSine[48]);
    step<round_i, 10>(d, a, b, c, x[7], kSine[49]);
    step<round_i, 15>(c, d, a, b, x[14], kSine[50]);
    step<round_i, 21>(b, c, d, a, x[5], kSine[51]);
    step<round_i, 6>(a, b, c, d, x[12], kSine[52]);
    step<round_i, 10>(d, a, b, c, x[3], kSine[53]);
    step<round_i, 15>(c, d, a, b, x[10], kSine[54]);
    step<round_i, 21>(b, c, d, a, x[1], kSine[55]);
    step<round_i, 6>(a, b, c, d, x[8], kSine[56]);
    step<round_i, 10>(d, a, b, c, x[15], kSine[57]);
    step<round_i, 15>(c, d, a, b, x[6], kSine[58]);
    step<round_i, 21>(b, c, d, a, x[13], kSine[59]);
    step<round_i, 6>(a, b, c, d, x[4], kSine[60]);
    step<round_i, 10>(d, a, b, c, x[11], kSine[61]);
    step<round_i, 15>(c, d, a, b, x[2], kSine[62]);
    step<round_i, 21>(b, c, d, a, x[9], kSine[63]);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

namespace {

// N lanes one after the other, for processors without the vector instructions.
template <int N> [[maybe_unused]] void transform_each(uint32_t (*state)[N], const uint8_t* const* block)
{
    for (int lane = 0; lane < N; ++lane) {
        uint32_t s[4] = {state[0][lane], state[1][lane], state[2][lane], state[3][lane]};
        md5_transform(s, block[lane]);
        for (int w = 0; w < 4; ++w)
            state[w][lane] = s[w];
    }
}

} // namespace

#ifdef __SSE2__
namespace {

// One 32-bit word of each of the four lanes per vector.
inline __m128i rotate_left4(__m128i x, int n)
{
    return _mm_or_si128(_mm_sll_epi32(x, _mm_cvtsi32_si128(n)), _mm_srl_epi32(x, _mm_cvtsi32_si128(32 - n)));
}

} // namespace

void md5_transform4(uint32_t state[4][4], const uint8_t* const block[4])
{
    // Message words transposed so that x[k] holds word k of every lane (MD5 is little-endian,
    // as is the machine).
    __m128i x[16];
    for (int q = 0; q < 4; ++q) {
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block[0] + 16 * q));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block[1] + 16 * q));
        const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block[2] + 16 * q));
        const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block[3] + 16 * q));
        const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
        const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
        x[4 * q + 0] = _mm_unpacklo_epi64(t0, t1);
        x[4 * q + 1] = _mm_unpackhi_epi64(t0, t1);
        x[4 * q + 2] = _mm_unpacklo_epi64(t2, t3);
        x[4 * q + 3] = _mm_unpackhi_epi64(t2, t3);
    }
    const __m128i in_a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state[0]));
    const __m128i in_b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state[1]));
    const __m128i in_c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state[2]));
    const __m128i in_d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state[3]));
    __m128i a = in_a, b = in_b, c = in_c, d = in_d;
    const __m128i ones = _mm_set1_epi32(-1);
    auto step = [&](__m128i f, int i, int k) {
        const __m128i t = d;
        d = c;
        c = b;
        const __m128i sum =
            _mm_add_epi32(_mm_add_epi32(a, f), _mm_add_epi32(_mm_set1_epi32(int(kSine[i])), x[k]));
        b = _mm_add_epi32(b, rotate_left4(sum, kShift[i / 16][i % 4]));
        a = t;
    };
    for (int i = 0; i < 16; ++i)
        step(_mm_xor_si128(d, _mm_and_si128(b, _mm_xor_si128(c, d))), i, i);
    for (int i = 16; i < 32; ++i)
        step(_mm_xor_si128(c, _mm_and_si128(d, _mm_xor_si128(b, c))), i, (5 * i + 1) % 16);
    for (int i = 32; i < 48; ++i)
        step(_mm_xor_si128(_mm_xor_si128(b, c), d), i, (3 * i + 5) % 16);
    for (int i = 48; i < 64; ++i)
        step(_mm_xor_si128(c, _mm_or_si128(b, _mm_xor_si128(d, ones))), i, (7 * i) % 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state[0]), _mm_add_epi32(a, in_a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state[1]), _mm_add_epi32(b, in_b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state[2]), _mm_add_epi32(c, in_c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state[3]), _mm_add_epi32(d, in_d));
}
#else
void md5_transform4(uint32_t state[4][4], const uint8_t* const block[4])
{
    transform_each<4>(state, block);
}
#endif

namespace {

// MD5 over GCC's generic vectors, one message per element; inlined into a function compiled
// for the instruction set the vector width needs.
template <typename V, int N>
[[gnu::always_inline]] inline void transform_lanes(uint32_t (*state)[N], const uint8_t* const* block)
{
    alignas(64) uint32_t words[16][N];
    for (int l = 0; l < N; ++l)
        for (int k = 0; k < 16; ++k)
            words[k][l] = load_le32(block[l] + 4 * k);
    V x[16], a, b, c, d;
    for (int k = 0; k < 16; ++k)
        std::memcpy(&x[k], words[k], sizeof(V));
    std::memcpy(&a, state[0], sizeof(V));
    std::memcpy(&b, state[1], sizeof(V));
    std::memcpy(&c, state[2], sizeof(V));
    std::memcpy(&d, state[3], sizeof(V));
    const V a0 = a, b0 = b, c0 = c, d0 = d;
    // No vector passes by value: the step may stay a call of its own in an unoptimised build,
    // and one compiled without the wider instruction set must not take such an argument.
    V f;
    auto step = [&](int i, int k) __attribute__((always_inline))
    {
        const V t = d;
        d = c;
        c = b;
        const V sum = a + f + kSine[i] + x[k];
        const int n = kShift[i / 16][i % 4];
        b = b + ((sum << n) | (sum >> (32 - n)));
        a = t;
    };
    for (int i = 0; i < 16; ++i) {
        f = d ^ (b & (c ^ d));
        step(i, i);
    }
    for (int i = 16; i < 32; ++i) {
        f = c ^ (d & (b ^ c));
        step(i, (5 * i + 1) % 16);
    }
    for (int i = 32; i < 48; ++i) {
        f = b ^ c ^ d;
        step(i, (3 * i + 5) % 16);
    }
    for (int i = 48; i < 64; ++i) {
        f = c ^ (b | ~d);
        step(i, (7 * i) % 16);
    }
    a += a0;
    b += b0;
    c += c0;
    d += d0;
    std::memcpy(state[0], &a, sizeof(V));
    std::memcpy(state[1], &b, sizeof(V));
    std::memcpy(state[2], &c, sizeof(V));
    std::memcpy(state[3], &d, sizeof(V));
}

using Lanes8 = uint32_t __attribute__((vector_size(32)));

} // namespace

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void md5_transform8(uint32_t state[4][8], const uint8_t* const block[8])
{
    transform_lanes<Lanes8, 8>(state, block);
}

bool md5_eight_lanes()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#else
void md5_transform8(uint32_t state[4][8], const uint8_t* const block[8])
{
    transform_lanes<Lanes8, 8>(state, block);
}

bool md5_eight_lanes()
{
    return false;
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// GCC's own AVX-512 headers build some intrinsics from a deliberately undefined vector, which
// its uninitialised-use warning reports once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace {

// The truth table of f(b, c, d) as the ternary-logic instruction takes it: bit (b << 2 | c << 1
// | d) of the immediate is f of those bits.
template <typename F> constexpr int truth_table(F f)
{
    int imm = 0;
    for (int i = 0; i < 8; ++i)
        imm |= (f((i >> 2) & 1, (i >> 1) & 1, i & 1) & 1) << i;
    return imm;
}

constexpr int kRoundF = truth_table([](int b, int c, int d) { return (b & c) | (~b & d); });
constexpr int kRoundG = truth_table([](int b, int c, int d) { return (b & d) | (c & ~d); });
constexpr int kRoundH = truth_table([](int b, int c, int d) { return b ^ c ^ d; });
constexpr int kRoundI = truth_table([](int b, int c, int d) { return c ^ (b | ~d); });

// Transposes 16 rows of 16 words in place: four rounds of pairing, each exchanging twice the
// width of the one before (words, pairs of words, quarters, halves).
[[gnu::target("avx512f")]] inline void transpose16(__m512i r[16])
{
    __m512i t[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 16; i += 4) {
        r[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
        r[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
        r[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
        r[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    // Now quarter q of r[4g + j] holds word 4q + j of rows 4g to 4g + 3; the quarters of each
    // word gather across the four groups.
#pragma GCC unroll 16
    for (int i = 0; i < 4; ++i) {
        t[i] = _mm512_shuffle_i32x4(r[i], r[i + 4], 0x88);
        t[i + 4] = _mm512_shuffle_i32x4(r[i], r[i + 4], 0xdd);
        t[i + 8] = _mm512_shuffle_i32x4(r[i + 8], r[i + 12], 0x88);
        t[i + 12] = _mm512_shuffle_i32x4(r[i + 8], r[i + 12], 0xdd);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm512_shuffle_i32x4(t[i], t[i + 8], 0x88);
        r[i + 8] = _mm512_shuffle_i32x4(t[i], t[i + 8], 0xdd);
        r[i + 4] = _mm512_shuffle_i32x4(t[i + 4], t[i + 12], 0x88);
        r[i + 12] = _mm512_shuffle_i32x4(t[i + 4], t[i + 12], 0xdd);
    }
}

// Step i with the round function's value f and message word x.
[[gnu::target("avx512f"), gnu::always_inline]] inline void step16(__m512i& a, __m512i& b, __m512i& c,
                                                                  __m512i& d, __m512i f, __m512i x, int i)
{
    const __m512i t = d;
    d = c;
    c = b;
    const __m512i sum =
        _mm512_add_epi32(_mm512_add_epi32(a, f), _mm512_add_epi32(_mm512_set1_epi32(int(kSine[i])), x));
    b = _mm512_add_epi32(b, _mm512_rolv_epi32(sum, _mm512_set1_epi32(kShift[i / 16][i % 4])));
    a = t;
}

} // namespace

namespace {

constexpr int kRoundFunction[4] = {kRoundF, kRoundG, kRoundH, kRoundI};

// Message word of step i.
constexpr int message_word(int i)
{
    return i < 16 ? i : i < 32 ? (5 * i + 1) % 16 : i < 48 ? (3 * i + 5) % 16 : (7 * i) % 16;
}

// The sixteen steps of one round over Sets independent sets of sixteen lanes. A step waits on
// the one before (add, rotate, add), so a single set leaves the vector units idle most of the
// time; the steps of a second set fill those waits.
template <int Round, int Sets>
[[gnu::target("avx512f"), gnu::always_inline]] inline void round16(__m512i (&a)[Sets], __m512i (&b)[Sets],
                                                                   __m512i (&c)[Sets], __m512i (&d)[Sets],
                                                                   const __m512i (&x)[Sets][16])
{
    // Evaluated here, as the instruction's immediate must be even in an unoptimised build.
    constexpr int function = kRoundFunction[Round];
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) {
        const int i = 16 * Round + j;
#pragma GCC unroll 2
        for (int s = 0; s < Sets; ++s)
            step16(a[s], b[s], c[s], d[s], _mm512_ternarylogic_epi32(b[s], c[s], d[s], function),
                   x[s][message_word(i)], i);
    }
}

// Sets x 16 states, each advanced by its own block.
template <int Sets>
[[gnu::target("avx512f"), gnu::always_inline]] inline void transform_sets(uint32_t (*state)[16 * Sets],
                                                                          const uint8_t* const* block)
{
    // Each lane's block is one row; transposed, x[s][k] holds word k of every lane of set s
    // (MD5 is little-endian, as is the machine).
    __m512i x[Sets][16];
    __m512i in[Sets][4], a[Sets], b[Sets], c[Sets], d[Sets];
#pragma GCC unroll 2
    for (int s = 0; s < Sets; ++s) {
#pragma GCC unroll 16
        for (int l = 0; l < 16; ++l)
            x[s][l] = _mm512_loadu_si512(block[16 * s + l]);
        transpose16(x[s]);
#pragma GCC unroll 16
        for (int w = 0; w < 4; ++w)
            in[s][w] = _mm512_loadu_si512(&state[w][16 * s]);
        a[s] = in[s][0];
        b[s] = in[s][1];
        c[s] = in[s][2];
        d[s] = in[s][3];
    }
    round16<0>(a, b, c, d, x);
    round16<1>(a, b, c, d, x);
    round16<2>(a, b, c, d, x);
    round16<3>(a, b, c, d, x);
#pragma GCC unroll 2
    for (int s = 0; s < Sets; ++s) {
        const __m512i out[4] = {_mm512_add_epi32(a[s], in[s][0]), _mm512_add_epi32(b[s], in[s][1]),
                                _mm512_add_epi32(c[s], in[s][2]), _mm512_add_epi32(d[s], in[s][3])};
#pragma GCC unroll 16
        for (int w = 0; w < 4; ++w)
            _mm512_storeu_si512(&state[w][16 * s], out[w]);
    }
}

} // namespace

[[gnu::target("avx512f")]] void md5_transform16(uint32_t state[4][16], const uint8_t* const block[16])
{
    transform_sets<1>(state, block);
}

[[gnu::target("avx512f")]] void md5_transform32(uint32_t state[4][32], const uint8_t* const block[32])
{
    transform_sets<2>(state, block);
}

bool md5_sixteen_lanes()
{
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    return avx512;
}
#pragma GCC diagnostic pop
#else
void md5_transform16(uint32_t state[4][16], const uint8_t* const block[16])
{
    transform_each<16>(state, block);
}

void md5_transform32(uint32_t state[4][32], const uint8_t* const block[32])
{
    transform_each<32>(state, block);
}

bool md5_sixteen_lanes()
{
    return false;
}
#endif

void md5_update(Md5Context& ctx, const uint8_t* data, size_t length)
{
    size_t used = (ctx.count[0] >> 3) & 63;
    const uint64_t bits = (uint64_t(ctx.count[1]) << 32 | ctx.count[0]) + (uint64_t(length) << 3);
    ctx.count[0] = uint32_t(bits);
    ctx.count[1] = uint32_t(bits >> 32);
    while (length > 0) {
        const size_t take = std::min<size_t>(64 - used, length);
        std::memcpy(ctx.buffer + used, data, take);
        used += take;
        data += take;
        length -= take;
        if (used == 64) {
            md5_transform(ctx.state, ctx.buffer);
            used = 0;
        }
    }
}

Md5Digest md5_final(Md5Context& ctx)
{
    uint8_t length[8];
    store_le32(length, ctx.count[0]);
    store_le32(length + 4, ctx.count[1]);
    // One 1 bit, zeros up to 56 bytes modulo 64, then the original length.
    const size_t used = (ctx.count[0] >> 3) & 63;
    const size_t pad = used < 56 ? 56 - used : 120 - used;
    static constexpr uint8_t kPadding[64] = {0x80};
    md5_update(ctx, kPadding, pad);
    md5_update(ctx, length, 8);
    Md5Digest digest;
    for (int i = 0; i < 4; ++i)
        store_le32(digest.data() + 4 * i, ctx.state[i]);
    std::memset(&ctx, 0, sizeof(ctx));
    return digest;
}

Md5Digest md5(const uint8_t* data, size_t length)
{
    Md5Context ctx;
    md5_init(ctx);
    md5_update(ctx, data, length);
    return md5_final(ctx);
}

} // namespace framix::watermark
