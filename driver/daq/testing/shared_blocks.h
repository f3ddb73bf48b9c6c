// The DSP's end of the shared blocks for the driver's channel, event and message tests: the
// board's blocks and managers in plain memory, with the DSP side written from the shared blocks'
// layouts (queue header: read, write, flag; entry: sequence, channel, 24 packet bytes; counter pairs
// per number). The deferred call is run by the test, so every interleaving is chosen, not timed.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "driver/daq/channel.h"
#include "driver/daq/event_manager.h"
#include "driver/daq/message_manager.h"
#include "driver/daq/name_space.h"
#include "driver/daq/vintr.h"
#include "platform/kernel/process.h"

namespace daq::testing {

using Packet = std::array<uint8_t, kPacketSize>;

inline Packet packet_of(uint32_t word0, uint32_t fill = 0)
{
    Packet p{};
    std::memcpy(p.data(), &word0, 4);
    for (size_t i = 4; i < p.size(); ++i)
        p[i] = uint8_t(fill + i);
    return p;
}

inline uint32_t word0(const Packet& p)
{
    uint32_t w = 0;
    std::memcpy(&w, p.data(), 4);
    return w;
}

// The board's blocks and managers in plain memory; the hardware layer is a stand-in that only
// picks the byte order (it raises nothing: the test runs the deferred call itself).
struct SharedBlocks
{
    explicit SharedBlocks(uint32_t mailboxes = 64, uint32_t channels = 16, uint32_t events = 16)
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
    ~SharedBlocks()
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

} // namespace daq::testing
