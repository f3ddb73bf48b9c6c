/*
 * Keeps run-down protection in one atomic word: bit 0 marks it run down and each acquisition adds
 * 2, so a word of 5 means run down with two acquisitions still held. The waiter sets the bit and
 * sleeps until the word is 1, which the last release detects and signals.
 */
#include "platform/kernel/rundown.h"

#include <atomic>

#include "platform/kernel/irql.h"

namespace kernel {
namespace {

constexpr uintptr_t kRunDown = 1;
constexpr uintptr_t kOne = 2;

std::atomic_ref<uintptr_t> count(EX_RUNDOWN_REF* ref)
{
    return std::atomic_ref<uintptr_t>(ref->Count);
}

} // namespace

void ExInitializeRundownProtection(EX_RUNDOWN_REF* ref)
{
    count(ref).store(0);
}

void ExReInitializeRundownProtection(EX_RUNDOWN_REF* ref)
{
    count(ref).fetch_and(~kRunDown);
}

BOOLEAN ExAcquireRundownProtection(EX_RUNDOWN_REF* ref)
{
    uintptr_t value = count(ref).load();
    do {
        // A failed exchange reloads value, so the bit is rechecked on each retry.
        if (value & kRunDown)
            return FALSE;
    } while (!count(ref).compare_exchange_weak(value, value + kOne));
    return TRUE;
}

void ExReleaseRundownProtection(EX_RUNDOWN_REF* ref)
{
    if (count(ref).fetch_sub(kOne) - kOne == kRunDown)
        count(ref).notify_all();
}

void ExWaitForRundownProtectionRelease(EX_RUNDOWN_REF* ref)
{
    check_irql_at_most(APC_LEVEL, "ExWaitForRundownProtectionRelease");
    uintptr_t value = count(ref).fetch_or(kRunDown) | kRunDown;
    while (value != kRunDown) {
        count(ref).wait(value);
        value = count(ref).load();
    }
}

} // namespace kernel
