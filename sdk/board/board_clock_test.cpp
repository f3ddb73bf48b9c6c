/*
 * Tests the clock conversions. They cover the year range and tick arithmetic of board_time_from,
 * and the words set_dsp_clock writes into a zeroed block while the process clock is set to a
 * chosen UTC time. They also cover the day carry and field split of fill_state_time, including a
 * date code that names no day.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "common/packet/date_code.h"
#include "platform/win32/windows.h"
#include "sdk/board/board_clock.h"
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
    // Each row holds a SYSTEMTIME, the expected status, the ticks and the date code. The years
    // 1999 and 2128 lie just outside 2000..2127, so only their status is compared.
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
    // The lower bound is 86398 s * 900 = 77,758,200 ticks. EXPECT_GE allows the process clock to
    // have moved on before it is read.
    EXPECT_GE(words[layout::clock::kTicks], 77'758'200u);
    EXPECT_EQ(words[layout::clock::kNewTime], 1u);
    EXPECT_TRUE(win32::debug_output::contains("Host ticks="));
    process_clock::set_utc(1998, 5, 5, 0, 0, 0);
    // The block is zeroed again, so a new-time word of 0 after the 1998 call shows that the failed
    // set stored nothing.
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
    // 77,760,000 ticks make one day, so 77,760,100 moves to the next day with 100 ticks left,
    // which is 100 * 1000 / 900 = 111 ms. A value of -900 moves back one day to 23:59:59. The rows
    // cover leap and non-leap Februaries and a year change in each direction.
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
        // The 0xCD fill marks bytes the call must leave alone, and reserved[0] is checked to still
        // hold it.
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
    // This code's month field is 13 and its day field is 0. It is logged and kept as it is, while
    // the 900 ticks past one day still give second 1.
    fill_state_time(st, static_cast<uint16_t>(10 << 9 | 13 << 5 | 0), 77'760'900, 2000, log);
    EXPECT_EQ(st.month, 13);
    EXPECT_EQ(st.second, 1);
    EXPECT_TRUE(win32::debug_output::contains("names no day"));
}

} // namespace
