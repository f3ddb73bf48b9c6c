/*
 * Checks that the request-code table and the record-size map agree in count, and that each listed
 * code maps to the size written beside it.
 */
#include <gtest/gtest.h>

#include <iterator>

#include "driver/daq/dspman_ioctl.h"
#include "sdk/dspman/talvodaq_stand_in.h"

namespace dspman::testing {
namespace {

using namespace ioctl;

TEST(RequestTable, EveryCodeHasItsRecordSize)
{
    ASSERT_EQ(record_sizes().size(), std::size(kRequestCodes));
    for (const RequestCode& r : kRequestCodes) {
        const auto it = record_sizes().find(r.code);
        // The entry's name is streamed so a failure shows which code disagrees.
        ASSERT_NE(it, record_sizes().end()) << r.name;
        EXPECT_EQ(it->second, r.size) << r.name;
    }
}

} // namespace
} // namespace dspman::testing
