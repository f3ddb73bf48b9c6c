/*
 * Manages events that a process and the DSP signal to each other, with one counter pair per
 * direction in the block for each event number, all served by virtual interrupt 1.
 * eventManagerCreate builds the manager through served_manager_make and must come first.
 * eventCreate then makes a name, a sync object, a list slot and a handle token, and publishes the
 * name last. eventSignal counts a host signal under the lock and raises the interrupt.
 * eventVIntrHandler scans every number, acknowledges DSP signals and sets each event's sync
 * object, counting Busy so that eventDestroy waits for it.
 */
#include "driver/daq/event_manager.h"

#include "driver/daq/handle_table.h"
#include "driver/daq/object_manager.h"
#include "driver/daq/shared_word.h"
#include "driver/daq/trace.h"

namespace daq {
namespace {

constexpr uint32_t kManagerTag = fourcc("EVNM");

} // namespace

DSPMAN_STATUS eventManagerCreate(uint32_t count, VIntrManager* vintrs, HalObject* hal, uint8_t* block,
                                 NameSpaceManager* name_space, EventManager** out)
{
    DSPMAN_STATUS registration = statusSuccess;
    // Asks for virtual interrupt 1 with eventVIntrHandler; the lambda fills in the event-specific
    // fields.
    const DSPMAN_STATUS status = served_manager_make(
        "eventManagerCreate", kManagerTag, count, vintrs, 1, eventVIntrHandler,
        [&](EventManager* m) {
            m->Block = block;
            m->Hal = hal;
            m->NameSpace = name_space;
        },
        out, &registration);
    if (status == statusCriticalSectionCreateFail)
        trace(TRACE_FAIL, "dspman:eventManagerCreate:critsectCreate:FAIL\n");
    // A failed interrupt registration is reported as statusEventInterruptRegistrationFail,
    // whatever status served_manager_make returned.
    return registration != statusSuccess ? statusEventInterruptRegistrationFail : status;
}

DSPMAN_STATUS eventManagerDestroy(EventManager* m)
{
    return served_manager_destroy<Event>(m, kManagerTag, "eventManagerDestroy", eventDestroy);
}

DSPMAN_STATUS eventManagerReset(EventManager* m)
{
    if (!validated(m, kManagerTag, "eventManagerReset"))
        return statusInvalidHandle;
    // Clears 16 bytes per event, matching the size of the kEventMemory driver memory.
    manager_locked(m, [m] { clear_shared(m->Hal, m->Block, 16 * m->Count); });
    return statusSuccess;
}

DSPMAN_STATUS eventManagerDestroyEventByClient(EventManager* m, const void* client)
{
    if (!validated(m, kManagerTag, "eventManagerDestroyEventByClient"))
        return statusInvalidHandle;
    manager_destroy_by_client<Event>(m, client, eventDestroy);
    return statusSuccess;
}

DSPMAN_STATUS eventCreate(EventManager* m, const void* client, const char* name, uint32_t handle,
                          uint32_t kind, Event** out)
{
    *out = nullptr;
    if (!validated(m, kManagerTag, "eventCreate"))
        return statusInvalidHandle;
    auto* e = static_cast<Event*>(objectAllocate(sizeof(Event), kEventObjectTag));
    if (!e)
        return statusObjectAllocFail;
    uint32_t number = 0;
    DSPMAN_STATUS status = namespaceCreate(m->NameSpace, kNameTypeEvent, name, &number, &e->Name, false);
    if (status != statusSuccess) {
        objectFree(e);
        return status;
    }
    if (!syncobjCreate(kind, handle, &e->Sync, name)) {
        trace(TRACE_FAIL, "dspman:eventCreate:synchobjCreate:FAIL\n");
        namespaceDestroy(e->Name);
        objectFree(e);
        return statusSynchronizationObjectCreateFail;
    }
    e->Manager = m;
    e->Number = number;
    e->Client = client;
    // From here on, each failure undoes the steps before it in reverse order.
    if (!manager_list_insert(m, e, number)) {
        syncobjDestroy(e->Sync);
        namespaceDestroy(e->Name);
        objectFree(e);
        return statusObjectInsertFail;
    }
    e->Token = handle_table().insert(e, kEventObjectTag);
    if (!e->Token) {
        // eventDestroy undoes everything made so far; Token is 0, so no handle is removed.
        eventDestroy(e);
        return statusObjectAllocFail;
    }
    // Publishing the name last keeps it unfindable until the event is complete.
    namespacePublish(e->Name);
    *out = e;
    return statusSuccess;
}

DSPMAN_STATUS eventDestroy(Event* e)
{
    if (!validated(e, kEventObjectTag, "eventDestroy"))
        return statusInvalidHandle;
    EventManager* m = e->Manager;
    // The token goes first, so handle lookups no longer reach the event while it is torn down.
    if (e->Token)
        handle_table().remove(e->Token);
    namespaceDestroy(e->Name);
    manager_list_delete(m, e, e->Number);
    // A deferred call that took the event before it left the list may still be setting it.
    manager_wait_unused(m, e->Busy);
    syncobjSignal(e->Sync); // a thread waiting on it wakes
    syncobjDestroy(e->Sync);
    objectFree(e);
    return statusSuccess;
}

DSPMAN_STATUS eventSignal(Event* e)
{
    if (!validated(e, kEventObjectTag, "eventSignal"))
        return statusInvalidHandle;
    EventManager* m = e->Manager;
    uint8_t* pair = m->Block + vintr_to_dsp_offset(e->Number);
    // Under the lock, so that two request threads signalling at once both count.
    uint8_t irql = 0;
    critsectEnter(m->Lock, &irql);
    // Word 0 of the host-to-DSP pair counts signals, so two calls raise it by 2.
    put_shared(m->Hal, pair, 0, get_shared(m->Hal, pair, 0) + 1);
    critsectLeave(m->Lock, irql);
    return vintrGenerateInterrupt(m->Interrupt);
}

void eventVIntrHandler(void* context)
{
    auto* m = static_cast<EventManager*>(context);
    if (!validated(m, kManagerTag, "eventVIntrHandler"))
        return;
    for (uint32_t n = 0; n < m->Count; ++n) {
        uint8_t irql = 0;
        critsectEnter(m->Lock, &irql);
        auto* e = static_cast<Event*>(objectlistGetObject(&m->List, n));
        // Busy is raised while the lock is held and before the lock is dropped for the signal, so
        // eventDestroy's wait covers the syncobjSignal below.
        const bool signalled = e && acknowledge_pair(m->Hal, m->Block + vintr_from_dsp_offset(m->Count, n));
        if (signalled)
            ++e->Busy;
        critsectLeave(m->Lock, irql);
        if (!signalled)
            continue;
        syncobjSignal(e->Sync);
        critsectEnter(m->Lock, &irql);
        --e->Busy;
        critsectLeave(m->Lock, irql);
    }
}

} // namespace daq
