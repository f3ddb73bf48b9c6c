#include "qmb/FRAMIX.h"

#include <bit>
#include <cstddef>

namespace {

// Segment of a magnitude whose segment 0 covers [0, 32): each further segment doubles.
int segment_of(unsigned magnitude)
{
    int width = std::bit_width(magnitude);
    return width <= 5 ? 0 : width - 5;
}

// The A-law -> mu-law and mu-law -> A-law magnitude maps of the G.711 code conversion tables,
// as (first code of a run, how the run maps) rows; the run lasts until the next row.
struct ConversionRun
{
    int first;
    int scale; // magnitude = (c * scale) / 2 + offset for scale 1, 2 or 4
    int offset;
};

constexpr ConversionRun kALawToULawRuns[] = {
    {0, 4, 1},   // 2c + 1
    {8, 2, 8},   // c + 8
    {24, 1, 20}, // (c >> 1) + 20
    {32, 2, 4},  // c + 4
    {45, 2, 3},  // c + 3
    {47, 2, 2},  // c + 2
    {63, 2, 1},  // c + 1
    {79, 2, 0},  // c
};

constexpr ConversionRun kULawToALawRuns[] = {
    {0, 1, 0},    // c >> 1
    {16, 2, -8},  // c - 8
    {33, 4, -40}, // 2c - 40
    {36, 2, -4},  // c - 4
    {48, 0, 45},  // 45
    {49, 2, -2},  // c - 2
    {64, 2, -1},  // c - 1
    {80, 2, 0},   // c
};

template <std::size_t N> constexpr int convert_magnitude(const ConversionRun (&runs)[N], int c)
{
    const ConversionRun* run = &runs[0];
    for (const ConversionRun& r : runs)
        if (c >= r.first)
            run = &r;
    return (c * run->scale) / 2 + run->offset;
}

} // namespace

unsigned char G711::ALawEncode(short sample)
{
    // A negative sample is taken as its ones' complement, so -1 and 0 land in the two
    // innermost intervals of opposite sign.
    int value = sample;
    int sign = 0x80;
    if (value < 0) {
        value = -value - 1;
        sign = 0;
    }
    unsigned magnitude = static_cast<unsigned>(value) >> 3; // the 13 most significant bits
    int seg = segment_of(magnitude);
    unsigned mantissa = (magnitude >> (seg == 0 ? 1 : seg)) & 0x0F;
    return static_cast<unsigned char>((sign | seg << 4 | mantissa) ^ 0x55);
}

int G711::ALawDecode(unsigned char code)
{
    int c = code ^ 0x55;
    int seg = (c >> 4) & 7;
    int mantissa = c & 0x0F;
    // Middle of the code's interval, in 16-bit units.
    int magnitude = seg == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (seg - 1);
    return (c & 0x80) ? magnitude : -magnitude;
}

unsigned char G711::ULawEncode(short sample)
{
    // int arithmetic: 32767 + 132 does not fit the 16 bits of the sample.
    int value = sample;
    int mask = 0xFF;
    if (value < 0) {
        value = -value - 1;
        mask = 0x7F;
    }
    int biased = value + 132;
    if (biased > 0x7F00)
        biased = 0x7F00;
    unsigned scaled = static_cast<unsigned>(biased) >> 3;
    int seg = segment_of(scaled);
    unsigned mantissa = (scaled >> seg) & 0x0F;
    return static_cast<unsigned char>((seg << 4 | mantissa) ^ mask);
}

int G711::ULawDecode(unsigned char code)
{
    int c = ~code & 0xFF;
    int seg = (c >> 4) & 7;
    int mantissa = c & 0x0F;
    int magnitude = (((mantissa << 3) + 132) << seg) - 132;
    return (c & 0x80) ? -magnitude : magnitude;
}

unsigned char G711::ALawToULaw(unsigned char code)
{
    int c = (code & 0x7F) ^ 0x55;
    int m = convert_magnitude(kALawToULawRuns, c);
    return static_cast<unsigned char>((code & 0x80) ^ m ^ 0x7F);
}

unsigned char G711::ULawToALaw(unsigned char code)
{
    int c = (code & 0x7F) ^ 0x7F;
    int a = convert_magnitude(kULawToALawRuns, c);
    return static_cast<unsigned char>((code & 0x80) ^ a ^ 0x55);
}

unsigned int G711::ALawEncode(unsigned char* dst, short* src, unsigned int srcBytes)
{
    unsigned int count = srcBytes / 2;
    if (count != 0 && (dst == nullptr || src == nullptr))
        return 0;
    for (unsigned int i = 0; i < count; ++i)
        dst[i] = ALawEncode(src[i]);
    return count;
}

unsigned int G711::ALawDecode(short* dst, const unsigned char* src, unsigned int count)
{
    if (count != 0 && (dst == nullptr || src == nullptr))
        return 0;
    for (unsigned int i = 0; i < count; ++i)
        dst[i] = static_cast<short>(ALawDecode(src[i]));
    return count * 2;
}

unsigned int G711::ULawEncode(unsigned char* dst, short* src, unsigned int srcBytes)
{
    unsigned int count = srcBytes / 2;
    if (count != 0 && (dst == nullptr || src == nullptr))
        return 0;
    for (unsigned int i = 0; i < count; ++i)
        dst[i] = ULawEncode(src[i]);
    return count;
}

unsigned int G711::ULawDecode(short* dst, const unsigned char* src, unsigned int count)
{
    if (count != 0 && (dst == nullptr || src == nullptr))
        return 0;
    for (unsigned int i = 0; i < count; ++i)
        dst[i] = static_cast<short>(ULawDecode(src[i]));
    return count * 2;
}

unsigned int G711::ALawToULaw(unsigned char* dst, const unsigned char* src, unsigned int count)
{
    if (count != 0 && (dst == nullptr || src == nullptr))
        return 0;
    for (unsigned int i = 0; i < count; ++i)
        dst[i] = ALawToULaw(src[i]);
    return count;
}

unsigned int G711::ULawToALaw(unsigned char* dst, const unsigned char* src, unsigned int count)
{
    if (count != 0 && (dst == nullptr || src == nullptr))
        return 0;
    for (unsigned int i = 0; i < count; ++i)
        dst[i] = ULawToALaw(src[i]);
    return count;
}
