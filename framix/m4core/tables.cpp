// init_tables: scans, default matrices, escape limits and the flat VLC lookups.
#include <cstring>

#include "framix/m4core/decoder_state.h"
#include "framix/m4core/vlc_data.h"

namespace m4dec {

namespace {

uint32_t code_of(const CodeRow& row, int& len)
{
    len = static_cast<int>(std::strlen(row.bits));
    uint32_t code = 0;
    for (int i = 0; i < len; ++i)
        code = code << 1 | static_cast<uint32_t>(row.bits[i] - '0');
    return code;
}

// Every index whose top bits are the code maps to it; lookups show `bits` bits.
void place(VlcEntry* table, const CodeRow& row, int bits)
{
    int len = 0;
    const uint32_t code = code_of(row, len);
    const uint32_t first = code << (bits - len);
    const uint32_t count = 1u << (bits - len);
    for (uint32_t i = 0; i < count; ++i)
        table[first + i] = VlcEntry{row.value, static_cast<uint8_t>(len), 0};
}

// A code no longer than the first level fills it directly; a longer one goes to the second-level
// table of its first bits, taken from `next` on the first such code. False when the layout has
// no room left (the table then lacks the code, and init refuses the instance).
template <typename Layout>
bool place_two_level(VlcEntry (&table)[Layout::kEntries], int& next, const CodeRow& row)
{
    int len = 0;
    const uint32_t code = code_of(row, len);
    if (len <= Layout::kFirstBits) {
        place(table, row, Layout::kFirstBits);
        return true;
    }
    VlcEntry& head = table[code >> (len - Layout::kFirstBits)];
    if (!head.sub) {
        constexpr int second = 1 << Layout::kSecondBits;
        if (head.length != 0 || next + second > Layout::kEntries)
            return false;
        head = VlcEntry{static_cast<int16_t>(next), 0, 1};
        next += second;
    }
    // The entries of the second level keep the whole code's length.
    const uint32_t rest = code & ((1u << (len - Layout::kFirstBits)) - 1);
    const uint32_t first = rest << (Layout::kMaxLength - len);
    const uint32_t count = 1u << (Layout::kMaxLength - len);
    for (uint32_t i = 0; i < count; ++i)
        table[head.value + first + i] = VlcEntry{row.value, static_cast<uint8_t>(len), 0};
    return true;
}

template <typename Layout, size_t N>
bool fill_two_level(VlcEntry (&table)[Layout::kEntries], const CodeRow (&rows)[N],
                    const CodeRow* extra = nullptr)
{
    std::memset(table, 0, sizeof(table));
    int next = 1 << Layout::kFirstBits;
    bool complete = true;
    for (const CodeRow& row : rows)
        complete = place_two_level<Layout>(table, next, row) && complete;
    if (extra)
        complete = place_two_level<Layout>(table, next, *extra) && complete;
    return complete;
}

template <size_t N, size_t M> void fill(VlcEntry (&table)[M], const CodeRow (&rows)[N], int bits)
{
    std::memset(table, 0, sizeof(table));
    for (const CodeRow& row : rows)
        place(table, row, bits);
}

// The coefficient tables with their escape code.
bool fill_tcoef(VlcEntry (&table)[TcoefLayout::kEntries], const CodeRow (&rows)[102])
{
    const CodeRow escape{kTcoefEscapeBits, kTcoefEscape};
    return fill_two_level<TcoefLayout>(table, rows, &escape);
}

void escape_limits(const CodeRow (&rows)[102], int16_t (&max_level)[2][64], int16_t (&max_run)[2][32])
{
    std::memset(max_level, 0, sizeof(max_level));
    std::memset(max_run, 0xff, sizeof(max_run)); // -1: no code with that level
    for (const CodeRow& row : rows) {
        const int last = row.value >> 12, run = (row.value >> 6) & 63, level = row.value & 63;
        if (level > max_level[last][run])
            max_level[last][run] = static_cast<int16_t>(level);
        if (run > max_run[last][level])
            max_run[last][level] = static_cast<int16_t>(run);
    }
}

} // namespace

bool init_tables(M4coreTables& t)
{
    std::memcpy(t.scan[0], kZigzag, 64);
    std::memcpy(t.scan[1], kAlternateHorizontal, 64);
    std::memcpy(t.scan[2], kAlternateVertical, 64);
    escape_limits(kTcoefIntra, t.intra_max_level, t.intra_max_run);
    escape_limits(kTcoefInter, t.inter_max_level, t.inter_max_run);
    fill(t.mcbpc_intra, kMcbpcIntra, 9);
    fill(t.mcbpc_inter, kMcbpcInter, 9);
    fill(t.cbpy, kCbpy, 6);
    return fill_tcoef(t.tcoef_intra, kTcoefIntra) && fill_tcoef(t.tcoef_inter, kTcoefInter) &&
           fill_two_level<MvdLayout>(t.mvd, kMvd) && fill_two_level<DcLumaLayout>(t.dc_luma, kDcSizeLuma) &&
           fill_two_level<DcChromaLayout>(t.dc_chroma, kDcSizeChroma);
}

} // namespace m4dec
