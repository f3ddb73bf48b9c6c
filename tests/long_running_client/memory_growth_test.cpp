// A recorder runs for months in one process: it brings its board down and up again and reads the
// temperature every few seconds. What the board and the library keep for each bring-up and each
// command must be bounded: once whatever keeps the last entries of something is full, the
// process's allocated bytes stay where they are, however long it goes on.
//
// A log that kept every entry grows in steps (its vector doubles), so each window measured here is
// longer than everything before it: a doubling would fall inside it. Allocated bytes are the
// allocator's own count of live blocks: the sanitizer's under ASan or TSan (a freed block waiting
// in ASan's quarantine is not counted), glibc's mallinfo2 in a plain build.
#include <malloc.h>

#include <cstddef>

#include <gtest/gtest.h>

#include "qmb/QMBAPI.h"
#include "tests/testing/location_slot_board.h"
#include "vboard/machine.h"

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

size_t allocated_bytes()
{
    if (__sanitizer_get_current_allocated_bytes)
        return __sanitizer_get_current_allocated_bytes();
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// What may come and go between two readings without anything having grown: a block another thread
// holds for a moment, an allocator's own rounding.
constexpr size_t kSlackBytes = 32 * 1024;

int bring_up()
{
    return qmb::test_support::init_in_location_slot(*vboard::Machine::instance().boards()[0]);
}

// Each temperature read is a command to the DSP and a transfer on its I2C bus.
TEST(MemoryGrowth, TemperatureReadsLeaveAllocatedBytesFlat)
{
    constexpr int kWarmUp = 1200, kReads = 2400;
    ASSERT_EQ(bring_up(), QMB_OK);
    double degrees = 0;
    for (int i = 0; i < kWarmUp; ++i)
        ASSERT_EQ(QMB_Board_GetParm(0, QMB_BOARD_PARM_TEMPERATURE, &degrees), QMB_OK);
    const size_t before = allocated_bytes();
    for (int i = 0; i < kReads; ++i)
        ASSERT_EQ(QMB_Board_GetParm(0, QMB_BOARD_PARM_TEMPERATURE, &degrees), QMB_OK);
    const size_t after = allocated_bytes();
    EXPECT_LT(after, before + kSlackBytes) << "grew " << (after - before) * 1.0 / kReads << " bytes a read";
    EXPECT_EQ(QMB_Board_Cleanup(0, 0), QMB_OK);
}

// A bring-up that fails on a loaded machine (a fixed wait for the DSP ran out) has been made and
// taken down all the same: what is measured here is what any bring-up leaves.
TEST(MemoryGrowth, BringUpsLeaveAllocatedBytesFlat)
{
    constexpr int kWarmUp = 6, kCycles = 12;
    int failed = 0;
    auto cycles = [&](int n) {
        for (int i = 0; i < n; ++i)
            if (bring_up() != QMB_OK)
                ++failed;
            else
                EXPECT_EQ(QMB_Board_Cleanup(0, 0), QMB_OK);
    };
    cycles(kWarmUp);
    const size_t before = allocated_bytes();
    cycles(kCycles);
    const size_t after = allocated_bytes();
    EXPECT_LT(after, before + kSlackBytes) << "grew " << (after - before) / kCycles << " bytes a bring-up";
    EXPECT_LT(failed, (kWarmUp + kCycles) / 4) << "bring-ups that failed";
}

} // namespace
