// The thread class: a subclass supplies the body (execute) and may add a finishing step
// (cleanup). start, signal and waitfor each act once, whichever thread calls first.
//
// An autofree thread deletes its object when the body has finished; nobody may touch the object
// after start, and waiting for it is fatal (0xC0030). Any other thread object must be stopped
// (signal, then waitfor) before it goes away: the destructor does so itself when it still runs,
// but a subclass whose body uses its own members must stop the thread in its own destructor,
// before those members are destroyed.
#pragma once

#include <atomic>
#include <stdexcept>

#include "platform/win32/windows.h"
#include "sdk/threads/timed_semaphore.h"

namespace qmb::threads {

// The library's exception type; a body may throw it (or anything else) to end its thread.
class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class Thread
{
public:
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void start();
    // Asks the body to stop: sets the flag it polls and posts the relax semaphore.
    void signal();
    // Waits without limit for the thread's end and closes its handle. Fatal on the thread itself.
    void waitfor();
    bool is_current() const;

    DWORD thread_id() const { return thread_id_.load(); }
    bool signalled() const { return signalled_.load() != 0; }
    bool finished() const { return finished_.load() != 0; }
    bool running() const { return running_.load() != 0; }

protected:
    // Only subclasses make threads.
    explicit Thread(bool autofree);

    // The body. Not pure: when a subclass is destroyed without stopping its thread, the base
    // destructor stops it, and by then calls from the thread reach these base versions (which
    // do nothing) instead of the subclass's, whose members are already gone.
    virtual void execute() {}
    virtual void cleanup() {}
    // For the body: sleeps up to `milliseconds`, woken early by signal(). True when signalled.
    bool relax(DWORD milliseconds);
    TimedSemaphore& relax_semaphore() { return relax_; }

private:
    static unsigned WINAPI entry(void* self);
    void finish();

    const bool autofree_;
    std::atomic<DWORD> thread_id_{0};
    std::atomic<HANDLE> handle_{nullptr};
    std::atomic<int> running_{0};
    std::atomic<int> signalled_{0};
    std::atomic<int> finished_{0};
    std::atomic<int> freed_{0};
    TimedSemaphore relax_{0};
};

} // namespace qmb::threads
