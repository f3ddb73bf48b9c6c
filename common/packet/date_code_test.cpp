/*
 * Checks the DateCode functions against the rows of date_table.inc: each day's next and previous
 * day, its day count since 1970, carries of times into dates, and Unix seconds into civil dates.
 * It also checks that impossible dates are left as they are.
 */
#include "common/packet/date_code.h"

#include <gtest/gtest.h>

namespace qmb::packet {
namespace {

#include "common/packet/date_table.inc"

TEST(DateCode, DayStepsFollowTheCalendar)
{
    for (const auto& row : kDaySteps) {
        uint16_t d = pack_date_code(row[0], row[1], row[2]);
        SCOPED_TRACE(testing::Message() << row[0] << "-" << row[1] << "-" << row[2]);
        uint16_t next = step_day(d, +1);
        uint16_t prev = step_day(d, -1);
        // A next-day year of 0 marks a row with no codable next day, and the step must then return
        // the code unchanged.
        if (row[3] != 0)
            EXPECT_EQ(next, pack_date_code(row[3], row[4], row[5]));
        else
            EXPECT_EQ(next, d); // no day after 2127 can be coded
        if (row[6] != 0)
            EXPECT_EQ(prev, pack_date_code(row[6], row[7], row[8]));
        else
            EXPECT_EQ(prev, d);
        EXPECT_EQ(days_from_civil(row[0], row[1], row[2]), row[9]);
        // Turning the day count back must give the row's own date, so the two conversions are
        // checked as inverses of each other.
        CalendarDate back = civil_from_days(row[9]);
        EXPECT_EQ(back.year, row[0]);
        EXPECT_EQ(back.month, row[1]);
        EXPECT_EQ(back.day, row[2]);
    }
}

TEST(DateCode, CarriesMoveWholeDaysIntoTheDate)
{
    for (const auto& row : kCarries) {
        uint16_t d =
            pack_date_code(static_cast<int>(row[0]), static_cast<int>(row[1]), static_cast<int>(row[2]));
        int64_t t = row[3];
        carry_days(d, t, row[4]);
        CalendarDate c = unpack_date_code(d);
        SCOPED_TRACE(testing::Message() << row[0] << "-" << row[1] << "-" << row[2] << " + " << row[3]);
        // The expected date is written as one number, year * 10000 + month * 100 + day.
        EXPECT_EQ(c.year * 10000 + c.month * 100 + c.day, row[5]);
        EXPECT_EQ(t, row[6]);
    }
}

TEST(DateCode, SecondsSince1970GiveTheCivilDate)
{
    for (const auto& row : kUnixSeconds) {
        CalendarDate c = civil_from_days(row[0] / 86400);
        EXPECT_EQ(c.year, row[1]);
        EXPECT_EQ(c.month, row[2]);
        EXPECT_EQ(c.day, row[3]);
        EXPECT_EQ(row[0] % 86400 / 3600, row[4]);
    }
}

TEST(DateCode, DatesThatDoNotExistAreNeitherStepped)
{
    // Month 0, day 0, 31 April, 29 February of a common year.
    for (uint16_t d : {pack_date_code(2010, 0, 5), pack_date_code(2010, 4, 0), pack_date_code(2010, 4, 31),
                       pack_date_code(2011, 2, 29)}) {
        EXPECT_FALSE(is_valid_date_code(d));
        EXPECT_EQ(step_day(d, 1), d);
        int64_t t = kMsPerDay + 5;
        uint16_t moved = d;
        // kMsPerDay + 5 carries exactly one day, so the time drops to 5 while the invalid date
        // stays as it was.
        carry_days(moved, t, kMsPerDay);
        EXPECT_EQ(moved, d);
        EXPECT_EQ(t, 5);
    }
}

} // namespace
} // namespace qmb::packet
