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
#include <mutex>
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

    // Seam for tests that force an interleaving of start and waitfor from two threads: called
    // with the step reached, on the thread that reached it.
    enum class Step
    {
        start_flag_set,  // start has claimed the object; its thread is not made yet (start holds the handle
                         // lock)
        waitfor_entered, // waitfor has claimed the object and holds no lock
        waitfor_waiting, // waitfor took the handle and is about to wait for the thread's end
    };
    using StepHook = void (*)(Thread& thread, Step step);
    void set_step_hook(StepHook hook) { step_hook_ = hook; }

private:
    static unsigned WINAPI entry(void* self);
    void finish();
    void reached(Step step)
    {
        if (step_hook_)
            step_hook_(*this, step);
    }

    const bool autofree_;
    std::atomic<DWORD> thread_id_{0};
    std::atomic<HANDLE> handle_{nullptr};
    std::atomic<int> running_{0};
    std::atomic<int> signalled_{0};
    std::atomic<int> finished_{0};
    std::atomic<int> freed_{0};
    // Held by start from its claim until the handle is stored, and by waitfor to take the
    // handle: a waitfor that comes in between waits for the handle instead of finding none.
    std::mutex handle_lock_;
    StepHook step_hook_ = nullptr;
    TimedSemaphore relax_{0};
};

} // namespace qmb::threads
