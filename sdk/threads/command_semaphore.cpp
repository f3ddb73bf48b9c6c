/*
 * Keeps one shared semaphore entry per device slot in a process-wide table guarded by a mutex.
 * Create and destroy replace or clear a slot under that lock, while take and give copy the slot's
 * shared pointer out and then work on the entry without the lock. Because a take holds its own
 * reference, an entry that is replaced or cleared while it waits stays alive until the take
 * returns, and the entry's destroyed flag tells the take to give up. Takes wait in 50 ms slices so
 * they notice that flag even though nobody posts.
 */
#include "sdk/threads/command_semaphore.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "sdk/threads/timed_semaphore.h"

namespace qmb::threads {
namespace {

constexpr int kErrDeviceNumber = -9000;
constexpr int kErrInit = -9005;
constexpr int kErrTimeout = -9022;

// A take waits in slices so that it sees a destroy of its slot: the device is going away and the
// command must not run, even though nobody will give the semaphore back.
constexpr DWORD kSliceMs = 50;

struct Entry
{
    TimedSemaphore semaphore{1};
    std::atomic<bool> destroyed{false};
};

struct Table
{
    std::mutex lock;
    std::shared_ptr<Entry> slots[kCommandSemaphoreSlots];
};

// Never destroyed: threads that still run while the process exits may still call in.
Table& table()
{
    static auto* t = new Table;
    return *t;
}

std::shared_ptr<Entry> slot_entry(int slot)
{
    auto& t = table();
    std::lock_guard lock(t.lock);
    // Copying the shared_ptr under the lock gives the caller its own reference, so a concurrent
    // create or destroy cannot free the entry while the caller waits on it.
    return t.slots[slot];
}

} // namespace

int command_semaphore(int slot, CommandSemaphoreOp op, int timeout_ms)
{
    if (slot < 0 || slot >= kCommandSemaphoreSlots)
        return kErrDeviceNumber;
    auto& t = table();
    switch (op) {
    case CommandSemaphoreOp::create: {
        std::shared_ptr<Entry> made;
        try {
            made = std::make_shared<Entry>();
        } catch (const std::bad_alloc&) {
            return -1;
        }
        std::lock_guard lock(t.lock);
        // Marking the old entry lets a take already waiting on it return kErrInit instead of
        // running a command on a semaphore that is no longer in the table.
        if (t.slots[slot])
            t.slots[slot]->destroyed = true;
        t.slots[slot] = std::move(made);
        return 0;
    }
    case CommandSemaphoreOp::destroy: {
        std::lock_guard lock(t.lock);
        if (t.slots[slot])
            t.slots[slot]->destroyed = true;
        t.slots[slot].reset();
        return 0;
    }
    case CommandSemaphoreOp::take: {
        auto entry = slot_entry(slot);
        if (!entry)
            return kErrInit;
        // A negative time-out means no limit; such a take ends only by taking a count or by seeing
        // the destroyed flag.
        bool limited = timeout_ms >= 0;
        DWORD start = timeGetTime();
        for (;;) {
            DWORD slice = kSliceMs;
            if (limited) {
                // DWORD subtraction wraps modulo 2^32, so elapsed time stays correct across a
                // timeGetTime wrap. With a 120 ms time-out the slices are 50, 50, 20 and then 0.
                DWORD elapsed = timeGetTime() - start;
                if (elapsed >= static_cast<DWORD>(timeout_ms))
                    slice = 0;
                else
                    slice = std::min<DWORD>(slice, static_cast<DWORD>(timeout_ms) - elapsed);
            }
            if (entry->semaphore.wait(slice)) {
                if (!entry->destroyed)
                    return 0;
                // A take that wins a count on a destroyed entry posts it back, so another waiter
                // on the same entry also wakes and sees the flag.
                entry->semaphore.post();
                return kErrInit;
            }
            if (entry->destroyed)
                return kErrInit;
            // A zero slice is one last non-blocking try after the time is used up, so the time-out
            // is reported only after that try fails.
            if (limited && slice == 0)
                return kErrTimeout;
        }
    }
    case CommandSemaphoreOp::give: {
        if (auto entry = slot_entry(slot))
            entry->semaphore.post();
        return 0;
    }
    }
    // Reached only for an op value outside the four enumerators.
    return kErrDeviceNumber;
}

} // namespace qmb::threads
