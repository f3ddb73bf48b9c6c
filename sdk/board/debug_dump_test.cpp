/*
 * Builds a 16 KiB SDRAM image holding a marker record and its buffer at chosen offsets, then
 * checks the dumped file's text and the refusal of record values that leave the window. The dumps
 * go to the real file through the host path and are read back.
 */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"
#include "sdk/board/debug_dump.h"

namespace {

using namespace qmb::board;

// An SDRAM image with the firmware's record at `at`.
std::vector<uint8_t> sdram_with_record(uint32_t at, uint32_t wrapped, uint32_t size, uint32_t write,
                                       uint32_t start_physical, const std::string& buffer, uint32_t buffer_at)
{
    std::vector<uint8_t> sdram(0x4000, 0);
    std::memcpy(&sdram[at], kDebugPrintMarker, sizeof kDebugPrintMarker);
    auto put = [&](uint32_t offset, uint32_t v) { std::memcpy(&sdram[at + offset], &v, 4); };
    // Offsets match the reader's record layout: wrap flag 0x40, size 0x48, write offset 0x4C,
    // start 0x50.
    put(0x40, wrapped);
    put(0x48, size);
    put(0x4C, write);
    put(0x50, start_physical);
    std::memcpy(&sdram[buffer_at], buffer.data(), buffer.size());
    return sdram;
}

std::string read_dump()
{
    std::ifstream in(win32::host_path(kDebugPrintFile));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DebugDump, WritesTheBufferInTheOrderItWasPrinted)
{
    constexpr uint32_t kPhysical = 0x80000000;
    qmb::core::DebugLog log(1);
    // Wrapped: the older text runs from the write offset to the end.
    auto sdram = sdram_with_record(128, 1, 16, 6, kPhysical + 0x1000, "WORLD\nHELLO     ", 0x1000);
    ASSERT_EQ(dump_debug_print({sdram.data(), 0x4000, kPhysical}, kDebugPrintFile, log), 0);
    EXPECT_EQ(read_dump(), std::string("HELLO     WORLD\n"));
    // Not wrapped: only bytes 0..5 before the write offset are kept, and the record at 64
    // exercises the scan's 64-byte step.
    sdram = sdram_with_record(64, 0, 16, 6, kPhysical + 0x1000, "WORLD\nxxxxxxxxxx", 0x1000);
    ASSERT_EQ(dump_debug_print({sdram.data(), 0x4000, kPhysical}, kDebugPrintFile, log), 0);
    EXPECT_EQ(read_dump(), "WORLD\n");
}

TEST(DebugDump, RecordValuesOutsideSdramAreRefused)
{
    constexpr uint32_t kPhysical = 0x80000000;
    qmb::core::DebugLog log(1);
    // Removing the file first shows that a failed dump creates none.
    std::remove(win32::host_path(kDebugPrintFile).c_str());
    std::vector<uint8_t> none(0x4000, 0);
    EXPECT_EQ(dump_debug_print({none.data(), 0x4000, kPhysical}, kDebugPrintFile, log), -1);
    EXPECT_FALSE(std::ifstream(win32::host_path(kDebugPrintFile)).good());
    struct Case
    {
        uint32_t size, write, start;
    };
    // A write offset past size, a size too big for the window from offset 0x1000, a start 16 bytes
    // below the window, a start just past its end, and a size that would overflow.
    for (Case c :
         {Case{16, 17, kPhysical + 0x1000}, Case{0x4000, 0, kPhysical + 0x1000}, Case{16, 0, kPhysical - 16},
          Case{16, 0, kPhysical + 0x4000}, Case{0xFFFFFFFF, 0, kPhysical}}) {
        auto sdram = sdram_with_record(0, 1, c.size, c.write, c.start, "", 0x1000);
        std::string text;
        EXPECT_EQ(debug_print_text({sdram.data(), 0x4000, kPhysical}, text, log), -1)
            << c.size << " " << c.start;
    }
    // A marker in the last bytes of SDRAM has no room for its record.
    std::vector<uint8_t> tail(0x1000, 0);
    // At 0x1000 - 64 only 64 bytes remain, fewer than the 0x54 the record needs.
    std::memcpy(&tail[0x1000 - 64], kDebugPrintMarker, sizeof kDebugPrintMarker);
    std::string text;
    EXPECT_EQ(debug_print_text({tail.data(), 0x1000, kPhysical}, text, log), -1);
}

} // namespace
