// Memory categories of the image sections and the arithmetic that sizes and lays out an
// image in DSP memory. Pure: no object, no handle.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qmb::loader {

enum Category : int
{
    kText = 0,
    kData = 1,
    kBss = 2,
    kLockedText = 3,
    kLockedData = 4,
    kLockedBss = 5,
    kUncachedData = 6,
    kUncachedBss = 7,
    kCategoryCount = 8,
};

// Rows: code, initialized data, zero-filled data; columns: memory kind 0 cached, 1 uncached, 2 locked.
inline constexpr Category kCategoryTable[3][3] = {
    {kText, kText, kLockedText},
    {kData, kUncachedData, kLockedData},
    {kBss, kUncachedBss, kLockedBss},
};

inline Category category_of(uint8_t memory_kind, bool code, bool initialized)
{
    return kCategoryTable[code ? 0 : initialized ? 1 : 2][memory_kind];
}

// Widths are 64-bit so that sums of 32-bit section sizes and addresses near 4 GiB cannot wrap.
inline int64_t roundup(int64_t v, int64_t a)
{
    return (v + a - 1) / a * a;
}
inline int64_t rounddown(int64_t v, int64_t a)
{
    const int64_t q = v / a;
    return (q * a > v ? q - 1 : q) * a;
}

struct SectionShape
{
    uint32_t size = 0;
    uint32_t alignment = 1;
    Category category = kText;
};

struct CategoryTotals
{
    std::array<int64_t, kCategoryCount> size{};
    std::array<int64_t, kCategoryCount> alignment{1, 1, 1, 1, 1, 1, 1, 1};
};

// False when a least common multiple of alignments leaves 31 bits.
bool category_totals(std::span<const SectionShape> sections, CategoryTotals& out);

// The image's size in bytes: packed images hold text, data, locked text, locked data and
// uncached data back to back. -1 for an unpacked image with uncached sections.
int64_t memory_needs_bytes(const CategoryTotals& t, bool packed);

struct Layout
{
    std::array<int64_t, kCategoryCount> base{};
    int64_t heap_begin = 0;
    int64_t stack_begin = 0;
    int64_t locked_text_size = 0;
    int64_t locked_data_size = 0;
    int64_t end = 0;
};

Layout compute_layout(const CategoryTotals& t, uint32_t begin, uint32_t memory_length);

// Whether the stack starts above the heap, so the memory holds the image. The starts are
// compared as the signed 32-bit words the image is given: a memory that straddles 0x80000000
// does not hold it. The exact comparison must hold too, so that a layout whose words wrapped
// (uncached sections below address 0) is never taken for one that fits.
bool stack_above_heap(const Layout& l);

// Where each copied category starts in a packed image: text, data, locked text, locked
// data, uncached data; -1 for the categories a packed image does not carry.
std::array<int64_t, kCategoryCount> packed_offsets(const CategoryTotals& t);

} // namespace qmb::loader
