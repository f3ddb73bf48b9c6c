/*
 * Turns the board's code tables into bits on a BitWriter: each put_ function looks up the code of
 * one syntax element and appends it, followed by any sign, escape or marker bits. Coefficient
 * events go through an index built once per table on first use. The index maps (last, run, level)
 * straight to a code and keeps the per-run and per-level limits that the two shorter escapes
 * subtract from.
 */
#include "vboard/encoder/vlc_codes.h"

#include <algorithm>
#include <cstdlib>

#include "vboard/encoder/mpeg4_tables.h"

namespace vboard::mpeg4enc {
namespace {

void put_code(BitWriter& w, const Vlc& c)
{
    w.put(c.code, c.length);
}

// One coefficient table turned round: (last, run, level) -> code, with the largest level of
// each (last, run) and the longest run of each (last, level) that the escapes count from.
struct TcoefIndex
{
    static constexpr int kRuns = 64, kLevels = 32;
    // Points into the table given to the constructor, so that table must outlive the index; every
    // table entry must have a run below 64 and a level below 32.
    const Vlc* code[2][kRuns][kLevels] = {};
    int max_level[2][kRuns] = {};
    // -1 marks a level that no code of that last value has; for such a level escape 2 is not
    // tried.
    int max_run[2][kLevels];

    explicit TcoefIndex(const TcoefCode (&table)[kTcoefCodes])
    {
        for (auto& r : max_run)
            std::fill(std::begin(r), std::end(r), -1);
        for (const TcoefCode& t : table) {
            code[t.last][t.run][t.level] = &t.vlc;
            max_level[t.last][t.run] = std::max(max_level[t.last][t.run], int(t.level));
            max_run[t.last][t.level] = std::max(max_run[t.last][t.level], int(t.run));
        }
    }

    const Vlc* find(int last, int run, int level) const
    {
        // A level of 0 or less also gives null, so escape 1 finds a code only when the magnitude
        // is above the run's largest level.
        if (run < 0 || run >= kRuns || level < 1 || level >= kLevels)
            return nullptr;
        return code[last][run][level];
    }
};

const TcoefIndex& index_of(bool intra)
{
    // Built on the first call and shared by all later calls.
    static const TcoefIndex kIntra(kIntraTcoef);
    static const TcoefIndex kInter(kInterTcoef);
    return intra ? kIntra : kInter;
}

} // namespace

void put_tcoef(BitWriter& w, bool intra, bool last, int run, int level)
{
    const TcoefIndex& t = index_of(intra);
    const int l = last ? 1 : 0;
    const int magnitude = std::abs(level);
    const int sign = level < 0 ? 1 : 0;
    if (const Vlc* c = t.find(l, run, magnitude)) {
        put_code(w, *c);
        w.put_bit(sign);
        return;
    }
    if (run < TcoefIndex::kRuns && t.max_level[l][run] > 0) {
        // Escape 1 example: if the largest level of run 2 is 5, level 7 is sent as the escape, a 0
        // bit, the code of run 2 level 2, and the sign.
        if (const Vlc* c = t.find(l, run, magnitude - t.max_level[l][run])) {
            put_code(w, kTcoefEscape);
            w.put_bit(0);
            put_code(w, *c);
            w.put_bit(sign);
            return;
        }
    }
    if (magnitude < TcoefIndex::kLevels && t.max_run[l][magnitude] >= 0) {
        // Escape 2 takes away the longest run of this level plus one; a run that is not beyond
        // that longest run becomes negative, finds no code, and falls through to escape 3.
        if (const Vlc* c = t.find(l, run - t.max_run[l][magnitude] - 1, magnitude)) {
            put_code(w, kTcoefEscape);
            w.put(0b10, 2);
            put_code(w, *c);
            w.put_bit(sign);
            return;
        }
    }
    // Escape 3 has a fixed length: the last bit, a 6-bit run, a marker, the level in 12-bit two's
    // complement, and a marker; a level of -3 goes out as 0xffd.
    put_code(w, kTcoefEscape);
    w.put(0b11, 2);
    w.put_bit(l);
    w.put(static_cast<uint32_t>(run), 6);
    w.put_bit(1);
    w.put(static_cast<uint32_t>(level) & 0xfff, 12);
    w.put_bit(1);
}

void put_mcbpc_intra(BitWriter& w, int cbpc)
{
    put_code(w, kMcbpcIntra[cbpc & 3]);
}

void put_mcbpc_inter(BitWriter& w, int cbpc)
{
    put_code(w, kMcbpcInter[cbpc & 3]);
}

void put_cbpy(BitWriter& w, int cbpy, bool intra)
{
    // Inter patterns are looked up complemented: for example, cbpy 3 uses entry 12.
    put_code(w, kCbpy[(intra ? cbpy : 15 - cbpy) & 15]);
}

void put_mvd(BitWriter& w, int mvd)
{
    const int magnitude = std::abs(mvd);
    // All magnitudes of 32 or more share the last entry, and a zero difference has no sign bit.
    put_code(w, kMvdMagnitude[magnitude < 32 ? magnitude : 32]);
    if (mvd != 0)
        w.put_bit(mvd < 0 ? 1 : 0);
}

void put_dc_diff(BitWriter& w, bool luma, int diff)
{
    // The size is the bit count of the magnitude: a diff of -5 has size 3, and its value bits are
    // -5 + 8 - 1 = 2, that is 010.
    int size = 0;
    for (int m = std::abs(diff); m; m >>= 1)
        ++size;
    const int row = size < 12 ? size : 12; // a differential of the encoder's stays within 12 bits
    put_code(w, luma ? kDcSizeLuma[row] : kDcSizeChroma[row]);
    if (size == 0)
        return;
    // Negative differentials are sent as the ones' complement of their magnitude.
    w.put(static_cast<uint32_t>(diff > 0 ? diff : diff + (1 << size) - 1), size);
    // Only sizes above 8 carry a marker bit after the value.
    if (size > 8)
        w.put_bit(1);
}

} // namespace vboard::mpeg4enc
