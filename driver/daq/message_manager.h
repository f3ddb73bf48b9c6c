// Messages: a process's named two-way packet link to the DSP. Packets it sends go out on a
// channel of its own (named "7\<name>"); packets the DSP sends back wait in a driver queue until
// the process fetches them, and each arrival sets the process's event.
#pragma once

#include <cstdint>

#include "driver/daq/channel.h"
#include "driver/daq/message_queue.h"

namespace daq {

inline constexpr uint32_t kMessageObjectTag = fourcc("MSGO");

struct MessageManager
{
    ObjectHeader Header; // "MSGM"
    uint32_t Count;
    uint32_t EntrySize;
    uint32_t QueueValue;
    ChannelManager* Channels;
    NameSpaceManager* NameSpace;
    CriticalSection* Lock; // guards the list
    ObjectList List;       // by message number
};

struct Message
{
    ObjectHeader Header; // "MSGO"
    SyncObject* Sync;
    MessageManager* Manager;
    uint32_t Number;
    Channel* Channel_;
    Queue* Queue_;
    NameEntry* Name;
    const void* Client;
    uint32_t Token;
    uint64_t Dropped; // arrivals lost to a full queue
};

DSPMAN_STATUS messageManagerCreate(uint32_t count, uint32_t entry_size, uint32_t queue_value,
                                   ChannelManager* channels, NameSpaceManager* name_space,
                                   MessageManager** manager);
DSPMAN_STATUS messageManagerDestroy(MessageManager* manager);
DSPMAN_STATUS messageManagerDestroyMessageByClient(MessageManager* manager, const void* client);
DSPMAN_STATUS messageCreate(MessageManager* manager, const void* client, const char* name, uint32_t handle,
                            uint32_t kind, Message** message);
DSPMAN_STATUS messageDestroy(Message* message);
DSPMAN_STATUS messageSend(Message* message, const uint8_t* packet);
DSPMAN_STATUS messageReceive(Message* message, uint8_t* packet);
void messageChannelCallback(uint32_t channel, const uint8_t* packet, void* message);

} // namespace daq
