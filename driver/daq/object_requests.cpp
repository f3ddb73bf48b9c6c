// The control device's requests on the managers' objects: messages, shared memories,
// scatter-gather buffers and events, each made for the calling client and used only by it.
#include <mutex>

#include "driver/daq/event_manager.h"
#include "driver/daq/hal_object.h"
#include "driver/daq/memory_manager.h"
#include "driver/daq/message_manager.h"
#include "driver/daq/request_handlers.h"
#include "driver/daq/sgbuffer.h"

namespace daq::requests {

using namespace kernel;

namespace {

// Messages and events are created alike: the name, then the caller's synchronisation object and
// its kind; the new object's handle goes back in ObjectHandle.
template <class T, class Manager>
void create_signalled(DSPManClient& client, NamedSyncRecord& r, Manager* DSPManDevice::*manager,
                      DSPMAN_STATUS (*create)(Manager*, const void*, const char*, uint32_t, uint32_t, T**))
{
    DSPManDevice* d = any_dsp(r);
    if (!d)
        return;
    char name[kNameLength];
    if (!name_of(r, name))
        return;
    T* o = nullptr;
    r.Status = create(d->*manager, &client, name, r.SyncHandle, r.SyncKind, &o);
    if (r.Status == statusSuccess)
        r.ObjectHandle = o->Token;
}

} // namespace

void message_create(DSPManClient& client, NamedSyncRecord& r)
{
    create_signalled(client, r, &DSPManDevice::MessageManager_, messageCreate);
}

void message_destroy(DSPManClient& client, HandleRecord& r)
{
    on_owned<Message>(client, r, kMessageObjectTag, messageDestroy);
}

void message_send(DSPManClient& client, MessagePacketRecord& r)
{
    on_owned<Message>(client, r, kMessageObjectTag, [&](Message* m) { return messageSend(m, r.Packet); });
}

void message_receive(DSPManClient& client, MessagePacketRecord& r)
{
    on_owned<Message>(client, r, kMessageObjectTag, [&](Message* m) { return messageReceive(m, r.Packet); });
}

void memory_create(DSPManClient& client, MemoryCreateRecord& r)
{
    DSPManDevice* d = any_dsp(r);
    if (!d)
        return;
    char name[kNameLength];
    if (!name_of(r, name))
        return;
    void* data = nullptr;
    MemoryObject* m = nullptr;
    r.Status = memoryCreate(d->MemoryManager_, &client, name, r.Size, &data, &m);
    if (r.Status == statusSuccess) {
        r.Offset = m->Offset;
        r.MemoryHandle = m->Token;
    }
}

void memory_destroy(DSPManClient& client, HandleRecord& r)
{
    on_owned<MemoryObject>(client, r, kMemoryObjectTag, memoryDestroy);
}

void memory_address(DSPManClient& client, HandleValueRecord& r)
{
    auto* m = owned<MemoryObject>(r.Handle, kMemoryObjectTag, &client);
    void* data = nullptr;
    HalObject* hal = nullptr;
    if (!m || memoryGetAddress(m, &data) != statusSuccess || memoryGetHalHandle(m, &hal) != statusSuccess) {
        r.Status = statusInvalidHandle;
        return;
    }
    r.Value = halGetDspAddress(hal, uint64_t(MmGetPhysicalAddress(data).QuadPart));
    r.Status = statusSuccess;
}

// Locking the pages runs outside the client lock: it may wait for the adapter's map registers,
// which a destroy request (taking the lock) may be about to give back. The buffer is made
// unpublished and is published, with its handle, under the lock only while the board is still
// there; a removal that began meanwhile waits for this creation (SGBufferCreations) before it
// tears the board's managers down, and the buffer is discarded.
void sgbuffer_create(DSPManClient& client, SGBufferCreateRecord& r)
{
    DSPManDevice* d = nullptr;
    char name[kNameLength];
    {
        std::lock_guard<std::recursive_mutex> lock(client_lock());
        d = any_dsp(r);
        if (!d || !name_of(r, name))
            return;
        ++d->SGBufferCreations;
    }
    SGBuffer* b = nullptr;
    void* address = reinterpret_cast<void*>(static_cast<uintptr_t>(r.Address));
    DSPMAN_STATUS status = sgbufferPrepare(d->SGBufferManager_, &client, name, address, r.Size, r.Flags, &b);
    std::lock_guard<std::recursive_mutex> lock(client_lock());
    if (status == statusSuccess) {
        if (board_listed(d)) {
            status = sgbufferPublish(b);
        } else {
            sgbufferDiscard(b);
            status = statusBoardStoppedOrRemoved;
        }
    }
    r.Status = status;
    if (status == statusSuccess)
        r.BufferHandle = b->Token;
    --d->SGBufferCreations;
}

void sgbuffer_destroy(DSPManClient& client, HandleRecord& r)
{
    on_owned<SGBuffer>(client, r, kSGBufferObjectTag, sgbufferDestroy);
}

void event_create(DSPManClient& client, NamedSyncRecord& r)
{
    create_signalled(client, r, &DSPManDevice::EventManager_, eventCreate);
}

void event_destroy(DSPManClient& client, HandleRecord& r)
{
    on_owned<Event>(client, r, kEventObjectTag, eventDestroy);
}

void event_signal(DSPManClient& client, HandleRecord& r)
{
    on_owned<Event>(client, r, kEventObjectTag, eventSignal);
}

} // namespace daq::requests
