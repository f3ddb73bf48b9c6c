/*
 * Checks that a token resolves only with its own tag and generation, that 0 and a neighbouring
 * value are refused, that a second remove fails, and that a slot reused after remove gets a new
 * token while the old one stays dead.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "driver/daq/handle_table.h"
#include "driver/daq/object.h"

namespace daq {
namespace {

TEST(HandleTable, TokensAreCheckedForKindAndGeneration)
{
    HandleTable table;
    int object = 0;
    const uint32_t token = table.insert(&object, fourcc("EVNT"));
    ASSERT_NE(token, 0u);
    EXPECT_EQ(table.lookup(token, fourcc("EVNT")), &object);
    EXPECT_EQ(table.lookup(token, fourcc("MSGO")), nullptr);
    EXPECT_EQ(table.lookup(0, fourcc("EVNT")), nullptr);
    // token + 1 names index 2, beyond the single entry made, so it is refused.
    EXPECT_EQ(table.lookup(token + 1, fourcc("EVNT")), nullptr);
    EXPECT_TRUE(table.remove(token));
    EXPECT_FALSE(table.remove(token));
    const uint32_t reused = table.insert(&object, fourcc("EVNT"));
    EXPECT_NE(reused, token); // same slot, new generation
    EXPECT_EQ(table.lookup(token, fourcc("EVNT")), nullptr);
    EXPECT_EQ(table.live(), 1u);
}

} // namespace
} // namespace daq
