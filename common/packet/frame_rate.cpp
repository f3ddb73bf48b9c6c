/*
 * Looks up, for NTSC or PAL and a number of frames per second, a bitmask of the slots to keep in
 * each second. There is one table per standard, indexed by the rate, and compile-time checks tie
 * each row of a table to its bit count.
 */
#include "common/packet/frame_rate.h"

#include "common/packet/packet_status.h"

#include <array>
#include <bit>
#include <cstddef>

namespace qmb::packet {

namespace {

// Row f has f bits set over the 30 (NTSC) or 25 (PAL) slots, spread over the second, bit 0 among them.
constexpr std::array<uint32_t, 31> kNtsc = {
    0,          0x1,        0x8001,     0x100401,   0x408081,   0x1041041,  0x2108421,  0x2222111,
    0x8889111,  0x9124489,  0x9249249,  0x9494949,  0x1494A529, 0x14A952A5, 0x152AA955, 0x15555555,
    0x2AAB5555, 0x2AD5AB55, 0x2B5AD6B5, 0x2DADAD6D, 0x2DB6DB6D, 0x1BBBB76D, 0x2DDDDDDD, 0x1EEEF777,
    0x3DDEEF77, 0x3DEF7DEF, 0x1FBFBF7F, 0x1FF7FDFF, 0x1FFFBFFF, 0x1FFFFFFF, 0x3FFFFFFF,
};

// 19 frames: the six dropped slots spread evenly (2, 6, 10, 14, 19, 23).
constexpr std::array<uint32_t, 26> kPal = {
    0,        0x1,       0x2001,   0x10101,  0x41041,   0x108421,  0x111111,  0x224489,  0x249249,
    0x494949, 0x94A529,  0xA54AA5, 0x555555, 0x1555555, 0x1AAAB55, 0x1AB5AB5, 0x1ADB5B5, 0xDB6DB7,
    0xEDDBB7, 0x177BBBB, 0xF7BDEF, 0xFDF7DF, 0xFEFEFF,  0xFFEFFF,  0xFFFFFF,  0x1FFFFFF,
};

template <size_t N> constexpr bool rows_have_their_count(const std::array<uint32_t, N>& t)
{
    for (size_t f = 0; f < N; ++f) {
        // Row f must have exactly f bits set, and every row except the empty one must keep slot 0.
        if (std::popcount(t[f]) != static_cast<int>(f) || (f > 0 && (t[f] & 1) == 0))
            return false;
        // No bit at or above position N - 1 may be set, which is 30 for NTSC and 25 for PAL.
        if (t[f] >> (N - 1) != 0)
            return false;
    }
    return true;
}
static_assert(rows_have_their_count(kNtsc));
static_assert(rows_have_their_count(kPal));

} // namespace

int frame_rate_bitmask(int standard, int frames_per_second, uint32_t* mask)
{
    if (mask == nullptr)
        return kErrNullPointer;
    if (standard != kStandardNtsc && standard != kStandardPal)
        return kErrVideoStandard;
    int top = standard == kStandardNtsc ? 30 : 25;
    // The rate indexes the table directly, so 0 is allowed and gives an empty mask; *mask is left
    // untouched on any error.
    if (frames_per_second < 0 || frames_per_second > top)
        return kErrValue;
    *mask = standard == kStandardNtsc ? kNtsc[frames_per_second] : kPal[frames_per_second];
    return kOk;
}

} // namespace qmb::packet
