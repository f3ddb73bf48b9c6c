/*
 * Checks that a guard entered twice by the same thread leaves the section completely at the end of
 * its scope, so that another thread can then enter it.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "sdk/threads/critical_section.h"

namespace {

using namespace qmb::threads;

TEST(CriticalSectionGuard, LeavesAtTheEndOfItsScope)
{
    CriticalSection section;
    {
        CriticalSectionGuard outer(section);
        CriticalSectionGuard inner(section); // the owner enters again
    }
    std::atomic<bool> entered{false};
    std::thread other([&] {
        CriticalSectionGuard g(section);
        entered = true;
    });
    other.join();
    EXPECT_TRUE(entered.load());
}

} // namespace
