#include "driver/daq/message_manager.h"

#include "driver/daq/handle_table.h"
#include "driver/daq/trace.h"

namespace daq {
namespace {

constexpr uint32_t kManagerTag = fourcc("MSGM");

} // namespace

DSPMAN_STATUS messageManagerCreate(uint32_t count, uint32_t entry_size, uint32_t queue_value,
                                   ChannelManager* channels, NameSpaceManager* name_space,
                                   MessageManager** out)
{
    *out = nullptr;
    auto* m = static_cast<MessageManager*>(objectAllocate(sizeof(MessageManager), kManagerTag));
    if (!m)
        return statusObjectAllocFail;
    if (!objectlistCreate(&m->List, count)) {
        objectFree(m);
        return statusObjectListAllocFail;
    }
    if (!critsectCreate(&m->Lock)) {
        objectlistDestroy(&m->List);
        objectFree(m);
        return statusCriticalSectionCreateFail;
    }
    m->Count = count;
    m->EntrySize = entry_size;
    m->QueueValue = queue_value;
    m->Channels = channels;
    m->NameSpace = name_space;
    *out = m;
    return statusSuccess;
}

DSPMAN_STATUS messageManagerDestroy(MessageManager* m)
{
    if (!objectValidate(m, kManagerTag))
        return statusInvalidHandle;
    for (uint32_t n = 0; n < m->Count; ++n)
        if (auto* msg = static_cast<Message*>(objectlistGetObject(&m->List, n)))
            messageDestroy(msg);
    critsectDestroy(m->Lock);
    objectlistDestroy(&m->List);
    objectFree(m);
    return statusSuccess;
}

DSPMAN_STATUS messageManagerDestroyMessageByClient(MessageManager* m, const void* client)
{
    if (!objectValidate(m, kManagerTag) || !client)
        return statusSuccess;
    for (uint32_t n = 0; n < m->Count; ++n) {
        auto* msg = static_cast<Message*>(objectlistGetObject(&m->List, n));
        if (msg && msg->Client == client)
            messageDestroy(msg);
    }
    return statusSuccess;
}

DSPMAN_STATUS messageCreate(MessageManager* m, const void* client, const char* name, uint32_t handle,
                            uint32_t kind, Message** out)
{
    *out = nullptr;
    if (!objectValidate(m, kManagerTag))
        return statusInvalidHandle;
    char channel_name[kNameLength];
    DSPMAN_STATUS status = namespaceCompoundName(kNameTypeMessage, name, channel_name);
    if (status != statusSuccess)
        return status;
    auto* msg = static_cast<Message*>(objectAllocate(sizeof(Message), kMessageObjectTag));
    if (!msg)
        return statusObjectAllocFail;
    uint32_t number = 0;
    status = namespaceCreate(m->NameSpace, kNameTypeMessage, name, &number, &msg->Name);
    if (status != statusSuccess) {
        objectFree(msg);
        return status;
    }
    msg->Manager = m;
    msg->Number = number;
    msg->Client = client;
    auto undo = [&](DSPMAN_STATUS result) {
        if (msg->Sync)
            syncobjDestroy(msg->Sync);
        if (msg->Queue_)
            queueDestroy(msg->Queue_);
        namespaceDestroy(msg->Name);
        objectFree(msg);
        return result;
    };
    uint8_t irql = 0;
    critsectEnter(m->Lock, &irql);
    const int inserted = objectlistInsert(&m->List, msg, number);
    critsectLeave(m->Lock, irql);
    if (!inserted)
        return undo(statusObjectInsertFail);
    auto unlist = [&] {
        critsectEnter(m->Lock, &irql);
        objectlistDelete(&m->List, msg, number);
        critsectLeave(m->Lock, irql);
    };
    if (!syncobjCreate(kind, handle, &msg->Sync, name)) {
        trace(TRACE_FAIL, "dspman:messageCreate:syncobjCreate:FAIL\n");
        unlist();
        return undo(statusSynchronizationObjectCreateFail);
    }
    // The queue exists before the channel: the DSP may send on the channel as soon as its name is
    // published, and every arrival goes into the queue.
    if (!queueCreate(m->EntrySize, m->QueueValue, &msg->Queue_)) {
        trace(TRACE_FAIL, "dspman:messageCreate:queueCreate:FAIL\n");
        unlist();
        return undo(statusQueueObjectCreateFail);
    }
    status = channelCreate(m->Channels, channel_name, messageChannelCallback, msg, &msg->Channel_);
    if (status != statusSuccess) {
        trace(TRACE_FAIL, "dspman:messageCreate:channelCreate:FAIL[%x]\n", status);
        unlist();
        return undo(status);
    }
    msg->Token = handle_table().insert(msg, kMessageObjectTag);
    if (!msg->Token) {
        messageDestroy(msg);
        return statusObjectAllocFail;
    }
    *out = msg;
    return statusSuccess;
}

DSPMAN_STATUS messageDestroy(Message* msg)
{
    if (!objectValidate(msg, kMessageObjectTag))
        return statusInvalidHandle;
    MessageManager* m = msg->Manager;
    if (msg->Token)
        handle_table().remove(msg->Token);
    // The channel goes first and waits out a deferred call in its handler, so no arrival can
    // reach the queue or the event once they are released.
    channelDestroy(msg->Channel_);
    syncobjSignal(msg->Sync); // a thread waiting on it wakes
    queueDestroy(msg->Queue_);
    syncobjDestroy(msg->Sync);
    uint8_t irql = 0;
    critsectEnter(m->Lock, &irql);
    objectlistDelete(&m->List, msg, msg->Number);
    critsectLeave(m->Lock, irql);
    namespaceDestroy(msg->Name);
    objectFree(msg);
    return statusSuccess;
}

DSPMAN_STATUS messageSend(Message* msg, const uint8_t* packet)
{
    if (!objectValidate(msg, kMessageObjectTag))
        return statusInvalidHandle;
    const DSPMAN_STATUS status = channelSend(msg->Channel_, packet);
    if (status != statusSuccess)
        trace(TRACE_FAIL, "dspman:messageSend:channelSend:FAIL[%x]\n", status);
    return status;
}

DSPMAN_STATUS messageReceive(Message* msg, uint8_t* packet)
{
    if (!objectValidate(msg, kMessageObjectTag))
        return statusInvalidHandle;
    return queueRetrieve(msg->Queue_, packet) ? statusSuccess : statusMessageQueueEmptyError;
}

void messageChannelCallback(uint32_t, const uint8_t* packet, void* context)
{
    auto* msg = static_cast<Message*>(context);
    if (!objectValidate(msg, kMessageObjectTag))
        return;
    if (!queueInsert(msg->Queue_, packet)) {
        ++msg->Dropped;
        trace(TRACE_FAIL, "dspman:messageChannelCallback:queueInsert:FAIL\n");
        return;
    }
    syncobjSignal(msg->Sync);
}

} // namespace daq
