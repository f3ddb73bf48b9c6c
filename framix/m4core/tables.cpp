// init_tables: scans, default matrices, escape limits and the flat VLC lookups.
#include <cstring>

#include "framix/m4core/decoder_state.h"
#include "framix/m4core/vlc_data.h"

namespace m4dec {

namespace {

// Every index whose top bits are the code maps to it; lookups show `bits` bits.
void place(VlcEntry* table, const CodeRow& row, int bits)
{
    const int len = static_cast<int>(std::strlen(row.bits));
    uint32_t code = 0;
    for (int i = 0; i < len; ++i)
        code = code << 1 | static_cast<uint32_t>(row.bits[i] - '0');
    const uint32_t first = code << (bits - len);
    const uint32_t count = 1u << (bits - len);
    for (uint32_t i = 0; i < count; ++i)
        table[first + i] = VlcEntry{row.value, static_cast<uint8_t>(len), 0};
}

template <size_t N, size_t M> void fill(VlcEntry (&table)[M], const CodeRow (&rows)[N], int bits)
{
    std::memset(table, 0, sizeof(table));
    for (const CodeRow& row : rows)
        place(table, row, bits);
}

// The coefficient tables with their escape code.
void fill_tcoef(VlcEntry (&table)[4096], const CodeRow (&rows)[102])
{
    fill(table, rows, 12);
    place(table, CodeRow{kTcoefEscapeBits, kTcoefEscape}, 12);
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

void init_tables(M4coreTables& t)
{
    std::memcpy(t.scan[0], kZigzag, 64);
    std::memcpy(t.scan[1], kAlternateHorizontal, 64);
    std::memcpy(t.scan[2], kAlternateVertical, 64);
    escape_limits(kTcoefIntra, t.intra_max_level, t.intra_max_run);
    escape_limits(kTcoefInter, t.inter_max_level, t.inter_max_run);
    fill_tcoef(t.tcoef_intra, kTcoefIntra);
    fill_tcoef(t.tcoef_inter, kTcoefInter);
    fill(t.mvd, kMvd, 12);
    fill(t.dc_luma, kDcSizeLuma, 12);
    fill(t.dc_chroma, kDcSizeChroma, 12);
    fill(t.mcbpc_intra, kMcbpcIntra, 9);
    fill(t.mcbpc_inter, kMcbpcInter, 9);
    fill(t.cbpy, kCbpy, 6);
}

} // namespace m4dec
