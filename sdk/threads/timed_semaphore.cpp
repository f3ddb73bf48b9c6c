/*
 * Wraps a Windows semaphore whose maximum count is 0xFFFF; system failures go to fatal, so callers
 * only ever see taken or timed out.
 */
#include "sdk/threads/timed_semaphore.h"

#include "sdk/threads/fatal.h"

namespace qmb::threads {

namespace {
constexpr const char* kSemaphoreFailed = "Timed semaphore failed";
}

TimedSemaphore::TimedSemaphore(LONG initial_count)
{
    handle_ = CreateSemaphoreA(nullptr, initial_count, 0xFFFF, nullptr);
    if (!handle_)
        fatal(kFatalSemaphore, kSemaphoreFailed);
}

TimedSemaphore::~TimedSemaphore()
{
    if (handle_)
        CloseHandle(handle_);
}

bool TimedSemaphore::wait(DWORD milliseconds)
{
    DWORD result = WaitForSingleObject(handle_, milliseconds);
    if (result == WAIT_OBJECT_0)
        return true;
    // Any result other than signalled or time-out, such as WAIT_FAILED, is fatal; if an installed
    // ending returns, the wait reports false.
    if (result != WAIT_TIMEOUT)
        fatal(kFatalSemaphore, kSemaphoreFailed);
    return false;
}

void TimedSemaphore::post()
{
    // ReleaseSemaphore fails when the count would pass 0xFFFF, and that failure is fatal too.
    if (!ReleaseSemaphore(handle_, 1, nullptr))
        fatal(kFatalSemaphore, kSemaphoreFailed);
}

} // namespace qmb::threads
