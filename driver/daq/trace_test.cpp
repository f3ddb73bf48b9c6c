/*
 * Checks that a trace line reaches the debugger only when the level shares a bit with the bitmap
 * and the output type is 2.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "driver/daq/trace.h"
#include "platform/kernel/debugger.h"

namespace daq {
namespace {

TEST(Trace, BitmapAndOutputTypeChooseWhatReachesTheDebugger)
{
    struct Case
    {
        uint32_t bitmap, type, level;
        bool written;
    };
    // Bitmap 2 with TRACE_FAIL (bit 1) shares no bit, so nothing is written. Types 0 and 1 discard
    // even enabled lines.
    const Case cases[] = {{1, 2, TRACE_FAIL, true},  {0, 2, TRACE_FAIL, false},
                          {1, 0, TRACE_FAIL, false}, {1, 1, TRACE_FAIL, false},
                          {2, 2, TRACE_FAIL, false}, {0x80000000u, 2, TRACE_HOSTLOG, true}};
    for (const Case& c : cases) {
        kernel::debugger::clear();
        traceInit(0x1000, c.bitmap, c.type);
        trace(c.level, "line %d\n", 1);
        EXPECT_EQ(kernel::debugger::lines().size(), c.written ? 1u : 0u) << c.bitmap << "/" << c.type;
    }
    // Restores bitmap 1 and type 0, the starting values in trace.cpp, so later tests begin with
    // lines discarded.
    traceInit(0x1000, 1, 0);
}

} // namespace
} // namespace daq
