/*
 * Turns per-section sizes and alignments into per-category totals, then derives from those totals
 * either the bytes an image needs or the absolute address of every category in a memory window.
 * category_totals runs first; memory_needs_bytes, compute_layout and packed_offsets read only its
 * CategoryTotals, and stack_above_heap judges what compute_layout returns. Cached and locked
 * categories grow upward from the window's start, with the heap after them, while uncached
 * categories are placed downward from its end with the stack boundary below them.
 */
#include "sdk/dspman/loader/image_layout.h"

#include <numeric>

namespace qmb::loader {

bool category_totals(std::span<const SectionShape> sections, CategoryTotals& out)
{
    // Resetting first leaves every size 0 and every alignment 1, so an empty span yields zero
    // totals and true.
    out = CategoryTotals{};
    for (const SectionShape& s : sections) {
        const int c = s.category;
        // Each section starts at the next multiple of its own alignment: data sections of 9744
        // (align 4) then 18908 (align 64) give roundup(9744, 64) = 9792, then 9792 + 18908 =
        // 28700.
        out.size[c] = roundup(out.size[c], s.alignment) + s.size;
        // The category alignment is the least common multiple of its sections' alignments, e.g.
        // lcm(4, 64) = 64; on a false return out keeps the totals summed so far.
        out.alignment[c] = std::lcm(out.alignment[c], int64_t(s.alignment));
        if (out.alignment[c] > INT32_MAX)
            return false;
    }
    return true;
}

int64_t memory_needs_bytes(const CategoryTotals& t, bool packed)
{
    const auto& n = t.size;
    const auto& a = t.alignment;
    // Packed sizing leaves out the bss categories and aligns only the step from text to data, the
    // same offsets packed_offsets returns.
    if (packed)
        return roundup(
            roundup(n[kText], a[kData]) + n[kData] + n[kLockedText] + n[kLockedData] + n[kUncachedData], 4);
    // Unpacked sizing does not place uncached categories, so any uncached bytes make the result
    // -1.
    if (n[kUncachedData] > 0 || n[kUncachedBss] > 0)
        return -1;
    const bool locked_text = n[kLockedText] > 0;
    const bool locked_data = n[kLockedData] > 0 || n[kLockedBss] > 0;
    int64_t v = n[kText];
    v = roundup(v, a[kData]) + n[kData];
    v = roundup(v, a[kBss]) + n[kBss];
    // The 0x8000 and 0x4000 boundaries apply only to non-empty locked categories and are measured
    // from offset 0 here, while compute_layout rounds absolute addresses.
    if (locked_text)
        v = roundup(v, 0x8000);
    v = roundup(v, a[kLockedText]) + n[kLockedText];
    if (locked_text)
        v = roundup(v, 64);
    if (locked_data)
        v = roundup(v, 0x4000);
    v = roundup(v, a[kLockedData]) + n[kLockedData];
    v = roundup(v, a[kLockedBss]) + n[kLockedBss];
    if (locked_data)
        v = roundup(v, 64);
    return roundup(v, 4);
}

Layout compute_layout(const CategoryTotals& t, uint32_t begin, uint32_t memory_length)
{
    const auto& n = t.size;
    const auto& a = t.alignment;
    const bool locked_text = n[kLockedText] > 0;
    const bool locked_data = n[kLockedData] > 0 || n[kLockedBss] > 0;
    Layout l;
    auto& b = l.base;
    // In 64 bits, begin 0xFC000000 plus 64 MiB gives end 0x100000000 instead of wrapping to 0.
    l.end = int64_t(begin) + memory_length;
    b[kText] = begin;
    b[kData] = roundup(b[kText] + n[kText], a[kData]);
    b[kBss] = roundup(b[kData] + n[kData], a[kBss]);
    b[kLockedText] = roundup(b[kBss] + n[kBss], a[kLockedText]);
    // Trace: bss ending at 0x10074 aligns to 0x10080 for 16-byte locked text, then to 0x18000.
    if (locked_text)
        b[kLockedText] = roundup(b[kLockedText], 0x8000);
    b[kLockedData] = roundup(b[kLockedText] + n[kLockedText], a[kLockedData]);
    if (locked_text)
        b[kLockedData] = roundup(b[kLockedData], 64);
    if (locked_data)
        b[kLockedData] = roundup(b[kLockedData], 0x4000);
    b[kLockedBss] = roundup(b[kLockedData] + n[kLockedData], a[kLockedBss]);
    l.heap_begin = roundup(b[kLockedBss] + n[kLockedBss], 4);
    if (locked_data)
        l.heap_begin = roundup(l.heap_begin, 64);
    // Uncached bss ends exactly at end and uncached data sits below it, each base rounded down to
    // its alignment; empty categories leave both bases at end.
    b[kUncachedBss] = rounddown(l.end - n[kUncachedBss], a[kUncachedBss]);
    b[kUncachedData] = rounddown(b[kUncachedBss] - n[kUncachedData], a[kUncachedData]);
    // rounddown floors, so a window too small for the uncached bytes gives a negative stack_begin
    // below heap_begin.
    l.stack_begin = rounddown(b[kUncachedData], 0x10000);
    l.locked_text_size = roundup(n[kLockedText], 64);
    // Locked data size runs from the locked data base to heap_begin, so it covers locked bss and
    // padding too.
    l.locked_data_size = roundup(l.heap_begin - b[kLockedData], 64);
    return l;
}

bool stack_above_heap(const Layout& l)
{
    // word keeps the low 32 bits and reads them as signed, so 0x80000000 becomes the smallest
    // int32_t.
    const auto word = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
    return word(l.stack_begin) > word(l.heap_begin) && l.stack_begin > l.heap_begin;
}

std::array<int64_t, kCategoryCount> packed_offsets(const CategoryTotals& t)
{
    std::array<int64_t, kCategoryCount> o;
    o.fill(-1);
    o[kText] = 0;
    // Only data is aligned; each later offset follows directly on the previous size, so with 64
    // bytes of text and only uncached data besides, uncached data starts at 64.
    o[kData] = roundup(t.size[kText], t.alignment[kData]);
    o[kLockedText] = o[kData] + t.size[kData];
    o[kLockedData] = o[kLockedText] + t.size[kLockedText];
    o[kUncachedData] = o[kLockedData] + t.size[kLockedData];
    return o;
}

} // namespace qmb::loader
