// A counting semaphore with a timed wait (maximum count 0xFFFF). Failures of the system
// semaphore are fatal (0xC0029).
#pragma once

#include "platform/win32/windows.h"

namespace qmb::threads {

class TimedSemaphore
{
public:
    explicit TimedSemaphore(LONG initial_count);
    virtual ~TimedSemaphore();
    TimedSemaphore(const TimedSemaphore&) = delete;
    TimedSemaphore& operator=(const TimedSemaphore&) = delete;

    // True when a count was taken, false on time-out; INFINITE waits without limit.
    bool wait(DWORD milliseconds);
    void post();

private:
    HANDLE handle_ = nullptr;
};

} // namespace qmb::threads
