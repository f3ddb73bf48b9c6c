#include "sdk/threads/thread.h"

#include <cstdio>

#include "sdk/threads/fatal.h"

namespace qmb::threads {

Thread::Thread(bool autofree) : autofree_(autofree) {}

Thread::~Thread()
{
    // Never free the object under a thread that still runs in it. An autofree thread is ending on
    // its own thread here and has nothing to wait for.
    if (!freed_.load() && !autofree_ && !is_current()) {
        signal();
        waitfor();
    }
    if (HANDLE h = handle_.exchange(nullptr))
        CloseHandle(h);
}

void Thread::start()
{
    std::unique_lock lock(handle_lock_);
    // A thread object that was waited for is done: a thread started now would never be waited
    // for, and the destructor would free the object under it.
    if (freed_.load() || running_.exchange(1))
        return;
    reached(Step::start_flag_set);
    unsigned id = 0;
    // Made suspended so that id and handle are in place before the body (which, for an autofree
    // thread, may end and delete the object) can run.
    uintptr_t h = _beginthreadex(nullptr, 0, &Thread::entry, this, CREATE_SUSPENDED, &id);
    if (h == 0) {
        lock.unlock();
        fatal(kFatalCreateThread, "CreateThread() failed");
        return;
    }
    thread_id_ = id;
    handle_ = reinterpret_cast<HANDLE>(h);
    // Released before the thread runs: an autofree thread may delete the object, lock included.
    lock.unlock();
    ResumeThread(reinterpret_cast<HANDLE>(h));
}

void Thread::signal()
{
    if (signalled_.exchange(1))
        return;
    relax_.post();
}

void Thread::waitfor()
{
    if (freed_.exchange(1))
        return;
    if (is_current()) {
        fatal(kFatalWaitForSelf, "Can not waitfor() on myself");
        return;
    }
    if (autofree_) {
        fatal(kFatalWaitForAutofree, "Can not waitfor() on an autofree thread");
        return;
    }
    reached(Step::waitfor_entered);
    HANDLE h = nullptr;
    {
        std::lock_guard lock(handle_lock_);
        h = handle_.exchange(nullptr);
    }
    if (!h)
        return; // never started, and start now never will
    reached(Step::waitfor_waiting);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
}

bool Thread::is_current() const
{
    return thread_id_.load() != 0 && thread_id_.load() == GetCurrentThreadId();
}

bool Thread::relax(DWORD milliseconds)
{
    if (signalled())
        return true;
    relax_.wait(milliseconds);
    return signalled();
}

unsigned WINAPI Thread::entry(void* self)
{
    auto* thread = static_cast<Thread*>(self);
    // No exception may leave the entry: the body's end is reported and the thread ends normally.
    try {
        thread->execute();
    } catch (const std::exception& e) {
        char line[256];
        std::snprintf(line, sizeof line, "thread %u: %s\n", thread->thread_id(), e.what());
        OutputDebugStringA(line);
    } catch (...) {
        char line[64];
        std::snprintf(line, sizeof line, "thread %u: unknown exception\n", thread->thread_id());
        OutputDebugStringA(line);
    }
    thread->finish();
    return 0;
}

void Thread::finish()
{
    try {
        cleanup();
    } catch (const Error&) {
        // dropped, as the body's own clean-up failure cannot be reported anywhere
    } catch (const std::exception& e) {
        char line[256];
        std::snprintf(line, sizeof line, "thread %u cleanup: %s\n", thread_id(), e.what());
        OutputDebugStringA(line);
    } catch (...) {
    }
    finished_ = 1;
    if (autofree_)
        delete this;
}

} // namespace qmb::threads
