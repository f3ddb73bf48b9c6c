#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/packet/header_decode.h"
#include "common/packet/packet_header.h"
#include "platform/win32/windows.h"
#include "qmb/QMBAPI.h"
#include "sdk/stream/encoder_ring.h"
#include "sdk/stream/packet_injector.h"

namespace {

using namespace qmb::stream;
using qmb::stream::testing::PacketInjector;
namespace lay = qmb::board::layout;

struct Device : RingDevice
{
    std::atomic<int> timeout{1000};
    std::atomic<int> clock_sets{0};
    int command_timeout_ms() override { return timeout; }
    void set_clock() override { ++clock_sets; }
};

class RingTest : public ::testing::Test
{
protected:
    explicit RingTest(bool audio_only = false) : dsp(0x10000, audio_only) {}
    PacketInjector dsp;
    Device device;
    qmb::core::DebugLog log{1};
    qmb::packet::RepairState repair_state;
    qmb::stream::testing::TestRepairContext repair;
    EncoderRing ring{1, dsp.memory(), log, repair_state, repair, device};
    std::vector<uint8_t> out = std::vector<uint8_t>(kLargestBoardPacket);
};

TEST_F(RingTest, CheckCountsWaitingAndCopyTakesInOrder)
{
    dsp.set_running(1);
    for (uint8_t c = 0; c < 5; ++c)
        dsp.inject({.stream_id = static_cast<uint8_t>(0xE0 + c),
                    .length = 64u + 32u * c,
                    .chip = c < 4 ? c : uint8_t{0}});
    int running = 0, waiting = 0;
    ASSERT_EQ(ring.check(&running, &waiting), 0);
    EXPECT_EQ(running, 1);
    EXPECT_EQ(waiting, 5);
    for (int taken = 0; taken < 3; ++taken) {
        int chip = -1;
        unsigned length = 0;
        ASSERT_EQ(ring.copy(&chip, &length, out.data()), 0);
        EXPECT_EQ(length, 64u + 32u * taken);
        EXPECT_EQ(out[3], 0xE0 + taken);
        EXPECT_EQ(chip, taken);
        EXPECT_EQ(out[28], taken << 4 | taken); // encoder and input from the repair
    }
    ASSERT_EQ(ring.check(&running, &waiting), 0);
    EXPECT_EQ(waiting, 2);
    EXPECT_EQ(dsp.consumed_packets(), 3u);
}

TEST_F(RingTest, CheckSetsTheBoardClockAgainAfterFiveSeconds)
{
    process_clock::ScopedRate rate(1);
    int running, waiting;
    ring.check(&running, &waiting);
    EXPECT_EQ(device.clock_sets.load(), 0);
    process_clock::advance(std::chrono::milliseconds(5001));
    ring.check(&running, &waiting);
    ring.check(&running, &waiting);
    EXPECT_EQ(device.clock_sets.load(), 1);
    // An encoder start sets the clock itself: the five seconds count from there.
    process_clock::advance(std::chrono::milliseconds(4000));
    ring.note_clock_set();
    process_clock::advance(std::chrono::milliseconds(2000));
    ring.check(&running, &waiting);
    EXPECT_EQ(device.clock_sets.load(), 1);
    process_clock::advance(std::chrono::milliseconds(3001));
    ring.check(&running, &waiting);
    EXPECT_EQ(device.clock_sets.load(), 2);
}

TEST_F(RingTest, EntriesWrapAfterTheLastOne)
{
    dsp.set_running(1);
    for (int i = 0; i < 1030; ++i) {
        dsp.inject({.length = 32, .ticks = i});
        int chip;
        unsigned length;
        ASSERT_EQ(ring.copy(&chip, &length, out.data()), 0) << i;
        PacketHeaderInfo info{};
        ASSERT_EQ(qmb::packet::decode_packet_header(out.data(), &info), 0);
        EXPECT_EQ(info.dts, static_cast<uint64_t>(i) * 100) << i; // entry 0 again after 1023
    }
    EXPECT_EQ(ring.consumed(), 1030u);
}

// What the DSP wrote for one entry against the result: a bad entry is refused and released, and
// the next one is taken as usual.
TEST_F(RingTest, BadEntriesAreRefusedAndReleased)
{
    struct Case
    {
        const char* what;
        PacketInjector::Entry entry;
        int status;
    };
    const Case cases[] = {
        {"below EncDMA", {.address = PacketInjector::kPhysical - 32}, QMB_ERR_PACKET},
        {"past EncDMA", {.address = PacketInjector::kPhysical + 0x10000}, QMB_ERR_PACKET},
        {"runs past EncDMA", {.address = PacketInjector::kPhysical + 0x10000 - 64}, QMB_ERR_PACKET},
        {"chip 4", {.chip = 4}, QMB_ERR_PACKET},
        {"chip 255", {.chip = 255}, QMB_ERR_PACKET},
        {"descriptor length", {.descriptor_units = 9}, QMB_ERR_PACKET},
        {"video descriptor on audio", {.stream_id = 0xC1, .type = 2}, QMB_ERR_PACKET},
        {"unknown type", {.type = 5}, QMB_ERR_PACKET},
    };
    dsp.set_running(1);
    for (const Case& c : cases) {
        // The packet behind a crafted address holds a valid header of another length, so only the
        // bounds can refuse it.
        const uint32_t before = dsp.consumed_packets();
        dsp.inject(c.entry);
        int chip = -1;
        unsigned length = 0;
        EXPECT_EQ(ring.copy(&chip, &length, out.data()), c.status) << c.what;
        EXPECT_EQ(dsp.consumed_packets(), before + 1) << c.what;
        dsp.inject({.length = 96});
        EXPECT_EQ(ring.copy(&chip, &length, out.data()), 0) << c.what;
        EXPECT_EQ(length, 96u);
    }
}

TEST_F(RingTest, ACountFarAheadOfTheRingIsRefusedWithoutConsuming)
{
    dsp.set_running(1);
    dsp.inject({});
    dsp.set_produced(0x80000000u);
    int running, waiting, chip;
    unsigned length;
    EXPECT_EQ(ring.check(&running, &waiting), QMB_ERR_PACKET);
    EXPECT_EQ(ring.copy(&chip, &length, out.data()), QMB_ERR_PACKET);
    EXPECT_EQ(ring.consumed(), 0u);
    EXPECT_EQ(dsp.consumed_packets(), 0u);
}

// The DSP learns that an entry is free only once the packet function has returned with it.
TEST_F(RingTest, EntryIsReleasedOnlyAfterItsUse)
{
    dsp.set_running(1);
    dsp.inject({.length = 128});
    struct Seen
    {
        PacketInjector* dsp;
        uint32_t released_during = 99;
        int length = 0;
    } seen{&dsp};
    const int result = ring.proc(
        [](void* user, int kind, int chip, void* packet, int length) {
            auto* s = static_cast<Seen*>(user);
            s->released_during = s->dsp->consumed_packets();
            s->length = length;
            EXPECT_EQ(kind, -1);
            EXPECT_EQ(chip, 0);
            EXPECT_EQ(static_cast<uint8_t*>(packet)[2], 1);
            return 7;
        },
        &seen);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(seen.released_during, 0u);
    EXPECT_EQ(seen.length, 128);
    EXPECT_EQ(dsp.consumed_packets(), 1u);
}

TEST_F(RingTest, RunStateRecordingAndTimeout)
{
    process_clock::ScopedRate rate(20);
    int chip;
    unsigned length;
    EXPECT_EQ(ring.copy(&chip, &length, out.data()), QMB_ERR_RUN_STATE); // nothing runs, nothing waits
    dsp.set_running(1);
    device.timeout = 300;
    win32::debug_output::clear();
    EXPECT_EQ(ring.copy(&chip, &length, out.data()), QMB_ERR_TIMEOUT);
    EXPECT_TRUE(win32::debug_output::contains("timeout Encoder Copy\n"));
    ring.set_record_mask(1);
    dsp.inject({});
    EXPECT_EQ(ring.copy(&chip, &length, out.data()), QMB_ERR_STREAM_BUSY);
    EXPECT_EQ(ring.consumed(), 0u);
    // The streamer drains through Proc while recording.
    EXPECT_EQ(ring.proc([](void*, int, int, void*, int) { return 0; }, nullptr), 0);
    EXPECT_EQ(ring.consumed(), 1u);
    EXPECT_EQ(ring.copy(nullptr, &length, out.data()), QMB_ERR_NULL_POINTER);
    EXPECT_EQ(ring.proc(nullptr, nullptr), QMB_ERR_NULL_POINTER);
}

TEST_F(RingTest, PacketFunctionThatTakesAgainIsRefused)
{
    dsp.set_running(1);
    dsp.inject({});
    dsp.inject({});
    struct Nested
    {
        EncoderRing* ring;
        std::vector<uint8_t>* out;
        int status = 0;
        int check = -1, running = -1, waiting = -1;
    } nested{&ring, &out};
    EXPECT_EQ(ring.proc(
                  [](void* user, int, int, void*, int) {
                      auto* n = static_cast<Nested*>(user);
                      int chip;
                      unsigned length;
                      n->status = n->ring->copy(&chip, &length, n->out->data());
                      // Looking at the ring from inside is fine: the packet in hand still counts.
                      n->check = n->ring->check(&n->running, &n->waiting);
                      return 0;
                  },
                  &nested),
              0);
    EXPECT_EQ(nested.status, QMB_ERR_RUN_STATE);
    EXPECT_EQ(nested.check, 0);
    EXPECT_EQ(nested.running, 1);
    EXPECT_EQ(nested.waiting, 2);
    EXPECT_EQ(ring.consumed(), 1u);
}

// The packet function holds no lock of the ring, so the recorder's client functions may start or
// stop recording: another thread's record mask change, clock note and Check return while it runs,
// and so do the same calls from inside it. A second taker waits for the packet in hand and then
// takes the next one.
TEST_F(RingTest, PacketFunctionHoldsNoLockOfTheRing)
{
    dsp.set_running(1);
    dsp.inject({.ticks = 1});
    dsp.inject({.ticks = 2});
    struct Shared
    {
        EncoderRing* ring;
        std::atomic<int> stage{0}; // 1: the function runs; 2: the other thread's calls returned
        bool other_returned = false;
        std::atomic<bool> inner_returned{false};
        std::atomic<bool> gave_up{false};
    } shared{&ring};
    std::atomic<int> copy_status{1};
    std::thread other([&] {
        while (shared.stage.load() < 1)
            std::this_thread::yield();
        ring.set_record_mask(1);
        ring.note_clock_set();
        int running = 0, waiting = 0;
        ring.check(&running, &waiting);
        ring.set_record_mask(0);
        shared.stage = 2;
        // The packet function sets the record mask too: a Copy while it is set would be refused.
        while (!shared.inner_returned.load() && !shared.gave_up.load())
            std::this_thread::yield();
        int chip = 0;
        unsigned length = 0;
        copy_status = ring.copy(&chip, &length, out.data());
    });
    const int result = ring.proc(
        [](void* user, int, int, void*, int) {
            auto* s = static_cast<Shared*>(user);
            s->stage = 1;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (s->stage.load() < 2 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            s->other_returned = s->stage.load() == 2;
            if (!s->other_returned) {
                s->gave_up = true;
                return 0; // the calls below would wait for this very function
            }
            s->ring->set_record_mask(1);
            s->ring->note_clock_set();
            s->ring->set_record_mask(0);
            s->inner_returned = true;
            // Time for the other thread's Copy to find this packet in hand.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return 0;
        },
        &shared);
    other.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(shared.other_returned) << "the other thread waited for the packet function";
    EXPECT_TRUE(shared.inner_returned);
    ASSERT_EQ(copy_status.load(), 0);
    PacketHeaderInfo info{};
    ASSERT_EQ(qmb::packet::decode_packet_header(out.data(), &info), 0);
    EXPECT_EQ(info.dts, 200u) << "the Copy took the packet after the one in hand";
    EXPECT_EQ(dsp.consumed_packets(), 2u);
}

// A producer on its own thread (the DSP) and the client taking: every packet arrives once, in
// order, while the record mask changes under the takers.
TEST_F(RingTest, ProducerAndTakersOnOtherThreads)
{
    dsp.set_running(1);
    constexpr int kPackets = 3000;
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        for (int i = 0; i < kPackets; ++i) {
            while (dsp.consumed_packets() + kRingEntries / 2 <= static_cast<uint32_t>(i))
                std::this_thread::yield();
            dsp.inject({.length = 64, .ticks = i});
        }
    });
    std::thread flipper([&] {
        while (!stop) {
            ring.set_record_mask(1);
            ring.set_record_mask(0);
        }
    });
    int next = 0;
    while (next < kPackets) {
        int chip;
        unsigned length;
        const int status = ring.copy(&chip, &length, out.data());
        if (status == QMB_ERR_STREAM_BUSY)
            continue;
        ASSERT_EQ(status, 0);
        PacketHeaderInfo info{};
        ASSERT_EQ(qmb::packet::decode_packet_header(out.data(), &info), 0);
        ASSERT_EQ(info.dts, static_cast<uint64_t>(next) * 100);
        ++next;
    }
    stop = true;
    producer.join();
    flipper.join();
}

class AudioRingTest : public RingTest
{
protected:
    AudioRingTest() : RingTest(true) {}
    void layout(uint32_t slots, uint32_t channels, uint32_t length = 60 + 516)
    {
        dsp.neb_word(lay::neb::kSlotCount, slots);
        dsp.neb_word(lay::neb::kChannelCount, channels);
        dsp.neb_word(lay::neb::kPacketLength, length);
        dsp.neb_word(lay::neb::kRunning, 1);
        for (uint32_t k = 0; k < 16; ++k)
            dsp.neb_word(lay::neb::kSlotTicks + 4 * k, 0xFFFFFFFF);
    }
    void fill(uint32_t slot, int32_t ticks)
    {
        dsp.neb_word(lay::neb::kSlotTicks + 4 * slot, static_cast<uint32_t>(ticks));
        dsp.neb_word(lay::neb::kSlotDates + 4 * slot, 0x1421);
    }
};

TEST_F(AudioRingTest, TakesOnlyFilledSlotsOfEnabledChannels)
{
    layout(16, 4);
    dsp.neb_word(lay::neb::kChannelEnable + 0, 1);
    dsp.neb_word(lay::neb::kChannelEnable + 4, 1);
    for (uint32_t k = 0; k < 8; ++k)
        fill(k, 900 * static_cast<int32_t>(k));
    fill(4, -1);                      // empty
    dsp.neb_word(lay::neb::kRead, 2); // on a slot of channel 2
    dsp.neb_word(lay::neb::kWrite, 8);
    int running = 0, waiting = 0;
    ASSERT_EQ(ring.check(&running, &waiting), 0);
    EXPECT_EQ(running, 1);
    EXPECT_EQ(waiting, 1); // slot 5; 4 is empty, 6 and 7 are channels 2 and 3
    EXPECT_EQ(dsp.neb_word(lay::neb::kRead), 5u);
    int chip = 42;
    unsigned length = 0;
    ASSERT_EQ(ring.copy(&chip, &length, out.data()), 0);
    EXPECT_EQ(chip, 42); // left as it was
    EXPECT_EQ(length, 576u);
    PacketHeaderInfo info{};
    ASSERT_EQ(qmb::packet::decode_packet_header(out.data(), &info), 0);
    EXPECT_EQ(info.channel, 16 + 1);
    EXPECT_EQ(info.length, 576u);
    EXPECT_EQ(info.dts, 4500u * 100);
    EXPECT_EQ(dsp.neb_word(lay::neb::kRead), 6u);
    ASSERT_EQ(ring.check(&running, &waiting), 0);
    EXPECT_EQ(waiting, 0);
    EXPECT_EQ(dsp.neb_word(lay::neb::kRead), 6u); // none left: the index stays
}

// The DSP's moduli and indices before they divide or index anything.
TEST_F(AudioRingTest, LayoutValuesAreCheckedBeforeUse)
{
    // Before audio starts the DSP has written nothing: an empty ring, not a bad one.
    int running = -1, waiting = -1, chip = 0;
    unsigned length = 0;
    EXPECT_EQ(ring.check(&running, &waiting), 0);
    EXPECT_EQ(running, 0);
    EXPECT_EQ(waiting, 0);
    EXPECT_EQ(ring.copy(&chip, &length, out.data()), QMB_ERR_RUN_STATE);

    struct Case
    {
        uint32_t slots, channels, write, read, length;
    };
    for (Case c :
         {Case{0, 4, 0, 0, 576}, Case{17, 4, 0, 0, 576}, Case{16, 0, 1, 0, 576}, Case{16, 5, 1, 0, 576},
          Case{16, 4, 16, 0, 576}, Case{16, 4, 1, 16, 576}, Case{16, 4, 1, 0, 59}, Case{16, 4, 1, 0, 1089}}) {
        layout(c.slots, c.channels, c.length);
        dsp.neb_word(lay::neb::kWrite, c.write);
        dsp.neb_word(lay::neb::kRead, c.read);
        int running, waiting, chip;
        unsigned length;
        EXPECT_EQ(ring.check(&running, &waiting), QMB_ERR_PACKET) << c.slots << " " << c.channels;
        EXPECT_EQ(ring.copy(&chip, &length, out.data()), QMB_ERR_PACKET);
    }
}

} // namespace
