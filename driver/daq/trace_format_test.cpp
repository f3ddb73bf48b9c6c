/*
 * Checks trace_format case by case: the four conversions, text that passes through unchanged,
 * argument handling and the line limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/daq/trace_format.h"

namespace daq {
namespace {

TEST(TraceFormat, ConvertsOnlyItsFourConversions)
{
    struct Case
    {
        const char* format;
        std::vector<TraceArg> args;
        std::string expected;
    };
    const char* name = "HAL ";
    // 0x14B keeps only its low byte 0x4B, 'K'. "%08x" is not a conversion, so 0x12 goes to the
    // later %x. -1 prints as its unsigned 32-bit value.
    const std::vector<Case> cases = {
        {"%d", {0xFFFFFFFFu}, "4294967295"},
        {"%x", {2748}, "ABC"},
        {"%x:%d", {0, 0}, "0:0"},
        {"[%c%c]", {'O', 0x14B}, "[OK]"},
        {"%s!", {name}, "HAL !"},
        {"%08x then %x", {0x12}, "%08x then 12"},
        {"%ld %wZ %%", {5}, "%ld %wZ %%"},
        {"end %", {}, "end %"},
        {"%s", {7}, "(null)"},
        {"%d", {-1}, "4294967295"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trace_format(c.format, c.args), c.expected) << c.format;
    const std::string long_text(400, 'a');
    // 400 characters are cut to 255. With the 'x' prefix, only 254 of the argument's characters
    // fit.
    EXPECT_EQ(trace_format(long_text.c_str(), {}).size(), 255u);
    const std::string long_arg(300, 'b');
    EXPECT_EQ(trace_format("x%s", {long_arg.c_str()}), "x" + std::string(254, 'b'));
}

} // namespace
} // namespace daq
