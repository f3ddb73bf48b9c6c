#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/packet/date_code.h"
#include "platform/win32/windows.h"
#include "sdk/board/board_clock.h"
#include "sdk/board/debug_dump.h"
#include "sdk/board/shared_layout.h"

namespace {

using namespace qmb::board;
using qmb::packet::pack_date_code;

TEST(BoardClock, PcTimeToBoardTime)
{
    struct Case
    {
        SYSTEMTIME utc;
        int status;
        int32_t ticks;
        uint16_t date_code;
    };
    const Case cases[] = {
        {{2009, 6, 0, 30, 23, 59, 59, 999}, 0, 77'759'999, pack_date_code(2009, 6, 30)},
        {{2000, 1, 0, 1, 0, 0, 0, 0}, 0, 0, pack_date_code(2000, 1, 1)},
        {{2032, 2, 0, 29, 12, 0, 0, 1}, 0, 38'880'000, pack_date_code(2032, 2, 29)}, // not 2000 again
        {{2127, 12, 0, 31, 0, 0, 1, 0}, 0, 900, pack_date_code(2127, 12, 31)},
        {{1999, 12, 0, 31, 0, 0, 0, 0}, -1, 0, 0},
        {{2128, 1, 0, 1, 0, 0, 0, 0}, -1, 0, 0},
    };
    for (const Case& c : cases) {
        BoardTime t;
        EXPECT_EQ(board_time_from(c.utc, &t), c.status) << c.utc.wYear;
        if (c.status != 0)
            continue;
        EXPECT_EQ(t.ticks, c.ticks) << c.utc.wYear;
        EXPECT_EQ(t.date_code, c.date_code) << c.utc.wYear;
    }
}

TEST(BoardClock, SetWritesTheClockBlockWithTheNewTimeFlag)
{
    process_clock::ScopedRate rate(1);
    process_clock::set_utc(2031, 12, 31, 23, 59, 58, 0);
    std::vector<uint32_t> words(layout::clock::kWords, 0);
    WordBlock clock(words.data(), 4 * layout::clock::kWords);
    qmb::core::DebugLog log(2);
    win32::debug_output::clear();
    ASSERT_EQ(set_dsp_clock(clock, log), 0);
    EXPECT_EQ(words[layout::clock::kDateCode], pack_date_code(2031, 12, 31));
    EXPECT_GE(words[layout::clock::kTicks], 77'758'200u);
    EXPECT_EQ(words[layout::clock::kNewTime], 1u);
    EXPECT_TRUE(win32::debug_output::contains("Host ticks="));
    process_clock::set_utc(1998, 5, 5, 0, 0, 0);
    words.assign(words.size(), 0);
    EXPECT_EQ(set_dsp_clock(clock, log), -1);
    EXPECT_EQ(words[layout::clock::kNewTime], 0u);
}

// DSP (DateCode, ticks) pairs into StateTime fields, across the day carries.
TEST(BoardClock, StateTimeCarriesDaysAndSplitsTicks)
{
    struct Case
    {
        uint16_t date;
        int64_t ticks;
        int year_base;
        int year, month, day, hour, minute, second, ms;
    };
    const Case cases[] = {
        {pack_date_code(2008, 2, 28), 77'760'100, 2000, 2008, 2, 29, 0, 0, 0, 111},
        {pack_date_code(2007, 2, 28), 77'760'100, 2000, 2007, 3, 1, 0, 0, 0, 111},
        {pack_date_code(2000, 2, 28), 77'760'100, 2000, 2000, 2, 29, 0, 0, 0, 111},
        {pack_date_code(2010, 3, 1), -900, 2000, 2010, 2, 28, 23, 59, 59, 0},
        {pack_date_code(2010, 1, 1), -900, 2000, 2009, 12, 31, 23, 59, 59, 0},
        {pack_date_code(2099, 12, 31), 77'760'000, 2000, 2100, 1, 1, 0, 0, 0, 0},
        {pack_date_code(2045, 7, 4), 45'123'456, 2000, 2045, 7, 4, 13, 55, 37, 173},
        {pack_date_code(2045, 7, 4), 0, 100, 145, 7, 4, 0, 0, 0, 0}, // the display frame callback's year
    };
    qmb::core::DebugLog log(1);
    for (const Case& c : cases) {
        StateTime st;
        std::memset(&st, 0xCD, sizeof st);
        fill_state_time(st, c.date, c.ticks, c.year_base, log);
        EXPECT_EQ(st.year, c.year);
        EXPECT_EQ(st.month, c.month);
        EXPECT_EQ(st.day, c.day);
        EXPECT_EQ(st.hour, c.hour);
        EXPECT_EQ(st.minute, c.minute);
        EXPECT_EQ(st.second, c.second);
        EXPECT_EQ(st.millisecond, c.ms) << c.ticks;
        EXPECT_EQ(st.zero, 0);
        EXPECT_EQ(st.flag, 1u);
        EXPECT_EQ(st.reserved[0], 0xCD); // bytes 24..63 are the caller's
    }
    // A DSP date that names no day stays as it is, with a line; the time is still split.
    win32::debug_output::clear();
    StateTime st{};
    fill_state_time(st, static_cast<uint16_t>(10 << 9 | 13 << 5 | 0), 77'760'900, 2000, log);
    EXPECT_EQ(st.month, 13);
    EXPECT_EQ(st.second, 1);
    EXPECT_TRUE(win32::debug_output::contains("names no day"));
}

// An SDRAM image with the firmware's record at `at`.
std::vector<uint8_t> sdram_with_record(uint32_t at, uint32_t wrapped, uint32_t size, uint32_t write,
                                       uint32_t start_physical, const std::string& buffer, uint32_t buffer_at)
{
    std::vector<uint8_t> sdram(0x4000, 0);
    std::memcpy(&sdram[at], kDebugPrintMarker, sizeof kDebugPrintMarker);
    auto put = [&](uint32_t offset, uint32_t v) { std::memcpy(&sdram[at + offset], &v, 4); };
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
    sdram = sdram_with_record(64, 0, 16, 6, kPhysical + 0x1000, "WORLD\nxxxxxxxxxx", 0x1000);
    ASSERT_EQ(dump_debug_print({sdram.data(), 0x4000, kPhysical}, kDebugPrintFile, log), 0);
    EXPECT_EQ(read_dump(), "WORLD\n");
}

TEST(DebugDump, RecordValuesOutsideSdramAreRefused)
{
    constexpr uint32_t kPhysical = 0x80000000;
    qmb::core::DebugLog log(1);
    std::remove(win32::host_path(kDebugPrintFile).c_str());
    std::vector<uint8_t> none(0x4000, 0);
    EXPECT_EQ(dump_debug_print({none.data(), 0x4000, kPhysical}, kDebugPrintFile, log), -1);
    EXPECT_FALSE(std::ifstream(win32::host_path(kDebugPrintFile)).good());
    struct Case
    {
        uint32_t size, write, start;
    };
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
    std::memcpy(&tail[0x1000 - 64], kDebugPrintMarker, sizeof kDebugPrintMarker);
    std::string text;
    EXPECT_EQ(debug_print_text({tail.data(), 0x1000, kPhysical}, text, log), -1);
}

} // namespace
