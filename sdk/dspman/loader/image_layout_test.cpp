/*
 * Checks the layout arithmetic against hand-traced numbers: the category table, totals of a real
 * section list, locked boundaries, uncached placement from the top, windows reaching 4 GiB or too
 * small, the stack-above-heap rule around 0x80000000, and the least-common-multiple limit.
 */
#include "sdk/dspman/loader/image_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace qmb::loader {
namespace {

CategoryTotals totals(const std::vector<SectionShape>& sections)
{
    CategoryTotals t;
    // A refused section list fails the test without stopping it, and t is still returned.
    EXPECT_TRUE(category_totals(sections, t));
    return t;
}

TEST(ImageLayout, CategoryTableFollowsMemoryKindCodeAndContents)
{
    EXPECT_EQ(category_of(0, true, true), kText);
    EXPECT_EQ(category_of(1, true, true), kText);
    EXPECT_EQ(category_of(2, true, true), kLockedText);
    EXPECT_EQ(category_of(0, false, true), kData);
    EXPECT_EQ(category_of(1, false, true), kUncachedData);
    EXPECT_EQ(category_of(2, false, true), kLockedData);
    EXPECT_EQ(category_of(0, false, false), kBss);
    EXPECT_EQ(category_of(1, false, false), kUncachedBss);
    EXPECT_EQ(category_of(2, false, false), kLockedBss);
}

TEST(ImageLayout, ShippedImageNumbers)
{
    const CategoryTotals t =
        totals({{198464, 64, kText}, {9744, 4, kData}, {18908, 64, kData}, {22552, 8, kBss}});
    EXPECT_EQ(t.size[kText], 198464);
    // 9744 rounded up to 64 is 9792, and 9792 + 18908 = 28700; the category alignment is lcm(4,
    // 64) = 64.
    EXPECT_EQ(t.size[kData], 28700);
    EXPECT_EQ(t.alignment[kData], 64);
    EXPECT_EQ(t.size[kBss], 22552);
    // Packed sizing omits bss: 198464 is already a multiple of 64, and 198464 + 28700 = 227164,
    // itself a multiple of 4.
    EXPECT_EQ(memory_needs_bytes(t, true), 227164);
    const Layout l = compute_layout(t, 0, 32 << 20);
    EXPECT_EQ(l.base[kText], 0);
    EXPECT_EQ(l.base[kData], 198464);
    // Data ends at 198464 + 28700 = 227164, which rounds up to 227168 for the 8-byte bss
    // alignment.
    EXPECT_EQ(l.base[kBss], 227168);
    // With no locked or uncached sections the heap follows bss directly; 249720 is already a
    // multiple of 4.
    EXPECT_EQ(l.heap_begin, 227168 + 22552);
}

TEST(ImageLayout, LockedCategoriesGetTheirBoundaries)
{
    // text 100, data 10, bss 6, locked text 40 (align 16), locked data 8, locked bss 4.
    const CategoryTotals t = totals({{100, 4, kText},
                                     {10, 2, kData},
                                     {6, 2, kBss},
                                     {40, 16, kLockedText},
                                     {8, 8, kLockedData},
                                     {4, 4, kLockedBss}});
    // Bss ends at 0x10074, rounded to 0x10080 for 16-byte locked text, then to the 0x8000
    // boundary; locked data 0x18028 goes to 0x18040, then to 0x1C000.
    const Layout l = compute_layout(t, 0x10000, 0x100000);
    EXPECT_EQ(l.base[kData], 0x10064);
    EXPECT_EQ(l.base[kBss], 0x1006E);
    EXPECT_EQ(l.base[kLockedText], 0x18000); // 0x8000 boundary
    EXPECT_EQ(l.base[kLockedData], 0x1C000); // 64, then 0x4000 boundary
    EXPECT_EQ(l.base[kLockedBss], 0x1C008);
    EXPECT_EQ(l.heap_begin, 0x1C040); // roundup4 then 64
    // Locked text of 40 bytes rounds up to 64, and locked data spans 0x1C000 to the heap at
    // 0x1C040.
    EXPECT_EQ(l.locked_text_size, 64);
    EXPECT_EQ(l.locked_data_size, 64);
    // Not packed: 100 -> 110 -> 116 -> 0x8000 + 40 -> 64 -> 0x4000 boundary (0xC000) + 8 + 4 -> 64.
    EXPECT_EQ(memory_needs_bytes(t, false), 0xC040);
}

TEST(ImageLayout, UncachedSectionsSitAtTheTopBelowTheStack)
{
    const CategoryTotals t =
        totals({{64, 64, kText}, {0x1234, 16, kUncachedData}, {0x100, 32, kUncachedBss}});
    // The window runs from 0x01000000 to 0x01400000.
    const Layout l = compute_layout(t, 0x01000000, 0x00400000);
    EXPECT_EQ(l.end, 0x01400000);
    EXPECT_EQ(l.base[kUncachedBss], 0x01400000 - 0x100);
    // Uncached bss starts at 0x013FFF00; minus 0x1234 is 0x013FECCC, rounded down to 16 gives
    // 0x013FECC0.
    EXPECT_EQ(l.base[kUncachedData], (0x01400000 - 0x100 - 0x1234) & ~0xF);
    // 0x013FECC0 rounded down to 64 KiB is 0x013F0000.
    EXPECT_EQ(l.stack_begin, 0x013F0000);
    EXPECT_EQ(memory_needs_bytes(t, false), -1); // needs packing
    const auto o = packed_offsets(t);
    // With 64 bytes of text and empty data and locked categories, uncached data follows text at
    // 64; bss is not carried in a packed image.
    EXPECT_EQ(o[kUncachedData], 64);
    EXPECT_EQ(o[kBss], -1);
}

TEST(ImageLayout, MemoryEndingAtFourGigabytesDoesNotWrap)
{
    const CategoryTotals t = totals({{0x1000, 64, kText}, {0x100, 8, kUncachedData}});
    const Layout l = compute_layout(t, 0xFC000000, 64 << 20);
    EXPECT_EQ(l.end, 0x100000000);
    // 0x100000000 - 0x100 = 0xFFFFFF00, already 8-aligned.
    EXPECT_EQ(l.base[kUncachedData], 0xFFFFFF00);
    EXPECT_EQ(l.stack_begin, 0xFFFF0000);
    EXPECT_GT(l.stack_begin, l.heap_begin);
}

TEST(ImageLayout, TooSmallMemoryPutsTheStackBelowTheHeap)
{
    const CategoryTotals t = totals({{0x1000, 64, kText}, {0x2000, 8, kUncachedData}});
    // End is 0x1000, so uncached data starts at 0x1000 - 0x2000 = -0x1000 and the stack at
    // rounddown(-0x1000, 0x10000) = -0x10000, below the heap at 0x1000.
    const Layout l = compute_layout(t, 0, 0x1000);
    EXPECT_LE(l.stack_begin, l.heap_begin); // rounddown of a negative address stays below
    EXPECT_LT(l.base[kUncachedData], 0);
}

TEST(ImageLayout, StackAboveHeapComparesSignedWords)
{
    const CategoryTotals small = totals({{0x1000, 64, kText}});
    const CategoryTotals uncached = totals({{0x1000, 64, kText}, {0x2000, 8, kUncachedData}});
    struct Case
    {
        const char* what;
        const CategoryTotals& t;
        uint32_t begin;
        uint32_t length;
        bool fits;
    };
    const Case cases[] = {
        {"low memory", small, 0x01000000, 0x00400000, true},
        {"straddles 0x80000000", small, 0x7FFF0000, 0x30000, false},
        {"ends at 0x80000000: the stack starts at the lowest word", small, 0x7FFC0000, 0x40000, false},
        {"ends below 0x80000000", small, 0x7FFC0000, 0x3FFFC, true},
        {"starts at 0x80000000", small, 0x80000000, 0x00400000, true},
        {"ends at 4 GiB", small, 0xFC000000, 64 << 20, true},
        {"stack below the heap", small, 0, 0x1000, false},
        {"uncached sections below address 0", uncached, 0, 0x1000, false},
        // The words alone would pass this one: stack 0x70010000 is above heap 0xF0001000 signed.
        {"uncached sections wrap below the image",
         totals({{0x1000, 64, kText}, {0x80000000, 8, kUncachedBss}}), 0xF0000000, 0x10000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The trace names the failing case, so one loop covers every window.
        EXPECT_EQ(stack_above_heap(compute_layout(c.t, c.begin, c.length)), c.fits);
    }
}

TEST(ImageLayout, HugeLeastCommonMultipleIsRefused)
{
    std::vector<SectionShape> sections;
    // The third alignment pushes the least common multiple past INT32_MAX, which category_totals
    // must refuse.
    for (uint32_t a : {32749u, 32719u, 32717u})
        sections.push_back({4, a, kData});
    CategoryTotals t;
    EXPECT_FALSE(category_totals(sections, t));
}

} // namespace
} // namespace qmb::loader
