/*
 * Encodes and decodes 4-bit IMA ADPCM. Each code holds a sign and three magnitude bits that
 * approximate the difference from the predictor, in fractions of a step taken from an 89-entry
 * table. Encode and Decode update predictor and stepIndex the same way, so a decoder started from
 * the encoder's state follows its reconstruction. The buffer forms run these per nibble, low
 * nibble first.
 */
#include "qmb/FRAMIX.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kStepSizes[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};
constexpr int kLastStepIndex = 88;
static_assert(sizeof(kStepSizes) / sizeof(kStepSizes[0]) == kLastStepIndex + 1);

// Indexed by the magnitude (sign masked off): magnitudes 0 to 3 lower the index by one, 4 to 7
// raise it by 2, 4, 6 or 8.
constexpr int kIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// The state is public and callers set it directly (often from a stream byte), so an index past
// the table is taken as its last row rather than read out of range.
int checked_index(unsigned char index)
{
    return std::min<int>(index, kLastStepIndex);
}

unsigned char adjusted_index(int index, unsigned int code)
{
    return static_cast<unsigned char>(std::clamp(index + kIndexAdjust[code & 7], 0, kLastStepIndex));
}

short limited(int value)
{
    return static_cast<short>(std::clamp(value, -32768, 32767));
}

} // namespace

void IMA_ADPCM::EncodeInit(short first, short second)
{
    predictor = first;
    // The start index is the first entry not below the first difference, or 88; e.g. first 0,
    // second 100: entry 27 (97) is below 100, so the index stops at 28 (107).
    int distance = std::min(std::abs(int{second} - int{first}), 32767);
    int index = 0;
    while (index < kLastStepIndex && kStepSizes[index] < distance)
        ++index;
    stepIndex = static_cast<unsigned char>(index);
}

unsigned int IMA_ADPCM::Encode(short sample)
{
    int index = checked_index(stepIndex);
    unsigned int code = 0;
    int diff = int{sample} - int{predictor};
    if (diff < 0) {
        code = 8;
        diff = -diff;
    }
    int step = kStepSizes[index];
    // vpdiff gains exactly what Decode adds for each set bit; e.g. step 16, difference 20: bit 4
    // is set, 4 remains, which exceeds neither 8 nor 4, so code 4 and vpdiff 2 + 16 = 18.
    int vpdiff = step >> 3;
    // Only a difference strictly greater than the step sets a bit; streams this coder wrote
    // have always been made this way, and the decoder does not care.
    if (diff > step) {
        code |= 4;
        diff -= step;
        vpdiff += step;
    }
    step >>= 1;
    if (diff > step) {
        code |= 2;
        diff -= step;
        vpdiff += step;
    }
    step >>= 1;
    if (diff > step) {
        code |= 1;
        vpdiff += step;
    }
    predictor = limited((code & 8) ? predictor - vpdiff : predictor + vpdiff);
    stepIndex = adjusted_index(index, code);
    return code;
}

int IMA_ADPCM::Decode(unsigned int code)
{
    int index = checked_index(stepIndex);
    int step = kStepSizes[index];
    // The step was read before the index moves, so the new index affects only the next code.
    stepIndex = adjusted_index(index, code);
    int vpdiff = step >> 3;
    if (code & 4)
        vpdiff += step;
    if (code & 2)
        vpdiff += step >> 1;
    if (code & 1)
        vpdiff += step >> 2;
    predictor = limited((code & 8) ? predictor - vpdiff : predictor + vpdiff);
    return predictor;
}

unsigned int IMA_ADPCM::Encode(unsigned char* dst, int dstBitOffset, const short* src, unsigned int srcBytes)
{
    unsigned int count = srcBytes / 2;
    if (dstBitOffset < 0 || (count != 0 && (dst == nullptr || src == nullptr)))
        return 0;
    unsigned char* out = dst + (dstBitOffset >> 3);
    // Bit 2 of the offset picks the nibble, so offsets 4 to 7 all start in the high nibble.
    bool high = (dstBitOffset & 4) != 0;
    for (unsigned int i = 0; i < count; ++i) {
        unsigned int code = Encode(src[i]);
        if (high) {
            *out = static_cast<unsigned char>((*out & 0x0F) | code << 4);
            ++out;
        } else {
            *out = static_cast<unsigned char>(code);
        }
        high = !high;
    }
    return count * 4;
}

unsigned int IMA_ADPCM::Decode(short* dst, const unsigned char* src, int srcBitOffset, unsigned int srcBits)
{
    unsigned int count = srcBits / 4;
    if (srcBitOffset < 0 || (count != 0 && (dst == nullptr || src == nullptr)))
        return 0;
    const unsigned char* in = src + (srcBitOffset >> 3);
    bool high = (srcBitOffset & 4) != 0;
    for (unsigned int i = 0; i < count; ++i) {
        // The pointer advances only after a high nibble, so each byte gives its low code, then its
        // high one.
        unsigned int code = high ? *in++ >> 4 : *in & 0x0F;
        dst[i] = static_cast<short>(Decode(code));
        high = !high;
    }
    return count * 2;
}
