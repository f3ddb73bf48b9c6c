// Virtual interrupts and channels with a simulated DSP at the other end of the shared blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "driver/daq/testing/shared_blocks.h"
#include "driver/daq/trace.h"
#include "platform/kernel/debugger.h"
#include "platform/kernel/fault_injection.h"

namespace daq::testing {
namespace {

TEST(Channels, SendFillsTheQueueToOneShortOfFullAndWraps)
{
    SharedBlocks b;
    Received r;
    Channel* c = nullptr;
    ASSERT_EQ(channelCreate(b.cm, "out", Received::handler, &r, &c), statusSuccess);
    for (uint32_t i = 0; i < 63; ++i)
        ASSERT_EQ(channelSend(c, packet_of(i).data()), statusSuccess) << i;
    EXPECT_EQ(channelSend(c, packet_of(63).data()), statusChannelMailboxFullError);
    EXPECT_EQ(b.to_write(), 63u);
    EXPECT_EQ(b.to_flag(), 1u);
    EXPECT_EQ(b.vi_to_dsp(0, 0), 63u); // one raise per packet
    SharedBlocks::Taken t{};
    for (uint32_t i = 0; i < 63; ++i) {
        ASSERT_TRUE(b.take(&t));
        EXPECT_EQ(t.sequence, i);
        EXPECT_EQ(t.channel, c->Number);
        EXPECT_EQ(word0(t.packet), i);
        EXPECT_EQ(t.packet, packet_of(i));
    }
    // The write index wraps from 63 to 0 and on.
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_EQ(channelSend(c, packet_of(100 + i).data()), statusSuccess);
    EXPECT_EQ(b.to_write(), 2u);
    ASSERT_TRUE(b.take(&t));
    EXPECT_EQ(word0(t.packet), 100u);
    EXPECT_EQ(t.sequence, 63u);
}

TEST(Channels, SendCounterWrapsAt16BitsAndRestartsAfterReset)
{
    SharedBlocks b(8);
    Received r;
    Channel* c = nullptr;
    ASSERT_EQ(channelCreate(b.cm, "seq", Received::handler, &r, &c), statusSuccess);
    SharedBlocks::Taken t{};
    for (uint32_t i = 0; i <= 65536; ++i) {
        ASSERT_EQ(channelSend(c, packet_of(i).data()), statusSuccess);
        ASSERT_TRUE(b.take(&t));
        ASSERT_EQ(t.sequence, i & 0xFFFF);
    }
    ASSERT_EQ(channelManagerReset(b.cm), statusSuccess);
    EXPECT_EQ(b.to_read(), 0u);
    EXPECT_EQ(b.to_write(), 0u);
    ASSERT_EQ(channelSend(c, packet_of(1).data()), statusSuccess);
    ASSERT_TRUE(b.take(&t));
    EXPECT_EQ(t.sequence, 0u);
}

TEST(Channels, ReceiveDeliversByNumberAndDropsUnknownChannels)
{
    SharedBlocks b;
    Received r1, r2;
    Channel *c1 = nullptr, *c2 = nullptr;
    ASSERT_EQ(channelCreate(b.cm, "one", Received::handler, &r1, &c1), statusSuccess);
    ASSERT_EQ(channelCreate(b.cm, "two", Received::handler, &r2, &c2), statusSuccess);
    ASSERT_TRUE(b.send(c1->Number, packet_of(1)));
    ASSERT_TRUE(b.send(9, packet_of(2)));    // no such channel
    ASSERT_TRUE(b.send(5000, packet_of(3))); // beyond the list
    ASSERT_TRUE(b.send(c2->Number, packet_of(4)));
    ASSERT_TRUE(b.send(c1->Number, packet_of(5)));
    // Three requests pending on virtual interrupt 0 before the deferred call: one handler call.
    const uint64_t served = b.vm->Served;
    b.dpc();
    EXPECT_EQ(b.vm->Served, served + 1);
    EXPECT_EQ(b.vi_from_dsp(0, 0), b.vi_from_dsp(0, 1));
    ASSERT_EQ(r1.packets.size(), 2u);
    EXPECT_EQ(word0(r1.packets[0].second), 1u);
    EXPECT_EQ(word0(r1.packets[1].second), 5u);
    ASSERT_EQ(r2.packets.size(), 1u);
    EXPECT_EQ(word0(r2.packets[0].second), 4u);
    EXPECT_EQ(b.cm->Dropped, 2u);
    EXPECT_EQ(b.from_read(), 5u);
    // A destroyed channel's later packets are dropped too.
    const uint32_t gone = c2->Number;
    ASSERT_EQ(channelDestroy(c2), statusSuccess);
    ASSERT_TRUE(b.send(gone, packet_of(6)));
    b.dpc();
    EXPECT_EQ(b.cm->Dropped, 3u);
}

// Indices and counters in shared memory can be written by the DSP and by every client process.
TEST(Channels, CorruptIndicesResetTheQueueInsteadOfSteeringAccesses)
{
    SharedBlocks b;
    Received r;
    Channel* c = nullptr;
    ASSERT_EQ(channelCreate(b.cm, "x", Received::handler, &r, &c), statusSuccess);
    ASSERT_EQ(channelSend(c, packet_of(1).data()), statusSuccess);
    b.to_read() = 0x7FFFFFFF;
    EXPECT_EQ(channelSend(c, packet_of(2).data()), statusSuccess);
    EXPECT_EQ(b.cm->Resets, 1u);
    EXPECT_EQ(b.to_read(), 0u);
    EXPECT_EQ(b.to_write(), 1u);
    // A host-owned index overwritten in shared memory is not believed.
    b.to_write() = 0xFFFFFFF0u;
    EXPECT_EQ(channelSend(c, packet_of(3).data()), statusSuccess);
    EXPECT_EQ(b.to_write(), 2u);

    // The DSP's write index out of range: the deferred call neither reads out of bounds nor loops.
    b.from_write() = 64;
    ++b.vi_from_dsp(0, 0);
    b.dpc();
    EXPECT_EQ(b.cm->Resets, 2u);
    EXPECT_EQ(b.from_write(), 0u);
    EXPECT_TRUE(r.packets.empty());

    // Request and acknowledge counts far apart are settled in one step.
    b.vi_from_dsp(0, 0) = 0x80000005u;
    b.vi_from_dsp(0, 1) = 3;
    b.dpc();
    EXPECT_EQ(b.vi_from_dsp(0, 1), 0x80000005u);
}

TEST(Channels, TheToDspFlagHandshake)
{
    struct Case
    {
        uint32_t flag;
        bool waiting; // packets queued to the DSP
        uint32_t flag_after;
        uint32_t raised;
    };
    const Case cases[] = {
        {2, true, 1, 1}, {2, false, 2, 0}, {1, false, 2, 1}, {0, true, 0, 0}, {7, true, 7, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.flag);
        SharedBlocks b;
        Received r;
        Channel* c = nullptr;
        ASSERT_EQ(channelCreate(b.cm, "f", Received::handler, &r, &c), statusSuccess);
        if (k.waiting) {
            ASSERT_EQ(channelSend(c, packet_of(1).data()), statusSuccess);
        }
        b.to_flag() = k.flag;
        const uint32_t before = b.vi_to_dsp(0, 0);
        ++b.vi_from_dsp(0, 0);
        b.dpc();
        EXPECT_EQ(b.to_flag(), k.flag_after);
        EXPECT_EQ(b.vi_to_dsp(0, 0) - before, k.raised);
    }
}

// A deferred call inside a channel's handler keeps the channel alive until it returns.
TEST(Channels, DestroyWaitsForAHandlerInProgress)
{
    SharedBlocks b;
    struct Gate
    {
        std::atomic<bool> entered{false}, release{false}, destroyed{false}, destroyed_early{false};
    } gate;
    auto handler = [](uint32_t, const uint8_t*, void* context) {
        auto* g = static_cast<Gate*>(context);
        g->entered = true;
        while (!g->release)
            std::this_thread::yield();
        g->destroyed_early = g->destroyed.load();
    };
    Channel* c = nullptr;
    ASSERT_EQ(channelCreate(b.cm, "slow", handler, &gate, &c), statusSuccess);
    const uint32_t number = c->Number;
    ASSERT_TRUE(b.send(number, packet_of(1)));
    std::thread dpc([&] { b.dpc(); });
    while (!gate.entered)
        std::this_thread::yield();
    std::thread destroyer([&] {
        channelDestroy(c);
        gate.destroyed = true;
    });
    // Once the channel has left the list, the destroyer is waiting for the handler.
    for (;;) {
        uint8_t irql = 0;
        critsectEnter(b.cm->Lock, &irql);
        const bool listed = objectlistGetObject(&b.cm->List, number) != nullptr;
        critsectLeave(b.cm->Lock, irql);
        if (!listed)
            break;
        std::this_thread::yield();
    }
    gate.release = true;
    dpc.join();
    destroyer.join();
    EXPECT_FALSE(gate.destroyed_early);
    EXPECT_TRUE(gate.destroyed);
}

// A creation that fails names its failing step (and the step's status where it has one), and
// leaves nothing made.
TEST(Channels, CreationFailuresTraceTheFailingStep)
{
    traceInit(0x1000, TRACE_FAIL, TRACE_TYPE_DEBUGGER);
    SharedBlocks b;
    auto traced = [](const std::string& line) {
        for (const std::string& l : kernel::debugger::lines())
            if (l == line)
                return true;
        return false;
    };

    // Virtual interrupt 0 already belongs to the board's channel manager: a second manager on
    // the same virtual-interrupt manager cannot have it.
    kernel::debugger::clear();
    std::vector<uint8_t> block(channelManagerGetSize(64, kPacketSize));
    ChannelManager* second = nullptr;
    EXPECT_EQ(channelManagerCreate(16, 64, kPacketSize, block.data(), &b.hal, b.vm, b.ns, &second),
              statusObjectInsertFail);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(traced("dspman:channelManagerCreate:vintrCreate:FAIL[4]\n"));

    // The channel object itself cannot be allocated: nothing is named.
    kernel::debugger::clear();
    Received r;
    Channel* c = nullptr;
    kernel::fault::reset();
    kernel::fault::arm(0);
    EXPECT_EQ(channelCreate(b.cm, "out", Received::handler, &r, &c), statusObjectAllocFail);
    kernel::fault::reset();
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(traced("dspman:channelCreate:objectAllocate:FAIL\n"));
    for (uint32_t slot = 0; slot < 64; ++slot)
        EXPECT_NE(b.word(b.names, slot * kNameEntrySize), kNameTypeChannel) << slot;
    traceInit(0x1000, 1, 0);
}

} // namespace
} // namespace daq::testing
