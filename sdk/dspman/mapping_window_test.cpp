#include <gtest/gtest.h>

#include <cstdint>
#include <ios>

#include "sdk/dspman/mapping_window.h"

namespace dspman::testing {
namespace {

TEST(MappingWindow, RangesAndConversions)
{
    const MappingWindow w{0x30000000, 0x01000000, 0x1000};
    EXPECT_EQ(user_to_physical(w, 0x30000010), 0x01000010u);
    EXPECT_EQ(physical_to_user(w, 0x01000FFF), 0x30000FFFu);
    struct Case
    {
        uint32_t start, length;
        bool inside;
    };
    const Case cases[] = {
        {0x01000000, 0x1000, true},      // the whole window
        {0x01000FFF, 1, true},           // the last byte
        {0x01000F00, 0x100, true},       // ends on the last byte
        {0x01000F00, 0x101, false},      // one past
        {0x00FFFFFF, 1, false},          // before
        {0x01001000, 0, false},          // at the end
        {0x01000010, 0xFFFFFFF8, false}, // would wrap
    };
    for (const Case& c : cases)
        EXPECT_EQ(physical_range_inside(w, c.start, c.length), c.inside)
            << std::hex << c.start << " " << c.length;
}

} // namespace
} // namespace dspman::testing
