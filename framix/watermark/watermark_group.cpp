#include "framix/watermark/watermark_group.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace framix::watermark {

int watermark_select_carriers(const WatermarkConstants& k, int count_index, int block,
                              const int16_t levels[64], uint8_t carriers[64])
{
    const bool luma = block < 4;
    const auto& candidates = luma ? k.luma_candidates : k.chroma_candidates;
    const int examined = luma ? k.luma_counts[count_index] : k.chroma_counts[count_index];
    const int cap = luma ? k.luma_cap : k.chroma_cap;
    // Without branches on the levels, which a decoder's blocks make unpredictable: every
    // candidate is written to the next place and kept only when it carries.
    uint64_t taken = 0; // a position listed twice is one carrier
    int selected = 0;
    for (int i = 0; i < examined; ++i) {
        const int pos = candidates[i];
        const uint64_t bit = uint64_t{1} << pos;
        const int level = levels[pos];
        const bool take = (level >= 2 || level <= -2) && !(taken & bit) && selected < cap;
        carriers[selected] = static_cast<uint8_t>(pos);
        selected += take;
        taken |= take ? bit : 0;
    }
    return selected;
}

void watermark_message_bytes(const int16_t levels[64], const uint8_t* carriers, int count, uint8_t out[64])
{
#ifdef __SSE2__
    const __m128i low_byte = _mm_set1_epi16(0xff);
    for (int j = 0; j < 64; j += 16) {
        const __m128i lo =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + j)), low_byte);
        const __m128i hi =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + j + 8)), low_byte);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(lo, hi));
    }
#else
    for (int j = 0; j < 64; ++j)
        out[j] = static_cast<uint8_t>(levels[j] & 0xff);
#endif
    // A carrier's magnitude loses bit 0: sign(v) x (|v| & ~1) is v moved one toward zero
    // when |v| is odd.
    for (int i = 0; i < count; ++i) {
        const int v = levels[carriers[i]];
        const int odd = v & 1;
        out[carriers[i]] = static_cast<uint8_t>((v < 0 ? v + odd : v - odd) & 0xff);
    }
}

std::array<uint8_t, 64> watermark_key_block(const WatermarkConstants& k, const int32_t key[16])
{
    std::array<uint8_t, 64> block{};
    for (int i = 0; i < 16; ++i)
        block[k.key_placement[i]] = static_cast<uint8_t>(key[i] & 0xff);
    return block;
}

uint64_t watermark_large_levels(const int16_t levels[64], int chunks)
{
    uint64_t large = 0;
#ifdef __SSE2__
    // |v| >= 2 is v + 1 above 2 as an unsigned 16-bit value, which also holds at the ends of
    // the 16-bit range (where a magnitude does not fit).
    const __m128i one = _mm_set1_epi16(1), two = _mm_set1_epi16(2), zero = _mm_setzero_si128();
    for (int chunk = 0; chunk < chunks; ++chunk) {
        const int16_t* p = levels + 16 * chunk;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        const __m128i small_a = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_add_epi16(a, one), two), zero);
        const __m128i small_b = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_add_epi16(b, one), two), zero);
        const uint32_t small = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(small_a, small_b)));
        large |= uint64_t{~small & 0xffffu} << (16 * chunk);
    }
#else
    for (int j = 0; j < 16 * chunks; ++j)
        if (levels[j] >= 2 || levels[j] <= -2)
            large |= uint64_t{1} << j;
#endif
    return large;
}

} // namespace framix::watermark
