#include "vboard/bounded_log.h"

#include <gtest/gtest.h>

namespace vboard {
namespace {

std::vector<int> numbers(int from, int to)
{
    std::vector<int> v;
    for (int n = from; n < to; ++n)
        v.push_back(n);
    return v;
}

TEST(BoundedLog, KeepsTheLastEntriesAndCountsThemAll)
{
    struct Case
    {
        int pushed;
        uint64_t since;
        std::vector<int> entries, since_entries;
    };
    // Capacity 4; entry n is the number n.
    const Case cases[] = {
        {0, 0, {}, {}},
        {3, 1, {0, 1, 2}, {1, 2}},
        {4, 4, {0, 1, 2, 3}, {}},
        {5, 0, {1, 2, 3, 4}, {1, 2, 3, 4}}, // a mark older than the oldest kept
        {11, 9, numbers(7, 11), {9, 10}},   // wrapped more than once
        {11, 12, numbers(7, 11), {}},       // a mark past the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pushed);
        BoundedLog<int> log(4);
        for (int n = 0; n < c.pushed; ++n)
            log.push(n);
        EXPECT_EQ(log.entries(), c.entries);
        EXPECT_EQ(log.since(c.since), c.since_entries);
        EXPECT_EQ(log.total(), uint64_t(c.pushed));
    }
}

TEST(BoundedLog, ClearStartsTheCountAgain)
{
    BoundedLog<int> log(2);
    for (int n = 0; n < 5; ++n)
        log.push(n);
    log.clear();
    log.push(7);
    EXPECT_EQ(log.entries(), std::vector<int>{7});
    EXPECT_EQ(log.total(), 1u);
}

} // namespace
} // namespace vboard
