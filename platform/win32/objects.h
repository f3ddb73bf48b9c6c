// Inside the stand-in: the handle table and the objects it holds. Not for the system's code.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/win32/win32_types.h"

namespace win32::detail {

enum class Kind
{
    event,
    semaphore,
    mutex,
    thread,
    file,
    device
};

class Object
{
public:
    virtual ~Object() = default;
    virtual Kind kind() const = 0;
};

// An object a thread can wait for. Every call below runs under sync_mutex(), and whoever makes
// an object signalled calls notify_waiters() while holding it.
class Waitable : public Object
{
public:
    // Would a wait by thread `tid` be satisfied now?
    virtual bool ready(DWORD tid) = 0;
    // Satisfy the wait (take a count, own the mutex, reset an auto-reset event). Returns true
    // when the wait reports the object as abandoned.
    virtual bool take(DWORD tid) = 0;
    // A ready() that answered true but was not followed by take() (a wait-all that could not
    // complete) gives back anything ready() acquired.
    virtual void untake_probe(DWORD) {}
    // True for objects whose state another process changes (they cannot notify us, so waits
    // on them look again at short intervals).
    virtual bool polled() const { return false; }
};

std::mutex& sync_mutex();
void notify_waiters(); // caller holds sync_mutex()
// Blocks on the waiters' condition until notified or until the wall-clock deadline.
void wait_on(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point wall_deadline);
void wait_on(std::unique_lock<std::mutex>& lock);

HANDLE insert_handle(std::shared_ptr<Object> object);
std::shared_ptr<Object> lookup_handle(HANDLE handle); // null (and ERROR_INVALID_HANDLE) when unknown
template <class T> std::shared_ptr<T> lookup_as(HANDLE handle, Kind kind);
bool remove_handle(HANDLE handle);

DWORD current_thread_id();

} // namespace win32::detail

#include "platform/win32/errors.h"

template <class T> std::shared_ptr<T> win32::detail::lookup_as(HANDLE handle, Kind kind)
{
    auto object = lookup_handle(handle);
    if (!object)
        return nullptr;
    if (object->kind() != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(object);
}
