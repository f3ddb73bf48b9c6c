// The fixture of the host library's tests: a fake control device, clean debug and box sinks,
// and a detach at the end of every test so that no state leaks into the next.
#pragma once

#include <gtest/gtest.h>

#include "sdk/dspman/dspman.h"
#include "sdk/dspman/dspman_library.h"
#include "sdk/dspman/talvodaq_stand_in.h"

namespace dspman::testing {

inline bool debug_contains(const std::string& text)
{
    return win32::debug_output::contains(text);
}

class HostLibrary : public ::testing::Test
{
protected:
    void SetUp() override
    {
        win32::debug_output::clear();
        win32::message_boxes::clear();
        handles_before_ = win32::open_handle_count();
    }
    void TearDown() override
    {
        dspmanDetach();
        EXPECT_EQ(fake.live_opens(), 0);
        EXPECT_EQ(win32::open_handle_count(), handles_before_);
    }

    // Two boards at DSP numbers 0 and 1 with real memory behind their SDRAM and shared block.
    void add_two_boards()
    {
        fake.add_board(0, sdram0.word_address(), 0x01000000, uint32_t(sdram0.size()), 0x30000000, 0xE0000000,
                       block0.word_address(), 0x02000000, uint32_t(block0.size()));
        fake.add_board(1, sdram1.word_address(), 0x05000000, uint32_t(sdram1.size()), 0x30200000, 0xE8000000,
                       block1.word_address(), 0x06000000, uint32_t(block1.size()));
    }
    void attach_ok() { ASSERT_EQ(dspmanAttach(), TRUE) << win32::debug_output::joined(); }
    uint32_t open_dsp(uint32_t index)
    {
        uint32_t dsp = 0;
        EXPECT_EQ(dspmanDSPOpen(index, &dsp), 0u);
        return dsp;
    }

    TalvoDaqStandIn fake;
    LowMemory sdram0{4 << 20}, sdram1{4 << 20}, block0{1 << 20}, block1{1 << 20};
    size_t handles_before_ = 0;
};

} // namespace dspman::testing
