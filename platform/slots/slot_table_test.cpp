#include "platform/slots/slot_table.h"

#include <gtest/gtest.h>

#include <set>

namespace platform {
namespace {

struct Open
{
    int held = 0;
};

// Every token a full table hands out names its own open; none is 0; a full table hands out none.
TEST(SlotTable, TokensNameTheirOpensUntilTheTableIsFull)
{
    SlotTable<Open, 3> table;
    std::set<uint32_t> tokens;
    for (int i = 0; i < 3; ++i) {
        uint32_t token = 0;
        Open* open = table.take(&token);
        ASSERT_NE(open, nullptr);
        EXPECT_NE(token, 0u);
        EXPECT_EQ(table.find(token), open);
        open->held = i + 1;
        tokens.insert(token);
    }
    EXPECT_EQ(tokens.size(), 3u);
    uint32_t token = 7;
    EXPECT_EQ(table.take(&token), nullptr);
    EXPECT_EQ(token, 0u);
    EXPECT_EQ(table.sum([](const Open& o) { return size_t(o.held); }), 6u);
}

// A released slot's old token finds nothing, even once the slot is taken again; the new open
// starts fresh under a new token. Made-up tokens find nothing and release nothing.
TEST(SlotTable, StaleAndMadeUpTokensFindNothing)
{
    SlotTable<Open, 2> table;
    uint32_t first = 0;
    table.take(&first)->held = 5;
    table.release(first);
    EXPECT_EQ(table.find(first), nullptr);
    table.release(first); // a second close is harmless
    uint32_t again = 0;
    Open* reused = table.take(&again);
    ASSERT_NE(reused, nullptr);
    EXPECT_NE(again, first);
    EXPECT_EQ(reused->held, 0) << "the open starts fresh";
    EXPECT_EQ(table.find(first), nullptr);
    for (uint32_t made_up : {0u, again & ~0xFFu, (again & ~0xFFu) | 3u, again + 0x100u, 0xFFFFFFFFu})
        EXPECT_EQ(table.find(made_up), nullptr) << std::hex << made_up;
    EXPECT_EQ(table.sum([](const Open&) { return size_t{1}; }), 1u);
}

} // namespace
} // namespace platform
