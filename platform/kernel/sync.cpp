/*
 * Implements spin locks, events, interlocked operations and time on host threads. A spin lock is
 * an atomic word taken by compare-exchange after the IRQL is raised to dispatch level, and freed
 * before the IRQL is lowered. All events share one mutex and condition variable: KeSetEvent sets
 * the flag and wakes every waiter under that mutex, and each waiter then rechecks its own event.
 */
#include "platform/kernel/sync.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/kernel/irql.h"
#include "platform/kernel/process.h"

namespace kernel {
namespace {

// One condition for every kernel event: waits are rare and short in this driver, and one
// condition keeps an event a plain record that needs no destruction.
std::mutex& event_mutex()
{
    // Allocated once and never destroyed, so they stay usable during static destruction.
    static std::mutex& m = *new std::mutex;
    return m;
}
std::condition_variable& event_condition()
{
    static std::condition_variable& c = *new std::condition_variable;
    return c;
}

std::atomic_ref<int32_t> signaled(KEVENT* e)
{
    return std::atomic_ref<int32_t>(e->Signaled);
}

void spin_acquire(KSPIN_LOCK* lock)
{
    std::atomic_ref<uintptr_t> word(*lock);
    uintptr_t expected = 0;
    unsigned spins = 0;
    while (!word.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
        // A failed compare-exchange stores the lock's current value in expected, so it is reset to
        // 0; past 64 failures the thread yields each turn.
        expected = 0;
        if (++spins > 64)
            std::this_thread::yield();
    }
}

void spin_release(KSPIN_LOCK* lock)
{
    std::atomic_ref<uintptr_t>(*lock).store(0, std::memory_order_release);
}

} // namespace

void KeInitializeSpinLock(KSPIN_LOCK* lock)
{
    std::atomic_ref<uintptr_t>(*lock).store(0);
}

void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* old_irql)
{
    check_irql_at_most(DISPATCH_LEVEL, "KeAcquireSpinLock");
    // The target is the higher of dispatch level and the current IRQL; the check above already
    // limits the current IRQL to dispatch level.
    KeRaiseIrql(DISPATCH_LEVEL > KeGetCurrentIrql() ? DISPATCH_LEVEL : KeGetCurrentIrql(), old_irql);
    spin_acquire(lock);
}

void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL new_irql)
{
    spin_release(lock);
    KeLowerIrql(new_irql);
}

void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock)
{
    if (KeGetCurrentIrql() < DISPATCH_LEVEL)
        report_irql_violation("KeAcquireSpinLockAtDpcLevel below dispatch level");
    spin_acquire(lock);
}

void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock)
{
    spin_release(lock);
}

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state)
{
    event->Type = type;
    signaled(event).store(state ? 1 : 0);
}

LONG KeSetEvent(KEVENT* event, KPRIORITY, BOOLEAN)
{
    check_irql_at_most(DISPATCH_LEVEL, "KeSetEvent");
    LONG previous;
    {
        std::lock_guard<std::mutex> lock(event_mutex());
        // Setting the flag under the mutex the waiters hold while testing means no waiter can
        // test, miss the set and then sleep through the notification.
        previous = signaled(event).exchange(1);
        event_condition().notify_all();
    }
    // Runs after the mutex is released, outside the shared event lock.
    forward_event_set(event);
    return previous;
}

void KeClearEvent(KEVENT* event)
{
    signaled(event).store(0);
}

LONG KeResetEvent(KEVENT* event)
{
    return signaled(event).exchange(0);
}

LONG KeReadStateEvent(KEVENT* event)
{
    return signaled(event).load();
}

NTSTATUS KeWaitForSingleObject(void* object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               const LARGE_INTEGER* timeout)
{
    auto* event = static_cast<KEVENT*>(object);
    const bool zero_timeout = timeout && timeout->QuadPart == 0;
    // A zero time-out only polls, which is allowed at dispatch level; a blocking wait is not.
    check_irql_at_most(zero_timeout ? DISPATCH_LEVEL : APC_LEVEL, "KeWaitForSingleObject");
    std::unique_lock<std::mutex> lock(event_mutex());
    auto ready = [&] {
        if (event->Type == SynchronizationEvent) {
            int32_t expected = 1;
            // Only the waiter that swaps 1 for 0 proceeds, so a synchronization event releases one
            // waiter per set; a notification event stays signaled and releases all.
            return signaled(event).compare_exchange_strong(expected, 0);
        }
        return signaled(event).load() != 0;
    };
    if (!timeout) {
        event_condition().wait(lock, ready);
        return STATUS_SUCCESS;
    }
    const int64_t units = timeout->QuadPart < 0 ? -timeout->QuadPart : timeout->QuadPart;
    // Absolute times count from now like relative ones. A value of -10000000 units is one second,
    // and dividing by 10 gives microseconds, dropping any remainder under 1 µs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(units / 10);
    return event_condition().wait_until(lock, deadline, ready) ? STATUS_SUCCESS : STATUS_TIMEOUT;
}

LONG InterlockedIncrement(volatile LONG* value)
{
    return std::atomic_ref<LONG>(*const_cast<LONG*>(value)).fetch_add(1) + 1;
}

LONG InterlockedDecrement(volatile LONG* value)
{
    return std::atomic_ref<LONG>(*const_cast<LONG*>(value)).fetch_sub(1) - 1;
}

LONG InterlockedExchange(volatile LONG* value, LONG new_value)
{
    return std::atomic_ref<LONG>(*const_cast<LONG*>(value)).exchange(new_value);
}

LONG InterlockedCompareExchange(volatile LONG* value, LONG exchange, LONG comparand)
{
    std::atomic_ref<LONG>(*const_cast<LONG*>(value)).compare_exchange_strong(comparand, exchange);
    // On failure the exchange writes the current value into comparand, and on success comparand
    // already equalled it, so the prior value is always returned.
    return comparand;
}

void KeQuerySystemTime(LARGE_INTEGER* time)
{
    // 100 ns units since 1601-01-01.
    constexpr int64_t epoch_offset = 116444736000000000LL;
    const auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
    time->QuadPart =
        epoch_offset + std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count() / 100;
}

void KeStallExecutionProcessor(ULONG microseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
}

} // namespace kernel
