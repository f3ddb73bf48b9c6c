/*
 * Drives the firmware's channel handling end to end against simulated host tables. The host side
 * queues packets and reads replies, poll_once runs one firmware pass, and the tests read header
 * words back. As these tests use them, offsets 0, 4 and 8 of each queue header hold its read
 * index, write index and flag. The tests cover echo order and sequence numbers, dropping, an
 * upper-level handler, index wrap, back-pressure, pausing, the drained flag, the 16-bit counter,
 * and corrupt or overwritten indices.
 */
#include "vboard/firmware/channel_queues.h"

#include <gtest/gtest.h>

#include "vboard/firmware/testing/firmware_host.h"

namespace vboard::firmware {
namespace {

using testing::FirmwareFixture;
using testing::HostCounts;
using Received = testing::HostTables::Received;

class FirmwareChannels : public FirmwareFixture
{
protected:
    // Channels as the driver names them: a message channel "7\echo" and a plain one.
    void with_channels()
    {
        tables_->publish_name(tables_->next_slot(), 7, 0, "echo");
        tables_->publish_name(tables_->next_slot(), 2, 0, "7\\echo");
        tables_->publish_name(tables_->next_slot(), 2, 1, "plain");
    }
    // Takes every reply the host can read, in queue order.
    std::vector<Received> drain_host()
    {
        std::vector<Received> all;
        Received r;
        while (tables_->host_receive(&r))
            all.push_back(r);
        return all;
    }
};

TEST_F(FirmwareChannels, EchoesMessageChannelsInOrderWithItsOwnSequence)
{
    build();
    with_channels();
    boot();
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_TRUE(tables_->host_send(0, 100 + i));
    host_raise_vintr(0);
    fw_->poll_once();

    const auto replies = drain_host();
    ASSERT_EQ(replies.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(replies[i].channel, 0u);
        EXPECT_EQ(replies[i].sequence, i);
        // The echo adds 1 to word 0.
        EXPECT_EQ(replies[i].word0, 101 + i);
        EXPECT_EQ(replies[i].byte5, 6); // the rest of the packet comes back as sent
    }
    // One interrupt for the whole pass, raised on virtual interrupt 0; the queue was drained.
    EXPECT_EQ(tables_->get(tables_->vintr_dsp_to_host(0, 0)), 1u);
    EXPECT_EQ(host_->claimed, 1u);
    // The DSP's read index has moved past all five packets, and the flag holds 2, the value
    // written after draining when no other value was set (see the flag test's first case).
    EXPECT_EQ(tables_->get(tables_->to_dsp(0)), 5u);
    EXPECT_EQ(tables_->get(tables_->to_dsp(8)), 2u);
    EXPECT_EQ(tables_->get(tables_->vintr_host_to_dsp(0, 4)), 1u);
}

TEST_F(FirmwareChannels, UnknownAndNonMessageChannelsAreDroppedAndLaterPacketsStillArrive)
{
    build();
    with_channels();
    boot();
    ASSERT_TRUE(tables_->host_send(9, 1));          // no channel 9
    ASSERT_TRUE(tables_->host_send(0xFFFFFFFF, 2)); // beyond the channel list
    ASSERT_TRUE(tables_->host_send(1, 3));          // "plain": nobody serves it
    ASSERT_TRUE(tables_->host_send(0, 4));
    fw_->poll_once();
    const auto replies = drain_host();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].word0, 5u);
    // Dropped packets still count as received: 4 arrived, 3 were dropped, and the one echo is of
    // word 4.
    EXPECT_EQ(fw_->stats().packets_dropped, 3u);
    EXPECT_EQ(fw_->stats().packets_received, 4u);
}

TEST_F(FirmwareChannels, TheUpperLevelHandlerComesFirst)
{
    build();
    with_channels();
    boot();
    std::vector<std::pair<uint32_t, std::string>> seen;
    fw_->set_channel_handler([&](uint32_t channel, const std::string& name, const Packet&) {
        seen.emplace_back(channel, name);
        // Returning true claims the packet. Channel 1 is handled here; channel 0 is declined and
        // falls through to the echo.
        return channel == 1;
    });
    tables_->host_send(1, 7);
    tables_->host_send(0, 8);
    fw_->poll_once();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(1u, std::string("plain")));
    EXPECT_EQ(seen[1], std::make_pair(0u, std::string("7\\echo")));
    EXPECT_EQ(drain_host().size(), 1u); // channel 0 declined by the handler, echoed
}

TEST_F(FirmwareChannels, IndicesWrapAroundTheQueues)
{
    build();
    with_channels();
    // Both queues start near their ends.
    tables_->put(tables_->to_dsp(0), 62);
    tables_->put(tables_->to_dsp(4), 62);
    tables_->put(tables_->from_dsp(0), 61);
    tables_->put(tables_->from_dsp(4), 61);
    boot();
    for (uint32_t i = 0; i < 4; ++i)
        ASSERT_TRUE(tables_->host_send(0, i));
    EXPECT_EQ(tables_->get(tables_->to_dsp(4)), 2u);
    fw_->poll_once();
    // 62 + 4 wraps to 2, and 61 + 4 wraps to 1.
    EXPECT_EQ(tables_->get(tables_->to_dsp(0)), 2u);
    EXPECT_EQ(tables_->get(tables_->from_dsp(4)), 1u);
    const auto replies = drain_host();
    ASSERT_EQ(replies.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(replies[i].word0, i + 1);
}

TEST_F(FirmwareChannels, AHostThatDoesNotReadGetsBackPressureNotLostReplies)
{
    build();
    with_channels();
    boot();
    // The host reads nothing: 63 replies fit; then the DSP takes no more, and the host's own
    // queue fills up.
    uint32_t sent = 0;
    // Round 1: 63 packets are sent, taken and echoed, which fills the reply queue. Round 2: 63
    // more are sent, but none are taken because there is no room to the host. Rounds 3 and 4 send
    // nothing.
    for (int round = 0; round < 4; ++round) {
        while (tables_->host_send(0, sent))
            ++sent;
        fw_->poll_once();
    }
    EXPECT_EQ(sent, 63u + 63u);
    EXPECT_EQ(fw_->stats().packets_echoed, 63u);
    EXPECT_EQ(fw_->stats().packets_dropped, 0u);
    // The stall asked the host once more to drain, not on every pass.
    EXPECT_EQ(host_->claimed, 2u);

    auto replies = drain_host();
    // Once the host has drained, one pass echoes the 63 packets held back, still in order.
    fw_->poll_once();
    auto rest = drain_host();
    replies.insert(replies.end(), rest.begin(), rest.end());
    ASSERT_EQ(replies.size(), size_t(sent));
    for (uint32_t i = 0; i < sent; ++i)
        ASSERT_EQ(replies[i].word0, i + 1) << i;
}

TEST_F(FirmwareChannels, PausedReceiveLetsTheHostFillItsQueue)
{
    build();
    with_channels();
    boot();
    fw_->set_receive_paused(true);
    int queued = 0;
    // queued < 100 stops the loop if the queue never fills.
    while (tables_->host_send(0, uint32_t(queued)) && queued < 100)
        ++queued;
    fw_->poll_once();
    EXPECT_EQ(queued, 63);
    // While receiving is paused, the DSP's read index stays at 0.
    EXPECT_EQ(tables_->get(tables_->to_dsp(0)), 0u);
    fw_->set_receive_paused(false);
    fw_->poll_once();
    EXPECT_EQ(drain_host().size(), 63u);
}

TEST_F(FirmwareChannels, TheFlagAfterDrainingIsATestKnob)
{
    build();
    with_channels();
    boot();
    struct Case
    {
        std::optional<uint32_t> after_drain;
        uint32_t host_wrote;
        uint32_t expected;
    };
    // In each case, a value set after draining replaces what the host wrote, and nullopt leaves
    // the host's value in place.
    for (const Case& c :
         {Case{2u, 1, 2}, Case{std::nullopt, 1, 1}, Case{7u, 1, 7}, Case{std::nullopt, 5, 5}}) {
        fw_->set_drained_flag(c.after_drain);
        tables_->host_send(0, 0);
        tables_->put(tables_->to_dsp(8), c.host_wrote);
        fw_->poll_once();
        EXPECT_EQ(tables_->get(tables_->to_dsp(8)), c.expected);
    }
    EXPECT_TRUE(fw_->write_to_dsp_flag(9));
    EXPECT_EQ(tables_->get(tables_->to_dsp(8)), 9u);
}

TEST_F(FirmwareChannels, SequenceIsSixteenBitsAndRestartsAtEachStart)
{
    build();
    with_channels();
    boot();
    Packet p{};
    // The 65537th send carries sequence 0 again, and the last two check that the count goes on
    // from there.
    for (uint32_t i = 0; i < 65536 + 2; ++i) {
        ASSERT_EQ(fw_->send_packet(0, p), ChannelQueues::Send::sent) << i;
        Received r;
        ASSERT_TRUE(tables_->host_receive(&r));
        ASSERT_EQ(r.sequence, i & 0xFFFF);
    }
    // The driver clears the headers at every start.
    for (uint32_t f : {0u, 4u, 8u}) {
        tables_->put(tables_->to_dsp(f), 0);
        tables_->put(tables_->from_dsp(f), 0);
    }
    // After a new boot the counter starts at 0 again.
    boot();
    ASSERT_EQ(fw_->send_packet(0, p), ChannelQueues::Send::sent);
    Received r;
    ASSERT_TRUE(tables_->host_receive(&r));
    EXPECT_EQ(r.sequence, 0u);
}

TEST_F(FirmwareChannels, CorruptHostIndicesAreNeverFollowed)
{
    build({.mailboxes = 8});
    with_channels();
    boot();
    // Guard words around the channel block: nothing may land there.
    const uint32_t after = tables_->channel_block() + 2 * 8 * 32 + 24;
    tables_->put(after, 0xA5A5A5A5);

    // 8 is not an index of an 8-entry queue, so each pass counts one corrupt queue and reads
    // nothing.
    tables_->put(tables_->to_dsp(4), 8); // host write index past the queue
    fw_->poll_once();
    fw_->poll_once();
    EXPECT_EQ(fw_->stats().packets_received, 0u);
    EXPECT_EQ(fw_->stats().queue_corrupt, 2u);
    EXPECT_EQ(tables_->get(tables_->to_dsp(0)), 0u);

    tables_->put(tables_->to_dsp(4), 0);
    tables_->put(tables_->from_dsp(0), 0xFFFFFFFF); // host read index past the queue
    Packet p{};
    EXPECT_EQ(fw_->send_packet(0, p), ChannelQueues::Send::corrupt);
    // The DSP's write index has not moved.
    EXPECT_EQ(tables_->get(tables_->from_dsp(4)), 0u);

    // The DSP's own indices overwritten by a stray writer: it keeps its own copies.
    tables_->put(tables_->from_dsp(0), 0);
    // The DSP ignores these values and publishes its own copies, which are 1 after one take and
    // one send.
    tables_->put(tables_->to_dsp(0), 0x7FFFFFFF);
    tables_->put(tables_->from_dsp(4), 0x7FFFFFFF);
    ASSERT_TRUE(tables_->host_send(0, 41));
    fw_->poll_once();
    EXPECT_EQ(tables_->get(tables_->to_dsp(0)), 1u);
    EXPECT_EQ(tables_->get(tables_->from_dsp(4)), 1u);
    Received r;
    ASSERT_TRUE(tables_->host_receive(&r));
    EXPECT_EQ(r.word0, 42u);
    EXPECT_EQ(tables_->get(after), 0xA5A5A5A5u);
}

} // namespace
} // namespace vboard::firmware
