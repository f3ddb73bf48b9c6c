#include "sdk/threads/timed_semaphore.h"

#include "sdk/threads/fatal.h"

namespace qmb::threads {

namespace {
constexpr const char* kText = "Timed semaphore failed";
}

TimedSemaphore::TimedSemaphore(LONG initial_count) {
    handle_ = CreateSemaphoreA(nullptr, initial_count, 0xFFFF, nullptr);
    if (!handle_)
        fatal(kFatalSemaphore, kText);
}

TimedSemaphore::~TimedSemaphore() {
    if (handle_)
        CloseHandle(handle_);
}

bool TimedSemaphore::wait(DWORD milliseconds) {
    DWORD result = WaitForSingleObject(handle_, milliseconds);
    if (result == WAIT_OBJECT_0)
        return true;
    if (result != WAIT_TIMEOUT)
        fatal(kFatalSemaphore, kText);
    return false;
}

void TimedSemaphore::post() {
    if (!ReleaseSemaphore(handle_, 1, nullptr))
        fatal(kFatalSemaphore, kText);
}

} // namespace qmb::threads
