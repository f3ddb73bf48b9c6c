// Virtual interrupts, channels, events and messages with a simulated DSP at the other end of the
// shared blocks. The DSP side here is written from the documented layouts (queue header: read,
// write, flag; entry: sequence, channel, 24 packet bytes; counter pairs per number), and the
// deferred call is run by the test, so every interleaving is chosen, not timed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "driver/daq/channel.h"
#include "driver/daq/event_manager.h"
#include "driver/daq/message_manager.h"
#include "driver/daq/name_space.h"
#include "driver/daq/trace.h"
#include "driver/daq/vintr.h"
#include "platform/kernel/debugger.h"
#include "platform/kernel/fault_injection.h"
#include "platform/kernel/process.h"

namespace daq {
namespace {

using Packet = std::array<uint8_t, kPacketSize>;

Packet packet_of(uint32_t word0, uint32_t fill = 0)
{
    Packet p{};
    std::memcpy(p.data(), &word0, 4);
    for (size_t i = 4; i < p.size(); ++i)
        p[i] = uint8_t(fill + i);
    return p;
}

uint32_t word0(const Packet& p)
{
    uint32_t w = 0;
    std::memcpy(&w, p.data(), 4);
    return w;
}

// The board's blocks and managers in plain memory; the hardware layer is a stand-in that only
// picks the byte order (it raises nothing: the test runs the deferred call itself).
struct Board
{
    explicit Board(uint32_t mailboxes = 64, uint32_t channels = 16, uint32_t events = 16)
        : M(mailboxes), names(64 * kNameEntrySize), vintr_block(vintrManagerGetSize(4)),
          channel_block(channelManagerGetSize(mailboxes, kPacketSize)), event_block(events * 16)
    {
        EXPECT_EQ(namespaceManagerCreate(64, names.data(), &hal, &ns), statusSuccess);
        EXPECT_EQ(vintrManagerCreate(&hal, 4, vintr_block.data(), &vm), statusSuccess);
        EXPECT_EQ(
            channelManagerCreate(channels, mailboxes, kPacketSize, channel_block.data(), &hal, vm, ns, &cm),
            statusSuccess);
        EXPECT_EQ(eventManagerCreate(events, vm, &hal, event_block.data(), ns, &em), statusSuccess);
        EXPECT_EQ(messageManagerCreate(16, kPacketSize, 0, cm, ns, &mm), statusSuccess);
    }
    ~Board()
    {
        messageManagerDestroy(mm);
        eventManagerDestroy(em);
        channelManagerDestroy(cm);
        vintrManagerDestroy(vm);
        namespaceManagerDestroy(ns);
    }

    // ---- the DSP's side ----
    uint32_t& word(std::vector<uint8_t>& block, uint32_t offset)
    {
        return *reinterpret_cast<uint32_t*>(block.data() + offset);
    }
    uint32_t& to_read() { return word(channel_block, 0); }
    uint32_t& to_write() { return word(channel_block, 4); }
    uint32_t& to_flag() { return word(channel_block, 8); }
    uint32_t& from_read() { return word(channel_block, channel_from_dsp_header(M)); }
    uint32_t& from_write() { return word(channel_block, channel_from_dsp_header(M) + 4); }
    uint32_t& vi_from_dsp(uint32_t n, int which) { return word(vintr_block, 8 * 4 + 8 * n + 4 * which); }
    uint32_t& vi_to_dsp(uint32_t n, int which) { return word(vintr_block, 8 * n + 4 * which); }
    uint32_t& event_from_dsp(uint32_t n, int which) { return word(event_block, 8 * 16 + 8 * n + 4 * which); }
    uint32_t& event_to_dsp(uint32_t n, int which) { return word(event_block, 8 * n + 4 * which); }

    struct Taken
    {
        uint32_t sequence, channel;
        Packet packet;
    };
    // Takes the oldest packet of the queue to the DSP.
    bool take(Taken* t)
    {
        if (to_read() == to_write())
            return false;
        const uint32_t at = channel_to_dsp_entry(to_read());
        t->sequence = word(channel_block, at);
        t->channel = word(channel_block, at + 4);
        std::memcpy(t->packet.data(), channel_block.data() + at + 8, kPacketSize);
        to_read() = (to_read() + 1) % M;
        return true;
    }
    // Queues a packet to the host and raises virtual interrupt 0; false when full.
    bool send(uint32_t channel, const Packet& p)
    {
        const uint32_t next = (dsp_write + 1) % M;
        if (next == from_read())
            return false;
        const uint32_t at = channel_from_dsp_entry(M, dsp_write);
        word(channel_block, at) = dsp_sequence++;
        word(channel_block, at + 4) = channel;
        std::memcpy(channel_block.data() + at + 8, p.data(), kPacketSize);
        dsp_write = next;
        from_write() = next;
        ++vi_from_dsp(0, 0);
        return true;
    }
    void signal_event(uint32_t n, uint32_t times)
    {
        event_from_dsp(n, 0) += times;
        ++vi_from_dsp(1, 0);
    }
    void dpc() { vintrHandler(vm); }

    uint32_t M;
    HalObject hal{};
    std::vector<uint8_t> names, vintr_block, channel_block, event_block;
    NameSpaceManager* ns = nullptr;
    VIntrManager* vm = nullptr;
    ChannelManager* cm = nullptr;
    EventManager* em = nullptr;
    MessageManager* mm = nullptr;
    uint32_t dsp_write = 0;
    uint32_t dsp_sequence = 0;
};

struct Received
{
    std::vector<std::pair<uint32_t, Packet>> packets;
    static void handler(uint32_t channel, const uint8_t* packet, void* context)
    {
        Packet p;
        std::memcpy(p.data(), packet, kPacketSize);
        static_cast<Received*>(context)->packets.push_back({channel, p});
    }
};

TEST(Channels, SendFillsTheQueueToOneShortOfFullAndWraps)
{
    Board b;
    Received r;
    Channel* c = nullptr;
    ASSERT_EQ(channelCreate(b.cm, "out", Received::handler, &r, &c), statusSuccess);
    for (uint32_t i = 0; i < 63; ++i)
        ASSERT_EQ(channelSend(c, packet_of(i).data()), statusSuccess) << i;
    EXPECT_EQ(channelSend(c, packet_of(63).data()), statusChannelMailboxFullError);
    EXPECT_EQ(b.to_write(), 63u);
    EXPECT_EQ(b.to_flag(), 1u);
    EXPECT_EQ(b.vi_to_dsp(0, 0), 63u); // one raise per packet
    Board::Taken t{};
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
    Board b(8);
    Received r;
    Channel* c = nullptr;
    ASSERT_EQ(channelCreate(b.cm, "seq", Received::handler, &r, &c), statusSuccess);
    Board::Taken t{};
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
    Board b;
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
    Board b;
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
        Board b;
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
    Board b;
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
    Board b;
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

class ProcessEvents : public ::testing::Test
{
protected:
    kernel::Process process{"client"};
    kernel::ProcessScope scope{process};
    uint32_t new_event()
    {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(process.create_event(true, false)));
    }
    bool is_set(uint32_t handle)
    {
        auto e = process.lookup_event(reinterpret_cast<HANDLE>(uintptr_t(handle)));
        return e && kernel::KeReadStateEvent(&e->event) != 0;
    }
    void reset(uint32_t handle) { process.reset_event(reinterpret_cast<HANDLE>(uintptr_t(handle))); }
};

using Events = ProcessEvents;

TEST_F(Events, DspSignalsSetTheProcessEventAndSettleTheCounts)
{
    Board b;
    const uint32_t h0 = new_event(), h1 = new_event();
    Event *e0 = nullptr, *e1 = nullptr;
    ASSERT_EQ(eventCreate(b.em, this, "D0E0", h0, kSyncObjectUserEvent, &e0), statusSuccess);
    ASSERT_EQ(eventCreate(b.em, this, "D0E1", h1, kSyncObjectUserEvent, &e1), statusSuccess);
    EXPECT_EQ(e0->Number, 0u);
    EXPECT_EQ(e1->Number, 1u);
    b.signal_event(e1->Number, 5);
    b.dpc();
    EXPECT_TRUE(is_set(h1));
    EXPECT_FALSE(is_set(h0));
    EXPECT_EQ(b.event_from_dsp(1, 0), 5u);
    EXPECT_EQ(b.event_from_dsp(1, 1), 5u);
    // Nothing new: a second deferred call sets nothing.
    reset(h1);
    ++b.vi_from_dsp(1, 0);
    b.dpc();
    EXPECT_FALSE(is_set(h1));

    // The host's signal to the DSP: one count and one raise of virtual interrupt 1.
    ASSERT_EQ(eventSignal(e0), statusSuccess);
    EXPECT_EQ(b.event_to_dsp(0, 0), 1u);
    EXPECT_EQ(b.vi_to_dsp(1, 0), 1u);

    // A DSP start clears the counters and keeps the numbers.
    ASSERT_EQ(eventManagerReset(b.em), statusSuccess);
    EXPECT_EQ(b.event_from_dsp(1, 0), 0u);
    EXPECT_EQ(b.event_to_dsp(0, 0), 0u);
    EXPECT_EQ(e1->Number, 1u);

    // Destroying an event wakes a thread waiting on it.
    reset(h0);
    ASSERT_EQ(eventDestroy(e0), statusSuccess);
    EXPECT_TRUE(is_set(h0));
    ASSERT_EQ(eventDestroy(e1), statusSuccess);
}

TEST_F(Events, CreationFailuresLeaveNothingBehind)
{
    Board b(64, 16, 2);
    Event *e = nullptr, *f = nullptr, *g = nullptr;
    EXPECT_EQ(eventCreate(b.em, this, "bad", 0x999, kSyncObjectUserEvent, &e),
              statusSynchronizationObjectCreateFail);
    ASSERT_EQ(eventCreate(b.em, this, "a", new_event(), kSyncObjectUserEvent, &e), statusSuccess);
    ASSERT_EQ(eventCreate(b.em, this, "b", new_event(), kSyncObjectUserEvent, &f), statusSuccess);
    EXPECT_EQ(eventCreate(b.em, this, "c", new_event(), kSyncObjectUserEvent, &g), statusObjectInsertFail);
    EXPECT_EQ(eventCreate(b.em, this, "a", new_event(), kSyncObjectUserEvent, &g),
              statusNameSpaceNameConflict);
    // Only the two live names are in the table.
    int live = 0;
    for (uint32_t slot = 0; slot < 64; ++slot)
        live += b.word(b.names, slot * kNameEntrySize) == kNameTypeEvent;
    EXPECT_EQ(live, 2);
    // Destroy by client takes only that client's events.
    int other = 0;
    ASSERT_EQ(eventManagerDestroyEventByClient(b.em, &other), statusSuccess);
    EXPECT_NE(objectlistGetObject(&b.em->List, 0), nullptr);
    ASSERT_EQ(eventManagerDestroyEventByClient(b.em, this), statusSuccess);
    EXPECT_EQ(objectlistGetObject(&b.em->List, 0), nullptr);
    EXPECT_EQ(objectlistGetObject(&b.em->List, 1), nullptr);
}

using Messages = ProcessEvents;

// The simulated DSP echoes every packet of a message channel back with word 0 plus 1.
TEST_F(Messages, EchoThroughTheDspKeepsOrderAndSetsTheEvent)
{
    Board b(16);
    const uint32_t h = new_event();
    Message* m = nullptr;
    ASSERT_EQ(messageCreate(b.mm, this, "echo", h, kSyncObjectUserEvent, &m), statusSuccess);
    // The DSP finds the channel as "7\echo".
    bool found = false;
    for (uint32_t slot = 0; slot < 64; ++slot)
        if (b.word(b.names, slot * kNameEntrySize) == kNameTypeChannel &&
            std::strcmp(reinterpret_cast<const char*>(b.names.data() + slot * kNameEntrySize + 8),
                        "7\\echo") == 0)
            found = b.word(b.names, slot * kNameEntrySize + 4) == m->Channel_->Number;
    EXPECT_TRUE(found);
    for (uint32_t i = 0; i < 10; ++i)
        ASSERT_EQ(messageSend(m, packet_of(i * 10).data()), statusSuccess);
    Board::Taken t{};
    while (b.take(&t)) {
        Packet back = t.packet;
        const uint32_t w = word0(back) + 1;
        std::memcpy(back.data(), &w, 4);
        ASSERT_TRUE(b.send(t.channel, back));
    }
    b.dpc();
    EXPECT_TRUE(is_set(h));
    Packet p{};
    for (uint32_t i = 0; i < 10; ++i) {
        ASSERT_EQ(messageReceive(m, p.data()), statusSuccess);
        EXPECT_EQ(word0(p), i * 10 + 1);
    }
    EXPECT_EQ(messageReceive(m, p.data()), statusMessageQueueEmptyError);
    reset(h);
    ASSERT_EQ(messageDestroy(m), statusSuccess);
    EXPECT_TRUE(is_set(h)); // a waiter wakes
}

TEST_F(Messages, QueueKeeps2047AndDropsThe2048th)
{
    Board b(64);
    Message* m = nullptr;
    ASSERT_EQ(messageCreate(b.mm, this, "flood", new_event(), kSyncObjectUserEvent, &m), statusSuccess);
    uint32_t sent = 0;
    while (sent < 2048) {
        while (sent < 2048 && b.send(m->Channel_->Number, packet_of(sent)))
            ++sent;
        b.dpc();
    }
    EXPECT_EQ(m->Dropped, 1u);
    Packet p{};
    for (uint32_t i = 0; i < 2047; ++i) {
        ASSERT_EQ(messageReceive(m, p.data()), statusSuccess);
        ASSERT_EQ(word0(p), i);
    }
    EXPECT_EQ(messageReceive(m, p.data()), statusMessageQueueEmptyError);
}

TEST_F(Messages, NameLengthsAndFailures)
{
    Board b;
    Message *m = nullptr, *n = nullptr;
    EXPECT_EQ(messageCreate(b.mm, this, "thirteen-char", new_event(), kSyncObjectUserEvent, &m),
              statusSuccess);
    EXPECT_EQ(messageCreate(b.mm, this, "fourteen-chars", new_event(), kSyncObjectUserEvent, &n),
              statusNameSpaceLengthExceeded);
    EXPECT_EQ(messageCreate(b.mm, this, "nosync", 0x4444, kSyncObjectUserEvent, &n),
              statusSynchronizationObjectCreateFail);
    // Only the first message's two names remain.
    int live = 0;
    for (uint32_t slot = 0; slot < 64; ++slot)
        live += b.word(b.names, slot * kNameEntrySize) != 0;
    EXPECT_EQ(live, 2);
    int other = 0;
    messageManagerDestroyMessageByClient(b.mm, &other);
    EXPECT_NE(objectlistGetObject(&b.mm->List, 0), nullptr);
    messageManagerDestroyMessageByClient(b.mm, this);
    EXPECT_EQ(objectlistGetObject(&b.mm->List, 0), nullptr);
}

} // namespace
} // namespace daq
