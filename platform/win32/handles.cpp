// The handle table, the last error and the waits.
#include <atomic>
#include <thread>
#include <vector>

#include "base/clock/process_clock.h"
#include "platform/win32/errors.h"
#include "platform/win32/objects.h"
#include "platform/win32/sync.h"

namespace win32::detail {
namespace {

// A handle value is (generation << 18 | slot + 1) << 2: never 0, never -1, below 2^30 so that
// the records that carry a handle in a 32-bit word (the driver's event records) hold it whole,
// and a closed handle's value does not come back for a long time, so a stale handle fails instead
// of reaching the slot's next object.
constexpr uintptr_t kSlotBits = 18;
constexpr uintptr_t kSlotMask = (uintptr_t{1} << kSlotBits) - 1;
constexpr uintptr_t kGenerationMask = 0x3FF;

struct Slot
{
    std::shared_ptr<Object> object;
    uintptr_t generation = 1;
};

struct Table
{
    std::mutex lock;
    std::vector<Slot> slots;
    std::vector<size_t> free;
    size_t open = 0;
};

Table& table()
{
    static Table* t = new Table; // never destroyed: threads may close handles during exit
    return *t;
}

std::condition_variable& waiters()
{
    static auto* cv = new std::condition_variable;
    return *cv;
}

thread_local DWORD last_error = 0;

bool decode(HANDLE handle, size_t& slot, uintptr_t& generation)
{
    auto value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || (value & 3) != 0)
        return false;
    value >>= 2;
    if ((value >> kSlotBits) > kGenerationMask)
        return false; // bits no handle of ours has
    size_t index = value & kSlotMask;
    if (index == 0)
        return false;
    slot = index - 1;
    generation = (value >> kSlotBits) & kGenerationMask;
    return true;
}

// Wakes every wait so it recomputes its deadline (the process clock changed).
void clock_changed()
{
    std::lock_guard lock(sync_mutex());
    waiters().notify_all();
}

} // namespace

std::mutex& sync_mutex()
{
    // Every wait takes this lock before it reads a deadline, so from the first wait on the clock's
    // changes reach the waiters.
    static auto* m = [] {
        process_clock::on_change(&clock_changed);
        return new std::mutex;
    }();
    return *m;
}

void notify_waiters()
{
    waiters().notify_all();
}

void wait_on(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point wall_deadline)
{
    waiters().wait_until(lock, wall_deadline);
}

void wait_on(std::unique_lock<std::mutex>& lock)
{
    waiters().wait(lock);
}

HANDLE insert_handle(std::shared_ptr<Object> object)
{
    auto& t = table();
    std::lock_guard lock(t.lock);
    size_t index;
    if (!t.free.empty()) {
        index = t.free.back();
        t.free.pop_back();
    } else {
        if (t.slots.size() >= kSlotMask - 1) {
            SetLastError(ERROR_TOO_MANY_OPEN_FILES);
            return nullptr;
        }
        index = t.slots.size();
        t.slots.emplace_back();
    }
    Slot& slot = t.slots[index];
    slot.object = std::move(object);
    ++t.open;
    uintptr_t value = ((slot.generation << kSlotBits) | (index + 1)) << 2;
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Object> lookup_handle(HANDLE handle)
{
    size_t index;
    uintptr_t generation;
    auto& t = table();
    if (decode(handle, index, generation)) {
        std::lock_guard lock(t.lock);
        if (index < t.slots.size() && t.slots[index].object && t.slots[index].generation == generation)
            return t.slots[index].object;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

bool remove_handle(HANDLE handle)
{
    size_t index;
    uintptr_t generation;
    std::shared_ptr<Object> doomed; // destroyed outside the table's lock
    auto& t = table();
    if (decode(handle, index, generation)) {
        std::lock_guard lock(t.lock);
        if (index < t.slots.size() && t.slots[index].object && t.slots[index].generation == generation) {
            doomed = std::move(t.slots[index].object);
            t.slots[index].generation = (t.slots[index].generation + 1) & kGenerationMask;
            if (t.slots[index].generation == 0)
                t.slots[index].generation = 1;
            t.free.push_back(index);
            --t.open;
        }
    }
    if (!doomed) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

} // namespace win32::detail

DWORD GetLastError()
{
    return win32::detail::last_error;
}
void SetLastError(DWORD error)
{
    win32::detail::last_error = error;
}

BOOL CloseHandle(HANDLE handle)
{
    return win32::detail::remove_handle(handle) ? TRUE : FALSE;
}

size_t win32::open_handle_count()
{
    auto& t = detail::table();
    std::lock_guard lock(t.lock);
    return t.open;
}

namespace {

using win32::detail::Waitable;

// Looks for a satisfied wait; returns the result code or WAIT_TIMEOUT when none is satisfied.
DWORD try_satisfy(const std::vector<std::shared_ptr<Waitable>>& objects, bool wait_all, DWORD tid)
{
    if (!wait_all) {
        for (size_t i = 0; i < objects.size(); ++i) {
            if (objects[i]->ready(tid)) {
                bool abandoned = objects[i]->take(tid);
                return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(i);
            }
        }
        return WAIT_TIMEOUT;
    }
    size_t ready = 0;
    for (; ready < objects.size(); ++ready)
        if (!objects[ready]->ready(tid))
            break;
    if (ready < objects.size()) {
        for (size_t i = 0; i < ready; ++i)
            objects[i]->untake_probe(tid);
        return WAIT_TIMEOUT;
    }
    bool abandoned = false;
    for (auto& object : objects)
        abandoned = object->take(tid) || abandoned;
    return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
}

DWORD wait_for(const HANDLE* handles, DWORD count, bool wait_all, DWORD milliseconds)
{
    using namespace win32;
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<Waitable>> objects;
    bool polled = false;
    for (DWORD i = 0; i < count; ++i) {
        auto object = detail::lookup_handle(handles[i]);
        auto waitable = std::dynamic_pointer_cast<Waitable>(object);
        if (!waitable) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        if (wait_all) {
            for (auto& earlier : objects)
                if (earlier == waitable) { // the original refuses the same object twice in a wait-all
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
        }
        polled = polled || waitable->polled();
        objects.push_back(std::move(waitable));
    }
    DWORD tid = detail::current_thread_id();
    auto deadline = process_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock lock(detail::sync_mutex());
    for (;;) {
        DWORD result = try_satisfy(objects, wait_all, tid);
        if (result != WAIT_TIMEOUT)
            return result;
        if (milliseconds == 0)
            return WAIT_TIMEOUT;
        if (milliseconds != INFINITE && process_clock::now() >= deadline)
            return WAIT_TIMEOUT;
        // Objects changed by another process cannot wake us: look again every millisecond.
        auto poll = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        if (milliseconds == INFINITE) {
            if (polled)
                detail::wait_on(lock, poll);
            else
                detail::wait_on(lock);
        } else {
            auto wall = process_clock::wall_deadline(deadline);
            detail::wait_on(lock, polled ? std::min(wall, poll) : wall);
        }
    }
}

} // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return wait_for(&handle, 1, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds)
{
    return wait_for(handles, count, wait_all != FALSE, milliseconds);
}
