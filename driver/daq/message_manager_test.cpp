// Messages through a simulated DSP at the other end of the shared blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/daq/testing/shared_blocks.h"
#include "driver/daq/trace.h"
#include "platform/kernel/debugger.h"
#include "platform/kernel/fault_injection.h"

namespace daq::testing {
namespace {

using Messages = ProcessEvents;

// The simulated DSP echoes every packet of a message channel back with word 0 plus 1.
TEST_F(Messages, EchoThroughTheDspKeepsOrderAndSetsTheEvent)
{
    SharedBlocks b(16);
    const uint32_t h = new_event();
    Message* m = nullptr;
    ASSERT_EQ(messageCreate(b.mm, this, "echo", h, kSyncObjectUserEvent, &m), statusSuccess);
    // The DSP finds the channel as "7\echo".
    bool found = false;
    // Scans the first 64 rows of the name table, using the layout written by write_entry: type at
    // 0, instance at 4, name from byte 8.
    for (uint32_t slot = 0; slot < 64; ++slot)
        if (b.word(b.names, slot * kNameEntrySize) == kNameTypeChannel &&
            std::strcmp(reinterpret_cast<const char*>(b.names.data() + slot * kNameEntrySize + 8),
                        "7\\echo") == 0)
            found = b.word(b.names, slot * kNameEntrySize + 4) == m->Channel_->Number;
    EXPECT_TRUE(found);
    for (uint32_t i = 0; i < 10; ++i)
        ASSERT_EQ(messageSend(m, packet_of(i * 10).data()), statusSuccess);
    SharedBlocks::Taken t{};
    // The simulated DSP drains every packet sent to it and answers on the same channel with word 0
    // raised by one.
    while (b.take(&t)) {
        Packet back = t.packet;
        const uint32_t w = word0(back) + 1;
        std::memcpy(back.data(), &w, 4);
        ASSERT_TRUE(b.send(t.channel, back));
    }
    // Arrivals reach the queue only when the deferred call runs, so the event is checked after
    // dpc.
    b.dpc();
    EXPECT_TRUE(is_set(h));
    Packet p{};
    // Order is kept: the packet sent with word 0 equal to i * 10 comes back as i * 10 + 1.
    for (uint32_t i = 0; i < 10; ++i) {
        ASSERT_EQ(messageReceive(m, p.data()), statusSuccess);
        EXPECT_EQ(word0(p), i * 10 + 1);
    }
    EXPECT_EQ(messageReceive(m, p.data()), statusMessageQueueEmptyError);
    // Clearing the event first shows that the set seen next comes from messageDestroy itself.
    reset(h);
    ASSERT_EQ(messageDestroy(m), statusSuccess);
    EXPECT_TRUE(is_set(h)); // a waiter wakes
}

TEST_F(Messages, QueueKeeps2047AndDropsThe2048th)
{
    SharedBlocks b(64);
    Message* m = nullptr;
    ASSERT_EQ(messageCreate(b.mm, this, "flood", new_event(), kSyncObjectUserEvent, &m), statusSuccess);
    uint32_t sent = 0;
    // Sends until the DSP side refuses, runs the deferred call to move arrivals into the queue,
    // and repeats until all 2048 packets went out.
    while (sent < 2048) {
        while (sent < 2048 && b.send(m->Channel_->Number, packet_of(sent)))
            ++sent;
        b.dpc();
    }
    // A ring of 2048 slots keeps one empty, so exactly the last packet is lost.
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
    SharedBlocks b;
    Message *m = nullptr, *n = nullptr;
    // Thirteen characters plus the "7\" prefix make 15 and fit the 16-byte field; fourteen do not.
    EXPECT_EQ(messageCreate(b.mm, this, "thirteen-char", new_event(), kSyncObjectUserEvent, &m),
              statusSuccess);
    EXPECT_EQ(messageCreate(b.mm, this, "fourteen-chars", new_event(), kSyncObjectUserEvent, &n),
              statusNameSpaceLengthExceeded);
    EXPECT_EQ(messageCreate(b.mm, this, "nosync", 0x4444, kSyncObjectUserEvent, &n),
              statusSynchronizationObjectCreateFail);
    // Only the first message's two names remain.
    int live = 0;
    // A row counts as live when its type word is nonzero; the two left are the message's own name
    // and its channel's.
    for (uint32_t slot = 0; slot < 64; ++slot)
        live += b.word(b.names, slot * kNameEntrySize) != 0;
    EXPECT_EQ(live, 2);
    int other = 0;
    // Cleanup for a different client leaves the message in place; only its own client's cleanup
    // removes it.
    messageManagerDestroyMessageByClient(b.mm, &other);
    EXPECT_NE(objectlistGetObject(&b.mm->List, 0), nullptr);
    messageManagerDestroyMessageByClient(b.mm, this);
    EXPECT_EQ(objectlistGetObject(&b.mm->List, 0), nullptr);
}

} // namespace
} // namespace daq::testing
