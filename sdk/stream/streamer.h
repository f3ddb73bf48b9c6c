// The device's streamer: one thread a device that waits for the nine DSP events (or takes them
// from the polled ring) and dispatches them, and the pool the recorder copies packets into. It is
// made at the end of the bring-up and destroyed first at cleanup; its thread sees a stop request
// within one wait of a second.
#pragma once

#include <functional>

#include "platform/win32/windows.h"
#include "sdk/core/log.h"
#include "sdk/stream/block_pool.h"
#include "sdk/stream/events.h"
#include "sdk/threads/thread.h"

namespace qmb::stream {

inline constexpr DWORD kEventWaitMs = 1000;

// Where the ids come from: the nine OS events of the device, or, in polled mode, the ring.
struct StreamerEvents
{
    HANDLE handles[kEventCount] = {};
    PolledEvents* polled = nullptr;
};

class Streamer : public threads::Thread
{
public:
    // `started` gets the thread's id first thing on the thread: the hardware semaphore tells the
    // streamer from other threads by it.
    Streamer(StreamerEvents events, EventDispatcher& dispatcher, core::DebugLog& log,
             std::function<void(DWORD)> started);
    ~Streamer() override;

    BlockPool& pool() { return pool_; }

protected:
    void execute() override;

private:
    int next_event();

    const StreamerEvents events_;
    EventDispatcher& dispatcher_;
    core::DebugLog& log_;
    const std::function<void(DWORD)> started_;
    BlockPool pool_;
};

} // namespace qmb::stream
