// Threads: a std::thread per Win32 thread, its object signalled when the routine returns.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "platform/win32/debug_output.h"
#include "platform/win32/errors.h"
#include "platform/win32/objects.h"
#include "platform/win32/threads.h"

namespace win32::detail {
namespace {

// Ids start at 4 and fetch_add steps by 4 (4, then 8, and so on), so none is ever 0, and a 0 in
// this_thread_id means no id has been assigned yet.
std::atomic<DWORD> next_thread_id{4};
std::atomic<size_t> running_threads{0};
thread_local DWORD this_thread_id = 0;

DWORD new_thread_id()
{
    return next_thread_id.fetch_add(4);
}

constexpr DWORD kUnhandledExceptionCode = 0xE0000001u;

// The waitable object of one thread: ready once the routine has ended, with its suspension flag
// and exit code guarded by the shared sync mutex so that waiters and the thread see them together.
class Thread final : public Waitable
{
public:
    Thread(DWORD id, bool suspended) : id_(id), suspended_(suspended) {}
    Kind kind() const override { return Kind::thread; }
    // ended_ is never cleared, so once signalled the object stays ready for every later wait.
    bool ready(DWORD) override { return ended_; }
    bool take(DWORD) override { return false; }

    DWORD id() const { return id_; }
    void finish(DWORD code)
    {
        std::lock_guard lock(sync_mutex());
        exit_code_ = code;
        ended_ = true;
        notify_waiters();
    }
    void wait_until_resumed()
    {
        std::unique_lock lock(sync_mutex());
        // The loop re-checks after each wake, so a wake-up that is not a resume leaves the thread
        // waiting.
        while (suspended_)
            wait_on(lock);
    }
    DWORD resume()
    {
        std::lock_guard lock(sync_mutex());
        // Suspension is a single flag, not a count, so a second ResumeThread returns 0.
        DWORD previous = suspended_ ? 1 : 0;
        suspended_ = false;
        notify_waiters();
        return previous;
    }
    DWORD exit_code()
    {
        std::lock_guard lock(sync_mutex());
        return ended_ ? exit_code_ : STILL_ACTIVE;
    }
    std::atomic<int> priority{THREAD_PRIORITY_NORMAL};

private:
    const DWORD id_;
    bool suspended_;
    bool ended_ = false;
    DWORD exit_code_ = STILL_ACTIVE;
};

template <class Routine> HANDLE start_thread(Routine routine, DWORD flags, DWORD* id_out)
{
    // The handle is made before the std::thread exists, so the thread's object is already in the
    // table by the time the routine can run.
    auto thread = std::make_shared<Thread>(new_thread_id(), (flags & CREATE_SUSPENDED) != 0);
    HANDLE handle = insert_handle(thread);
    if (!handle)
        return nullptr;
    try {
        // The thread is counted before construction, so the count never misses one that has
        // started; the catch below undoes this when std::thread cannot start it.
        ++running_threads;
        // The lambda holds a shared_ptr to the object, so the object outlives the closing of its
        // handle. The thread is detached, and its end is seen only through that object.
        std::thread([thread, routine]() mutable {
            this_thread_id = thread->id();
            thread->wait_until_resumed();
            // The code is preset so that a routine which throws leaves the thread with this exit
            // code.
            DWORD code = kUnhandledExceptionCode;
            // No exception may leave a thread here: on the original it would end the process.
            try {
                code = routine();
            } catch (const std::exception& e) {
                char line[256];
                std::snprintf(line, sizeof line, "thread %u ended by an exception: %s\n", thread->id(),
                              e.what());
                OutputDebugStringA(line);
            } catch (...) {
                char line[128];
                std::snprintf(line, sizeof line, "thread %u ended by an exception\n", thread->id());
                OutputDebugStringA(line);
            }
            // Counted out before the handle is signalled: whoever waited for the end finds it gone.
            --running_threads;
            thread->finish(code);
        }).detach();
    } catch (const std::system_error&) {
        --running_threads;
        remove_handle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The id is written only when the thread was created.
    if (id_out)
        *id_out = thread->id();
    return handle;
}

// GetCurrentThread's pseudo handle: -2 as on the original; never in the table.
const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

} // namespace

DWORD current_thread_id()
{
    // Threads created here set their id when they start. Any other thread gets the next id on its
    // first call and keeps it.
    if (this_thread_id == 0)
        this_thread_id = new_thread_id();
    return this_thread_id;
}

} // namespace win32::detail

using namespace win32::detail;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD thread_id)
{
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return start_thread([start, parameter] { return start(parameter); }, flags, thread_id);
}

uintptr_t _beginthreadex(void*, unsigned, unsigned(WINAPI* start)(void*), void* arglist, unsigned initflag,
                         unsigned* thrdaddr)
{
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD id = 0;
    // The routine's unsigned result becomes the thread's DWORD exit code.
    HANDLE h = start_thread([start, arglist]() -> DWORD { return start(arglist); }, initflag, &id);
    // On failure the handle is null, so 0 is returned and thrdaddr is left unwritten.
    if (h && thrdaddr)
        *thrdaddr = id;
    return reinterpret_cast<uintptr_t>(h);
}

DWORD ResumeThread(HANDLE handle)
{
    auto thread = lookup_as<Thread>(handle, Kind::thread);
    // Returns 0xFFFFFFFF for a handle that is not a thread.
    if (!thread)
        return static_cast<DWORD>(-1);
    return thread->resume();
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exit_code)
{
    auto thread = lookup_as<Thread>(handle, Kind::thread);
    if (!thread || !exit_code) {
        // Only a valid thread with a null exit_code sets ERROR_INVALID_PARAMETER here; a bad
        // handle sets no error in this function.
        if (thread)
            SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exit_code = thread->exit_code();
    return TRUE;
}

// Priorities are kept and reported but change nothing: the simulation does not rely on them.
BOOL SetThreadPriority(HANDLE handle, int priority)
{
    // The pseudo handle is not in the table, so it is accepted and changes nothing.
    if (handle == kCurrentThreadPseudoHandle)
        return TRUE;
    auto thread = lookup_as<Thread>(handle, Kind::thread);
    if (!thread)
        return FALSE;
    thread->priority = priority;
    return TRUE;
}

int GetThreadPriority(HANDLE handle)
{
    if (handle == kCurrentThreadPseudoHandle)
        return THREAD_PRIORITY_NORMAL;
    auto thread = lookup_as<Thread>(handle, Kind::thread);
    // An unknown handle gives 0x7FFFFFFF, a value none of the THREAD_PRIORITY_ macros takes.
    return thread ? thread->priority.load() : 0x7FFFFFFF;
}

DWORD GetCurrentThreadId()
{
    return current_thread_id();
}
DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(::getpid());
}
HANDLE GetCurrentThread()
{
    return kCurrentThreadPseudoHandle;
}

size_t win32::running_thread_count()
{
    // The atomic is read without a lock, so the count can change as soon as it has been read.
    return running_threads.load();
}
