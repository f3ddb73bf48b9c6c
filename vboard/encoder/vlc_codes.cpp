#include "vboard/encoder/vlc_codes.h"

#include <cstdlib>
#include <map>
#include <tuple>

#include "framix/m4core/vlc_data.h"

namespace vboard::mpeg4enc {
namespace {

struct Code
{
    uint32_t bits = 0;
    int length = 0;
};

Code code_of(const char* text)
{
    Code c;
    for (const char* p = text; *p; ++p) {
        c.bits = c.bits << 1 | (*p == '1');
        ++c.length;
    }
    return c;
}

void put_code(BitWriter& w, const Code& c)
{
    w.put(c.bits, c.length);
}

// One coefficient table turned round: event -> code, with the largest level of each (last, run)
// and the longest run of each (last, level) for the escapes.
struct TcoefTable
{
    std::map<std::tuple<int, int, int>, Code> codes;
    int max_level[2][64] = {};
    int max_run[2][64] = {}; // index min(level, 63); -1 when absent

    explicit TcoefTable(const m4dec::CodeRow (&rows)[102])
    {
        for (auto& r : max_run)
            for (int& v : r)
                v = -1;
        for (const auto& row : rows) {
            const int last = row.value >> 12 & 1, run = row.value >> 6 & 63, level = row.value & 63;
            codes[{last, run, level}] = code_of(row.bits);
            max_level[last][run] = std::max(max_level[last][run], level);
            max_run[last][level] = std::max(max_run[last][level], run);
        }
    }

    const Code* find(int last, int run, int level) const
    {
        const auto it = codes.find({last, run, level});
        return it == codes.end() ? nullptr : &it->second;
    }
};

const TcoefTable& table(bool intra)
{
    static const TcoefTable kIntra(m4dec::kTcoefIntra);
    static const TcoefTable kInter(m4dec::kTcoefInter);
    return intra ? kIntra : kInter;
}

template <size_t N> Code lookup(const m4dec::CodeRow (&rows)[N], int value)
{
    for (const auto& r : rows)
        if (r.value == value)
            return code_of(r.bits);
    return {};
}

} // namespace

void put_tcoef(BitWriter& w, bool intra, bool last, int run, int level)
{
    const TcoefTable& t = table(intra);
    const int l = last ? 1 : 0;
    const int magnitude = std::abs(level);
    const int sign = level < 0 ? 1 : 0;
    const Code escape = code_of(m4dec::kTcoefEscapeBits);
    if (const Code* c = t.find(l, run, magnitude)) {
        put_code(w, *c);
        w.put_bit(sign);
        return;
    }
    if (run < 64 && t.max_level[l][run] > 0 && magnitude > t.max_level[l][run]) {
        if (const Code* c = t.find(l, run, magnitude - t.max_level[l][run])) {
            put_code(w, escape);
            w.put_bit(0);
            put_code(w, *c);
            w.put_bit(sign);
            return;
        }
    }
    if (magnitude < 64 && t.max_run[l][magnitude] >= 0 && run > t.max_run[l][magnitude]) {
        if (const Code* c = t.find(l, run - t.max_run[l][magnitude] - 1, magnitude)) {
            put_code(w, escape);
            w.put(0b10, 2);
            put_code(w, *c);
            w.put_bit(sign);
            return;
        }
    }
    put_code(w, escape);
    w.put(0b11, 2);
    w.put_bit(l);
    w.put(static_cast<uint32_t>(run), 6);
    w.put_bit(1);
    w.put(static_cast<uint32_t>(level) & 0xfff, 12);
    w.put_bit(1);
}

void put_mcbpc_intra(BitWriter& w, int cbpc)
{
    put_code(w, lookup(m4dec::kMcbpcIntra, 3 | cbpc << 4));
}

void put_mcbpc_inter(BitWriter& w, int cbpc)
{
    put_code(w, lookup(m4dec::kMcbpcInter, 0 | cbpc << 4));
}

void put_cbpy(BitWriter& w, int cbpy, bool intra)
{
    put_code(w, lookup(m4dec::kCbpy, intra ? cbpy : 15 - cbpy));
}

void put_mvd(BitWriter& w, int mvd)
{
    put_code(w, lookup(m4dec::kMvd, std::abs(mvd)));
    if (mvd != 0)
        w.put_bit(mvd < 0 ? 1 : 0);
}

void put_dc_diff(BitWriter& w, bool luma, int diff)
{
    int size = 0;
    for (int m = std::abs(diff); m; m >>= 1)
        ++size;
    put_code(w, lookup(luma ? m4dec::kDcSizeLuma : m4dec::kDcSizeChroma, size));
    if (size == 0)
        return;
    // Negative differentials are sent as the ones' complement of their magnitude.
    w.put(static_cast<uint32_t>(diff > 0 ? diff : diff + (1 << size) - 1), size);
    if (size > 8)
        w.put_bit(1);
}

} // namespace vboard::mpeg4enc
