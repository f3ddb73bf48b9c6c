/*
 * Runs a Streamer against a fake host and checks that a signalled event, or an id read from the
 * polled ring, reaches the DIN callback on the streamer's own thread. The first test sets the DIN
 * word in shared memory and signals one OS event, then checks that the callback value and thread
 * id match and that the pool is usable. Once the streamer is destroyed, the process thread count
 * must be back where it was. The second test writes three ring entries and expects three calls.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"
#include "sdk/stream/streamer.h"

namespace {

using namespace qmb::stream;
namespace lay = qmb::board::layout;

struct Host : EventHost
{
    // Zeroed shared words, which `block` wraps; it is declared after them so the vector exists
    // when the block takes its address.
    std::vector<uint32_t> words = std::vector<uint32_t>(lay::shared::kWords, 0);
    qmb::board::WordBlock block{words.data(), lay::kSharedMemSize};
    const qmb::board::WordBlock& shared() override { return block; }
    uint32_t features() override { return 0x7B; }
    bool recording() override { return false; }
    int packets_waiting() override { return 0; }
    void drain_encoder() override {}
    bool playing() override { return false; }
    int decoder_slots_filled() override { return 0; }
    void play_step() override {}
    int read_temperature(int* c) override
    {
        *c = 0;
        return 0;
    }
    void display_frames() override {}
};

// Atomics, since the callback writes these on the streamer thread while the test thread reads
// them.
struct Seen
{
    std::atomic<int> calls{0};
    std::atomic<int> last{-1};
    std::atomic<DWORD> thread{0};
};

int on_din(void* user, int, int value)
{
    auto* seen = static_cast<Seen*>(user);
    seen->thread = GetCurrentThreadId();
    seen->last = value;
    ++seen->calls;
    return 0;
}

void wait_for_calls(const Seen& seen, int n)
{
    // Gives up after 20 seconds without failing itself; the checks that follow report a missing
    // call.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.calls.load() < n && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

TEST(Streamer, DispatchesSignalledEventsOnItsOwnThreadAndStops)
{
    process_clock::ScopedRate rate(10);
    Host host;
    Callbacks callbacks;
    qmb::core::DebugLog log(1);
    EventDispatcher dispatcher(1, callbacks, host, log);
    Seen seen;
    ASSERT_EQ(callbacks.set(QMB_CB_DIN, on_din, &seen), 0);
    StreamerEvents events;
    for (HANDLE& h : events.handles)
        h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<DWORD> streamer_id{0};
    const size_t threads_before = win32::running_thread_count();
    {
        Streamer streamer(events, dispatcher, log, [&](DWORD id) { streamer_id = id; });
        host.block.store(lay::shared::kDinState, 0x0005);
        // Index 2 is the OS event whose dispatch reads kDinState and calls the DIN callback with
        // 5, as the checks below require.
        SetEvent(events.handles[2]);
        wait_for_calls(seen, 1);
        EXPECT_EQ(seen.last.load(), 5);
        EXPECT_EQ(seen.thread.load(), streamer_id.load());
        EXPECT_NE(seen.thread.load(), GetCurrentThreadId());
        ASSERT_NE(streamer.pool().acquire(64), nullptr); // the pool goes with the streamer
    }
    // Leaving the scope ran the destructor, which signals the thread and waits for it to finish,
    // so no thread is left running.
    EXPECT_EQ(win32::running_thread_count(), threads_before);
    for (HANDLE h : events.handles)
        CloseHandle(h);
}

TEST(Streamer, PolledModeTakesIdsFromTheRing)
{
    process_clock::ScopedRate rate(10);
    Host host;
    Callbacks callbacks;
    qmb::core::DebugLog log(1);
    EventDispatcher dispatcher(1, callbacks, host, log);
    Seen seen;
    ASSERT_EQ(callbacks.set(QMB_CB_DIN, on_din, &seen), 0);
    std::vector<uint32_t> ring_words(lay::kEvtSigSmSize / 4, 0);
    qmb::board::WordBlock ring(ring_words.data(), lay::kEvtSigSmSize);
    PolledEvents polled(ring, log);
    StreamerEvents events;
    events.polled = &polled;
    // An empty `started` function: the streamer calls it only when it is set.
    Streamer streamer(events, dispatcher, log, {});
    host.block.store(lay::shared::kDinState, 9);
    for (uint32_t w = 1; w <= 3; ++w) {
        // Each step fills ring entry w with id 2 and then moves the write index to w, so three DIN
        // ids become visible one after another.
        ring.store(lay::evt::kRing + w, 2);
        ring.store(lay::evt::kWrite, w);
    }
    wait_for_calls(seen, 3);
    // Exactly three: no ring entry is dispatched twice.
    EXPECT_EQ(seen.calls.load(), 3);
    EXPECT_EQ(seen.last.load(), 9);
}

} // namespace
