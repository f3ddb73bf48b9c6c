/*
 * Checks dspmanStatusText on named codes at the start, middle and end of the table, and on unnamed
 * ones: 20 and 21 just past the unbroken run, 113 in a gap, and the largest 32-bit value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "sdk/dspman/dspman.h"

namespace dspman::testing {
namespace {

TEST(StatusText, NamedCodesAndTheRest)
{
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "statusSuccess"},
        {7, "statusDSPNumberOutofRange"},
        {19, "statusIncorrectParameter"},
        {20, "statusUnknownErrorCode"},
        {21, "statusUnknownErrorCode"},
        {113, "statusUnknownErrorCode"},
        {162, "statusNameSpaceLengthExceeded"},
        {199, "statusSGBufferInvalidPageTable"},
        {210, "statusChannelMailboxFullError"},
        {0xFFFFFFFF, "statusUnknownErrorCode"},
    };
    for (const auto& [code, name] : cases)
        EXPECT_STREQ(dspmanStatusText(code), name) << code;
}

} // namespace
} // namespace dspman::testing
