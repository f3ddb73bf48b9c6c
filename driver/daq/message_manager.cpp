/*
 * Builds each message from a type-7 name, an event made from the caller's handle, a driver queue
 * of the manager's entry size, and a channel named by the compound "7\<name>", then gives it a
 * handle-table token. Outgoing packets go straight to channelSend. Incoming packets reach
 * messageChannelCallback, which queues them and signals the event, and messageReceive drains the
 * queue. messageCreate unwinds its partial steps in reverse on any failure, and messageDestroy
 * releases the channel before the queue and event that its callback uses.
 */
#include "driver/daq/message_manager.h"

#include "driver/daq/handle_table.h"
#include "driver/daq/object_manager.h"
#include "driver/daq/trace.h"

namespace daq {
namespace {

constexpr uint32_t kManagerTag = fourcc("MSGM");

} // namespace

// The lambda fills only the message-specific fields of the new manager; the tag and count go to
// manager_make.
DSPMAN_STATUS messageManagerCreate(uint32_t count, uint32_t entry_size, uint32_t queue_value,
                                   ChannelManager* channels, NameSpaceManager* name_space,
                                   MessageManager** out)
{
    return manager_make(
        kManagerTag, count,
        [&](MessageManager* m) {
            m->EntrySize = entry_size;
            m->QueueValue = queue_value;
            m->Channels = channels;
            m->NameSpace = name_space;
        },
        out);
}

DSPMAN_STATUS messageManagerDestroy(MessageManager* m)
{
    // messageDestroy is passed as the teardown for each message still listed, so each one leaves
    // through the same release path as a single destroy.
    return manager_destroy<Message>(m, kManagerTag, "messageManagerDestroy", messageDestroy);
}

DSPMAN_STATUS messageManagerDestroyMessageByClient(MessageManager* m, const void* client)
{
    // An invalid manager is skipped after validated traces it, yet the call still returns
    // statusSuccess.
    if (validated(m, kManagerTag, "messageManagerDestroyMessageByClient"))
        manager_destroy_by_client<Message>(m, client, messageDestroy);
    return statusSuccess;
}

DSPMAN_STATUS messageCreate(MessageManager* m, const void* client, const char* name, uint32_t handle,
                            uint32_t kind, Message** out)
{
    *out = nullptr;
    if (!validated(m, kManagerTag, "messageCreate"))
        return statusInvalidHandle;
    // The channel name is built before anything is allocated, so a name too long for it fails
    // cheaply: "echo" gives "7\echo", while a 14-character name gives 16 characters and no room
    // for the NUL.
    char channel_name[kNameLength];
    DSPMAN_STATUS status = namespaceCompoundName(kNameTypeMessage, name, channel_name);
    if (status != statusSuccess)
        return status;
    auto* msg = static_cast<Message*>(objectAllocate(sizeof(Message), kMessageObjectTag));
    if (!msg)
        return statusObjectAllocFail;
    uint32_t number = 0;
    // The instance number from the name space becomes the message's Number and its index in the
    // manager's list.
    status = namespaceCreate(m->NameSpace, kNameTypeMessage, name, &number, &msg->Name);
    if (status != statusSuccess) {
        objectFree(msg);
        return status;
    }
    msg->Manager = m;
    msg->Number = number;
    msg->Client = client;
    // objectAllocate zeroes the message, so Sync and Queue_ stay null until created, and undo
    // frees only what exists.
    auto undo = [&](DSPMAN_STATUS result) {
        if (msg->Sync)
            syncobjDestroy(msg->Sync);
        if (msg->Queue_)
            queueDestroy(msg->Queue_);
        namespaceDestroy(msg->Name);
        objectFree(msg);
        return result;
    };
    // Fails when the number is outside the list's capacity or its slot is already occupied.
    if (!manager_list_insert(m, msg, number))
        return undo(statusObjectInsertFail);
    // Kept apart from undo because a failed insert must not delete whatever object already sits at
    // that number; objectlistDelete clears the slot without checking which object it holds.
    auto unlist = [&] { manager_list_delete(m, msg, number); };
    // The caller's kind and handle select the event; a handle that yields no event fails here with
    // statusSynchronizationObjectCreateFail.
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
    // The message itself is the callback context, which messageChannelCallback validates before
    // use.
    status = channelCreate(m->Channels, channel_name, messageChannelCallback, msg, &msg->Channel_);
    if (status != statusSuccess) {
        trace(TRACE_FAIL, "dspman:messageCreate:channelCreate:FAIL[%x]\n", status);
        unlist();
        return undo(status);
    }
    // A zero token means the insert failed; by then every part exists, so the full messageDestroy
    // runs, and with Token 0 it skips the handle-table removal.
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
    if (!validated(msg, kMessageObjectTag, "messageDestroy"))
        return statusInvalidHandle;
    MessageManager* m = msg->Manager;
    // A zero token is never removed, which covers the failed-insert path of messageCreate.
    if (msg->Token)
        handle_table().remove(msg->Token);
    // The channel goes first and waits out a deferred call in its handler, so no arrival can
    // reach the queue or the event once they are released.
    channelDestroy(msg->Channel_);
    // The signal comes before the event is destroyed; the test sees the event set after
    // messageDestroy.
    syncobjSignal(msg->Sync); // a thread waiting on it wakes
    queueDestroy(msg->Queue_);
    syncobjDestroy(msg->Sync);
    // The name is released only after the channel is gone, so the name stays reserved while the
    // channel can still be found.
    manager_list_delete(m, msg, msg->Number);
    namespaceDestroy(msg->Name);
    objectFree(msg);
    return statusSuccess;
}

DSPMAN_STATUS messageSend(Message* msg, const uint8_t* packet)
{
    if (!validated(msg, kMessageObjectTag, "messageSend"))
        return statusInvalidHandle;
    // Sending never touches the queue; a failure is traced and returned unchanged.
    const DSPMAN_STATUS status = channelSend(msg->Channel_, packet);
    if (status != statusSuccess)
        trace(TRACE_FAIL, "dspman:messageSend:channelSend:FAIL[%x]\n", status);
    return status;
}

DSPMAN_STATUS messageReceive(Message* msg, uint8_t* packet)
{
    if (!validated(msg, kMessageObjectTag, "messageReceive"))
        return statusInvalidHandle;
    // packet must hold the queue's EntrySize bytes; an empty queue gives
    // statusMessageQueueEmptyError rather than blocking.
    return queueRetrieve(msg->Queue_, packet) ? statusSuccess : statusMessageQueueEmptyError;
}

void messageChannelCallback(uint32_t, const uint8_t* packet, void* context)
{
    auto* msg = static_cast<Message*>(context);
    // The context comes back from the channel as an untyped pointer, so its tag is checked before
    // the queue is touched.
    if (!validated(msg, kMessageObjectTag, "messageChannelCallback"))
        return;
    // A full queue drops the arrival and counts it in Dropped, and the event is not signalled for
    // it.
    if (!queueInsert(msg->Queue_, packet)) {
        ++msg->Dropped;
        trace(TRACE_FAIL, "dspman:messageChannelCallback:queueInsert:FAIL\n");
        return;
    }
    syncobjSignal(msg->Sync);
}

} // namespace daq
