/*
 * Tests the callback table, the dispatcher and the polled ring against a fake host whose device
 * state is plain fields. The dispatcher cases run one event at a time against a shared recording
 * callback. The Callbacks tests race registrations against calls on a second thread and measure
 * the heap over many re-registrations. The ring test walks the write index past its wrap and then
 * sets it out of range.
 */
#include <malloc.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"
#include "sdk/stream/events.h"

namespace {

using namespace qmb::stream;
namespace lay = qmb::board::layout;

struct Call
{
    int kind;
    int value;
};

// Answers with fixed values (12 packets waiting, 3 decoder slots filled, 71 degrees) and counts
// drains, play steps and frame displays. The cases expect feature_flags 0x7B to include both the
// button and temperature features.
struct Host : EventHost
{
    std::vector<uint32_t> words = std::vector<uint32_t>(lay::shared::kWords, 0);
    qmb::board::WordBlock block{words.data(), lay::kSharedMemSize};
    uint32_t feature_flags = 0x7B;
    bool is_recording = false, is_playing = false;
    int temperature = 71, drains = 0, play_steps = 0, frames = 0;
    const qmb::board::WordBlock& shared() override { return block; }
    uint32_t features() override { return feature_flags; }
    bool recording() override { return is_recording; }
    int packets_waiting() override { return 12; }
    void drain_encoder() override { ++drains; }
    bool playing() override { return is_playing; }
    int decoder_slots_filled() override { return 3; }
    void play_step() override { ++play_steps; }
    int read_temperature(int* celsius) override
    {
        *celsius = temperature;
        return 0;
    }
    void display_frames() override { ++frames; }
};

// Filled by record_call with each kind and value it is called with; EventsTest's SetUp clears it
// before every test.
std::vector<Call> calls;
int record_call(void*, int kind, int value)
{
    calls.push_back({kind, value});
    return 0;
}

class EventsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        calls.clear();
        // Every basic kind points at record_call, so any callback a dispatch makes shows up in
        // calls.
        for (int kind = 0; kind < kCallbackKinds; ++kind)
            ASSERT_EQ(callbacks.set(kind, record_call, nullptr), 0);
    }
    Host host;
    Callbacks callbacks;
    qmb::core::DebugLog log{1 << 9 | 1};
    EventDispatcher dispatcher{2, callbacks, host, log};
};

// Event id, the state of the board and device, and what reaches the client.
TEST_F(EventsTest, EachEventReachesItsCallbackWithItsValue)
{
    struct Case
    {
        int id;
        uint32_t word_value;
        uint32_t features;
        bool recording;
        std::vector<Call> expected;
    };
    const Case cases[] = {
        {0, 0, 0x7B, false, {{QMB_CB_ENCODER_DATA, 12}}},
        {0, 0, 0x7B, true, {}}, // the recorder takes the packets
        {1, 0, 0x7B, false, {{QMB_CB_DECODER_SPACE, 3}}},
        {2, 0x8001, 0x7B, false, {{QMB_CB_DIN, 0x8001}}},
        {3, 0x0004, 0x7B, false, {{QMB_CB_VIN, 4}}},
        {4, 1, 0x7B, false, {{QMB_CB_BUTTON, 1}}},
        {4, 1, 0x7B & ~QMB_FEATURE_BUTTON, false, {}},
        {5, 1, 0x7B, false, {{QMB_CB_TEMPERATURE, 71}}},
        {5, 0, 0x7B, false, {}}, // falling
        {5, 1, 0x7B & ~QMB_FEATURE_TEMPERATURE, false, {}},
        {6, 0x55, 0x7B, false, {}},
        {7, 0, 0x7B, false, {}},
        {8, 250, 0x7B, false, {}},
        {9, 0, 0x7B, false, {}},
        {-1, 0, 0x7B, false, {}},
    };
    for (const Case& c : cases) {
        calls.clear();
        host.feature_flags = c.features;
        host.is_recording = c.recording;
        // Only events with a status word get the case's value stored; ids 9 and -1 are outside the
        // table and must make no call.
        if (c.id >= 0 && c.id < kEventCount && kEventTable[c.id].status_word != kNoWord)
            host.block.store(static_cast<uint32_t>(kEventTable[c.id].status_word), c.word_value);
        dispatcher.dispatch(c.id);
        ASSERT_EQ(calls.size(), c.expected.size()) << "event " << c.id;
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].kind, c.expected[i].kind) << "event " << c.id;
            EXPECT_EQ(calls[i].value, c.expected[i].value) << "event " << c.id;
        }
    }
    // Each counter comes from exactly one case: the recording encoder event, the decoder event,
    // the frame event and the bandwidth event.
    EXPECT_EQ(host.drains, 1);
    EXPECT_EQ(host.play_steps, 1);
    EXPECT_EQ(host.frames, 1);
    EXPECT_EQ(dispatcher.bandwidth_events(), 1u);
}

TEST_F(EventsTest, LinesNameTheStateAndOutOfRangeIds)
{
    win32::debug_output::clear();
    // Formatted with %04x, 0x00F0 appears in the line as 0x00f0.
    host.block.store(lay::shared::kDinState, 0x00F0);
    dispatcher.dispatch(2);
    host.block.store(lay::shared::kVinLatency, 40);
    dispatcher.dispatch(8);
    dispatcher.dispatch(12);
    EXPECT_TRUE(win32::debug_output::contains("BD.DinStatus = 0x00f0\n"));
    EXPECT_TRUE(win32::debug_output::contains("TM Vin Latency, device number=2, 40 us\n"));
    EXPECT_TRUE(win32::debug_output::contains("event number out of range[12]\n"));
}

TEST(Callbacks, KindsOutOfRangeAndTurningOff)
{
    Callbacks callbacks;
    // Kinds 6 and -1 fall outside the six basic kinds, and 4 outside the four extended ones; the
    // range check rejects even a null function.
    EXPECT_EQ(callbacks.set(6, record_call, nullptr), QMB_ERR_PARM_KIND);
    EXPECT_EQ(callbacks.set(-1, record_call, nullptr), QMB_ERR_PARM_KIND);
    EXPECT_EQ(callbacks.set_ex(4, nullptr, nullptr), QMB_ERR_PARM_KIND);
    EXPECT_EQ(callbacks.set(QMB_CB_DIN, record_call, nullptr), 0);
    EXPECT_TRUE(callbacks.call(QMB_CB_DIN, 1));
    EXPECT_EQ(callbacks.set(QMB_CB_DIN, nullptr, nullptr), 0);
    EXPECT_FALSE(callbacks.call(QMB_CB_DIN, 1));
    int result = 0;
    EXPECT_EQ(
        callbacks.set_ex(
            QMB_CBEX_RECORD_FILTER, [](void*, int, int index, void*, int) { return index + 1; }, nullptr),
        0);
    // The extended function's return value reaches result: index 4 gives 5.
    EXPECT_TRUE(callbacks.call_ex(QMB_CBEX_RECORD_FILTER, 4, nullptr, 0, &result));
    EXPECT_EQ(result, 5);
}

// The event thread calls while a client re-registers: every call sees a function with the user
// word it was registered with, a call that is running when its pair is replaced finishes with the
// pair it took, and a callback may re-register its own kind from inside the call.
TEST(Callbacks, PairsAreNeverTornNorLostUnderARunningCall)
{
    Callbacks callbacks;
    // Static so the captureless lambdas, which must convert to plain function pointers, can reach
    // them.
    static std::atomic<int> torn{0};
    struct User
    {
        int tag;
        Callbacks* callbacks;
    };
    static User a{1, &callbacks}, b{2, &callbacks};
    // fa must only ever see user a and fb only user b; any mismatch increments torn.
    auto fa = [](void* user, int, int) { return static_cast<User*>(user)->tag == 1 ? 0 : ++torn; };
    auto fb = [](void* user, int, int) {
        auto* u = static_cast<User*>(user);
        // Replaces the pair this call runs on, then goes on using its user word.
        u->callbacks->set(
            QMB_CB_VIN, +[](void*, int, int) { return 0; }, nullptr);
        return u->tag == 2 ? 0 : ++torn;
    };
    auto fx = [](void* user, int, int index, void*, int) {
        return static_cast<User*>(user)->tag == index ? 0 : ++torn;
    };
    std::atomic<bool> stop{false};
    std::thread event_thread([&] {
        while (!stop) {
            callbacks.call(QMB_CB_VIN, 0);
            callbacks.call_ex(QMB_CBEX_PACKET, 1, nullptr, 0, nullptr);
        }
    });
    for (int i = 0; i < 20000; ++i) {
        callbacks.set(QMB_CB_VIN, fa, &a);
        callbacks.set(QMB_CB_VIN, fb, &b);
        callbacks.set_ex(QMB_CBEX_PACKET, fx, &a);
        // A null function stores a null user, so call_ex then reports nothing set instead of
        // calling fx with b, whose tag 2 would not match index 1.
        callbacks.set_ex(QMB_CBEX_PACKET, nullptr, &b);
    }
    stop = true;
    event_thread.join();
    EXPECT_EQ(torn.load(), 0);
}

// What the heap holds now: the sanitizer's count where one runs, else the C library's.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
size_t heap_in_use()
{
    // The weak declaration is null when no sanitizer runtime is linked, and then the C library's
    // count of allocated bytes is used.
    if (__sanitizer_get_current_allocated_bytes != nullptr)
        return __sanitizer_get_current_allocated_bytes();
    return mallinfo2().uordblks;
}

// A client that re-registers its callbacks now and then for months: the replaced pairs do not pile
// up.
TEST(Callbacks, ReRegisteringKeepsMemoryFlat)
{
    Callbacks callbacks;
    auto f = [](void*, int, int) { return 0; };
    auto fx = [](void*, int, int, void*, int) { return 0; };
    int users[2] = {};
    auto round = [&](int i) {
        callbacks.set(i % kCallbackKinds, f, &users[i % 2]);
        callbacks.set_ex(i % kCallbackExKinds, fx, &users[(i + 1) % 2]);
        callbacks.call(i % kCallbackKinds, i);
    };
    // One round runs before the baseline, so allocations made on first use do not count as growth.
    round(0);
    const size_t before = heap_in_use();
    for (int i = 0; i < 200000; ++i)
        round(i);
    const size_t after = heap_in_use();
    // 200,000 rounds of two registrations each may grow the heap by less than 64 KiB.
    EXPECT_LT(after, before + 64 * 1024) << "400,000 registrations";
}

TEST(PolledEvents, RingAcrossItsWrapAndABadWriteIndex)
{
    std::vector<uint32_t> words(lay::kEvtSigSmSize / 4, 0);
    qmb::board::WordBlock ring(words.data(), lay::kEvtSigSmSize);
    qmb::core::DebugLog log(1);
    PolledEvents polled(ring, log);
    EXPECT_EQ(polled.next(), -1); // write index 0 = read index: nothing waits
    // The DSP writes ids with pre-increment modulo 1023, past the end and round again.
    uint32_t write = 0;
    std::vector<int> sent;
    // 1100 writes pass the end of the 1023-entry ring, so both indexes wrap. Each write is read at
    // once, and the ring is then empty again.
    for (int n = 0; n < 1100; ++n) {
        write = (write + 1) % lay::evt::kRingEntries;
        const int id = n % 9;
        ring.store(lay::evt::kRing + write, static_cast<uint32_t>(id));
        ring.store(lay::evt::kWrite, write);
        ASSERT_EQ(polled.next(), id) << n;
        ASSERT_EQ(polled.next(), -1);
    }
    EXPECT_EQ(polled.read_index(), write);
    win32::debug_output::clear();
    // 5000 lies outside the ring: both reads return -1, only the first writes a line, and the read
    // index stays where the last valid read left it.
    ring.store(lay::evt::kWrite, 5000);
    EXPECT_EQ(polled.next(), -1);
    EXPECT_EQ(polled.next(), -1);
    EXPECT_EQ(win32::debug_output::texts().size(), 1u); // one line, no spin through stale ids
    EXPECT_EQ(polled.read_index(), write);
}

} // namespace
