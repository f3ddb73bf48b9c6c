/*
 * Tests find_log_record on small SDRAM images built in plain vectors. LogImage writes a marker and
 * the four record words at a chosen offset, byte-reversed or not. A table of cases checks whether
 * the record is found and which older and newer parts it yields, in both byte orders. A second
 * test checks that a truncated marker near the end of an odd-sized image is never compared past
 * the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/daq/target_log.h"

namespace daq {
namespace {

// A small SDRAM image with a record at a 64-byte boundary.
struct LogImage
{
    // The physical address the image pretends to start at, so a buffer start word is written as
    // kBase plus an offset into the vector.
    static constexpr uint64_t kBase = 0x20000000;
    std::vector<uint8_t> sdram = std::vector<uint8_t>(0x1000, 0);
    void record(uint32_t at, const char* marker, uint32_t wrapped, uint32_t size, uint32_t write_offset,
                uint32_t start, bool swap)
    {
        // The terminating zero is copied too, because the search compares strlen + 1 bytes of the
        // marker.
        std::memcpy(&sdram[at], marker, std::strlen(marker) + 1);
        auto put = [&](uint32_t offset, uint32_t v) {
            // With swap set, each word is stored byte-reversed, so the search reads back the
            // written value only when it is also given swap true.
            if (swap)
                v = __builtin_bswap32(v);
            std::memcpy(&sdram[at + offset], &v, 4);
        };
        put(kLogRecordWrapped, wrapped);
        put(kLogRecordSize, size);
        put(kLogRecordWriteOffset, write_offset);
        put(kLogRecordBufferStart, start);
    }
};

TEST(TargetLog, RecordGivesTheOlderAndNewerPartsInsideSdram)
{
    struct Case
    {
        const char* name;
        uint32_t wrapped, size, write_offset, start;
        int found;
        uint32_t older_offset, older_length, newer_offset, newer_length;
    };
    // The buffer lies 0x800 bytes into the image, clear of the record written at 0x40, which ends
    // at 0x94.
    const uint32_t start = LogImage::kBase + 0x800;
    // Traced through the search: "wrapped" gives older at 0x800 + 0x10 = 0x810 with 0x400 - 0x10 =
    // 0x3F0 bytes. The clamped size is 0x1000 - 0x800 = 0x800, leaving 0x7F0 older bytes. Failing
    // cases expect zeros because parts is cleared before any return.
    const Case cases[] = {
        {"not wrapped", 0, 0x400, 0x10, start, 1, 0, 0, 0x800, 0x10},
        {"wrapped", 1, 0x400, 0x10, start, 1, 0x810, 0x3F0, 0x800, 0x10},
        {"size past the end is clamped", 1, 0x10000, 0x10, start, 1, 0x810, 0x7F0, 0x800, 0x10},
        {"write offset beyond size", 1, 0x400, 0x401, start, 0, 0, 0, 0, 0},
        {"buffer below SDRAM", 0, 0x400, 0, 0x100, 0, 0, 0, 0, 0},
        {"buffer past SDRAM", 0, 0x400, 0, uint32_t(LogImage::kBase + 0x1000), 0, 0, 0, 0, 0},
    };
    for (bool swap : {false, true}) {
        for (const Case& c : cases) {
            LogImage image;
            image.record(0x40, kTargetLogMarker, c.wrapped, c.size, c.write_offset, c.start, swap);
            LogParts parts;
            EXPECT_EQ(
                find_log_record(image.sdram.data(), 0x1000, LogImage::kBase, kTargetLogMarker, swap, &parts),
                c.found)
                << c.name;
            EXPECT_EQ(parts.older_offset, c.older_offset) << c.name;
            EXPECT_EQ(parts.older_length, c.older_length) << c.name;
            EXPECT_EQ(parts.newer_offset, c.newer_offset) << c.name;
            EXPECT_EQ(parts.newer_length, c.newer_length) << c.name;
            // The other variant's marker is not this one.
            EXPECT_EQ(
                find_log_record(image.sdram.data(), 0x1000, LogImage::kBase, kTargetLogMarker2, swap, &parts),
                0);
        }
    }
}

// The image is 0x1014 bytes. The last offset looked at is 0xFC0, where 0xFC0 + 0x54 = 0x1014 just
// fits, so the marker bytes at 0x1000 are never compared.
TEST(TargetLog, MarkerNearTheEndOfAnOddSizedSdramIsNotReadPastIt)
{
    // 0x1000 + 20 bytes: the last 64-byte offset leaves too little room for a record.
    std::vector<uint8_t> sdram(0x1000 + 20, 0);
    std::memcpy(&sdram[0x1000], kTargetLogMarker, 20); // truncated marker at the end
    LogParts parts;
    EXPECT_EQ(find_log_record(sdram.data(), static_cast<uint32_t>(sdram.size()), 0, kTargetLogMarker, false,
                              &parts),
              0);
    // hostLogFind clears parts and reports nothing found, so newer reads back as null.
    EXPECT_EQ(hostLogFind(&parts), 0);
    EXPECT_EQ(parts.newer, nullptr);
}

} // namespace
} // namespace daq
