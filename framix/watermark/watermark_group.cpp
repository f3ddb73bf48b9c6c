#include "framix/watermark/watermark_group.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace framix::watermark {

int watermark_select_carriers(const WatermarkConstants& k, int count_index, int block,
                              const int16_t levels[64], uint8_t flags[64])
{
    const bool luma = block < 4;
    const auto& candidates = luma ? k.luma_candidates : k.chroma_candidates;
    const int examined = luma ? k.luma_counts[count_index] : k.chroma_counts[count_index];
    const int cap = luma ? k.luma_cap : k.chroma_cap;
    std::memset(flags, 0, 64);
    int selected = 0;
    for (int i = 0; i < examined && selected < cap; ++i) {
        const int pos = candidates[i];
        if (std::abs(levels[pos]) >= 2 && !flags[pos]) {
            flags[pos] = 1;
            ++selected;
        }
    }
    return selected;
}

void watermark_message_bytes(const int16_t levels[64], const uint8_t flags[64], uint8_t out[64])
{
    // Without branches: the verifier runs this on every block of the stream. For a carrier,
    // sign(v) x (|v| with bit 0 cleared) differs from v by one exactly when |v| is odd.
#ifdef __SSE2__
    const __m128i one = _mm_set1_epi16(1), low_byte = _mm_set1_epi16(0xff), zero = _mm_setzero_si128();
    auto eight = [&](__m128i v, __m128i f) {
        const __m128i odd = _mm_and_si128(_mm_and_si128(f, v), one);
        // All ones where v >= 0: there the step is -odd, (odd ^ -1) + 1; elsewhere +odd.
        const __m128i positive = _mm_xor_si128(_mm_srai_epi16(v, 15), _mm_set1_epi16(-1));
        const __m128i step = _mm_sub_epi16(_mm_xor_si128(odd, positive), positive);
        return _mm_and_si128(_mm_add_epi16(v, step), low_byte);
    };
    for (int j = 0; j < 64; j += 16) {
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + j));
        const __m128i lo =
            eight(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + j)), _mm_unpacklo_epi8(f, zero));
        const __m128i hi = eight(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + j + 8)),
                                 _mm_unpackhi_epi8(f, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(lo, hi));
    }
#else
    for (int j = 0; j < 64; ++j) {
        const int v = levels[j];
        const int odd = flags[j] & v & 1;
        const int toward_zero = v < 0 ? odd : -odd;
        out[j] = static_cast<uint8_t>((v + toward_zero) & 0xff);
    }
#endif
}

std::array<uint8_t, 64> watermark_key_block(const WatermarkConstants& k, const int32_t key[16])
{
    std::array<uint8_t, 64> block{};
    for (int i = 0; i < 16; ++i)
        block[k.key_placement[i]] = static_cast<uint8_t>(key[i] & 0xff);
    return block;
}

void watermark_expected_bits(const Md5Digest& digest, uint8_t* bits, int count)
{
    const int from_digest = std::min(count, 128);
    int i = 0;
    // Whole digest bytes eight bits at a time (one bit a byte, most significant first).
    for (; i + 8 <= from_digest; i += 8) {
        const uint64_t byte = digest[static_cast<size_t>(i >> 3)];
        // Bit 7 - j of the byte to bit 8 j of the word (byte j in memory, the machine being
        // little-endian), through a multiply that spreads it.
        const uint64_t spread = ((byte * 0x8040201008040201ull) >> 7) & 0x0101010101010101ull;
        std::memcpy(bits + i, &spread, 8);
    }
    for (; i < from_digest; ++i)
        bits[i] = (digest[static_cast<size_t>(i >> 3)] >> (7 - (i & 7))) & 1;
    if (count > 128)
        std::memset(bits + 128, digest[0] >> 7, static_cast<size_t>(count - 128));
}

bool watermark_block_is_zero(const int16_t levels[64])
{
#ifdef __SSE2__
    __m128i any = _mm_setzero_si128();
    for (int j = 0; j < 64; j += 8)
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + j)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xffff;
#else
    for (int j = 0; j < 64; ++j)
        if (levels[j])
            return false;
    return true;
#endif
}

} // namespace framix::watermark
