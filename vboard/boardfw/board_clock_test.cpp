// The board clock's calendar.
#include <gtest/gtest.h>

#include "vboard/boardfw/board_clock.h"

namespace vboard::boardfw {
namespace {

TEST(BoardClock, DaysStepAcrossMonthAndYearEndsByTheGregorianCalendar)
{
    struct Case
    {
        int y, m, d, ny, nm, nd;
    };
    const Case cases[] = {
        {2008, 2, 28, 2008, 2, 29}, {2007, 2, 28, 2007, 3, 1},  {2000, 2, 28, 2000, 2, 29},
        {2100, 2, 28, 2100, 3, 1},  {2009, 12, 31, 2010, 1, 1}, {2010, 4, 30, 2010, 5, 1},
        {2126, 12, 31, 2127, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(next_day(date_code(c.y, c.m, c.d)), date_code(c.ny, c.nm, c.nd))
            << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(previous_day(date_code(c.ny, c.nm, c.nd)), date_code(c.y, c.m, c.d))
            << c.ny << "-" << c.nm << "-" << c.nd;
    }
    // A date that names no day stays, and so does the first day a DateCode can name.
    for (uint16_t stays : {date_code(2010, 13, 1), date_code(2010, 2, 30), date_code(2000, 1, 1)})
        EXPECT_EQ(previous_day(stays), stays);
    EXPECT_EQ(next_day(date_code(2010, 13, 1)), date_code(2010, 13, 1));
    EXPECT_EQ(next_day(date_code(2010, 2, 30)), date_code(2010, 2, 30));
}

TEST(BoardClock, RunsFromTheSetTimeAndCarriesPastMidnight)
{
    BoardClock clock;
    clock.set({date_code(2008, 2, 28), 77'759'100}, 1000);
    EXPECT_EQ(clock.at(1000).ticks, 77'759'100u);
    EXPECT_EQ(clock.at(1500).ticks, 77'759'550u);
    const BoardTime after = clock.at(3000); // 2 s = 1800 ticks: 900 past midnight
    EXPECT_EQ(after.date, date_code(2008, 2, 29));
    EXPECT_EQ(after.ticks, 900u);
    // A time before the clock was set again is what the clock showed then, not the new setting.
    clock.set({date_code(2008, 3, 1), 1'000}, 5000);
    EXPECT_EQ(clock.at(5000).ticks, 1'000u);
    EXPECT_EQ(clock.at(4000).date, date_code(2008, 2, 29));
    EXPECT_EQ(clock.at(4000).ticks, 1800u);
    EXPECT_EQ(clock.at(1500).ticks, 77'759'550u);
    // Before the first set kept, the clock runs back from it, across midnight into the day before.
    EXPECT_EQ(clock.at(500).ticks, 77'758'650u);
    BoardClock fresh;
    fresh.set({date_code(2008, 3, 1), 450}, 1000);
    EXPECT_EQ(fresh.at(0).date, date_code(2008, 2, 29));
    EXPECT_EQ(fresh.at(0).ticks, 77'760'000u - 450);
    EXPECT_EQ(fresh.at(999).ticks, 449u) << "rounded down to its tick";
    // 2008-02-29 23:59:59.999 UTC (Python: datetime(2008, 2, 29, 23, 59, 59, 999000).timestamp()).
    const BoardTime t = board_time_of_utc(1204329599'999'000'000LL);
    EXPECT_EQ(t.date, date_code(2008, 2, 29));
    EXPECT_EQ(t.ticks, 77'759'999u);
}

} // namespace
} // namespace vboard::boardfw
