// Events signalled by a simulated DSP at the other end of the shared blocks into a client process.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/daq/testing/shared_blocks.h"
#include "driver/daq/trace.h"
#include "platform/kernel/debugger.h"
#include "platform/kernel/fault_injection.h"

namespace daq::testing {
namespace {

using Events = ProcessEvents;

TEST_F(Events, DspSignalsSetTheProcessEventAndSettleTheCounts)
{
    SharedBlocks b;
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
    SharedBlocks b(64, 16, 2);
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

} // namespace
} // namespace daq::testing
