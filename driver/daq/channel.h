// Channels: fixed-size packets between the host and the DSP over two mailbox queues in
// "DSPManChannel", one per direction, signalled by virtual interrupt 0. The indices the host owns
// (to-DSP write, from-DSP read) are kept in driver memory; the ones the DSP owns are checked on
// every read, and an out-of-range one resets that queue (logged) instead of steering an access.
#pragma once

#include <cstdint>

#include "driver/daq/name_space.h"
#include "driver/daq/vintr.h"

namespace daq {

inline constexpr uint32_t kPacketSize = 24;
inline constexpr uint32_t kChannelEntrySize = 32;
inline constexpr uint32_t kQueueHeaderSize = 12;

using ChannelHandlerFn = void (*)(uint32_t channel, const uint8_t* packet, void* context);

struct ChannelManager
{
    ObjectHeader Header; // "CHNM"
    uint32_t Count;
    uint32_t MailboxCount;
    uint8_t* Block;
    HalObject* Hal;
    VIntrManager* VIntrs;
    NameSpaceManager* NameSpace;
    VIntr* Interrupt; // number 0
    CriticalSection* Lock;
    ObjectList List; // by channel number
    uint16_t SendCounter;
    uint32_t ToWrite;  // host's copy of the to-DSP write index
    uint32_t FromRead; // host's copy of the from-DSP read index
    uint64_t Resets;   // queues reset because the DSP's index was out of range
    uint64_t Dropped;  // packets for no channel
};

struct Channel
{
    ObjectHeader Header; // "CHNL"
    ChannelManager* Manager;
    uint32_t Number;
    ChannelHandlerFn Handler;
    void* Context;
    NameEntry* Name;
    int32_t Busy; // handler calls in progress (under the manager's lock)
};

// Layout of the block.
inline uint32_t channel_to_dsp_header()
{
    return 0;
}
inline uint32_t channel_to_dsp_entry(uint32_t i)
{
    return kQueueHeaderSize + i * kChannelEntrySize;
}
inline uint32_t channel_from_dsp_header(uint32_t mailboxes)
{
    return kQueueHeaderSize + mailboxes * kChannelEntrySize;
}
inline uint32_t channel_from_dsp_entry(uint32_t mailboxes, uint32_t i)
{
    return 2 * kQueueHeaderSize + mailboxes * kChannelEntrySize + i * kChannelEntrySize;
}

uint64_t channelManagerGetSize(uint32_t mailboxes, uint32_t packet_size);
DSPMAN_STATUS channelManagerCreate(uint32_t count, uint32_t mailboxes, uint32_t packet_size, uint8_t* block,
                                   HalObject* hal, VIntrManager* vintrs, NameSpaceManager* name_space,
                                   ChannelManager** manager);
DSPMAN_STATUS channelManagerDestroy(ChannelManager* manager);
DSPMAN_STATUS channelManagerReset(ChannelManager* manager);
DSPMAN_STATUS channelCreate(ChannelManager* manager, const char* name, ChannelHandlerFn handler,
                            void* context, Channel** channel);
// Waits (passive level) until no handler call of the channel is in progress.
DSPMAN_STATUS channelDestroy(Channel* channel);
DSPMAN_STATUS channelSend(Channel* channel, const uint8_t* packet);
void chnlVIntrHandler(void* manager);

} // namespace daq
