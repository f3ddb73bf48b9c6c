#include "sdk/stream/streamer.h"

namespace qmb::stream {

Streamer::Streamer(StreamerEvents events, EventDispatcher& dispatcher, core::DebugLog& log,
                   std::function<void(DWORD)> started)
    : Thread(false), events_(events), dispatcher_(dispatcher), log_(log), started_(std::move(started)),
      pool_(log)
{
    start();
}

Streamer::~Streamer()
{
    // The body uses this object's members: it stops before they go.
    signal();
    waitfor();
}

// An id, or -1 when nothing came.
int Streamer::next_event()
{
    if (events_.polled != nullptr) {
        const int id = events_.polled->next();
        if (id == -1)
            relax(1);
        return id;
    }
    const DWORD r = WaitForMultipleObjects(kEventCount, events_.handles, FALSE, kEventWaitMs);
    if (r == WAIT_TIMEOUT)
        return -1;
    if (r >= WAIT_OBJECT_0 + kEventCount) {
        log_.line(core::kLevelError, "wait for multiple objects error %u\n",
                  static_cast<unsigned>(GetLastError()));
        log_.line(core::kLevelError, "event number out of range[%d]\n", -1);
        // A wait that keeps failing (its handles closed under it) must not spin.
        relax(1);
        return -1;
    }
    return static_cast<int>(r - WAIT_OBJECT_0);
}

void Streamer::execute()
{
    if (started_)
        started_(GetCurrentThreadId());
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
    while (!signalled()) {
        const int id = next_event();
        if (id != -1 && !signalled())
            dispatcher_.dispatch(id);
    }
    CoUninitialize();
}

} // namespace qmb::stream
