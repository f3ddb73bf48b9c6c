// What every manager of the driver shares: a tagged block holding a fixed-capacity list of its
// objects, indexed by object number, and the spin-lock critical section that guards the list.
// The helpers take any manager type with `Count`, `Lock` and `List` members.
#pragma once

#include <cstdint>
#include <thread>

#include "driver/daq/dspman_status.h"
#include "driver/daq/object.h"
#include "driver/daq/os_layer.h"

namespace daq {

// Allocates the zero-filled manager block with a list of `count` objects and its lock. On
// failure nothing is left allocated and `*out` is null.
template <class Manager> DSPMAN_STATUS manager_create(uint32_t tag, uint32_t count, Manager** out)
{
    *out = nullptr;
    auto* m = static_cast<Manager*>(objectAllocate(sizeof(Manager), tag));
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
    *out = m;
    return statusSuccess;
}

// Releases what manager_create allocated; the list must hold nothing that still needs freeing.
template <class Manager> void manager_free(Manager* m)
{
    critsectDestroy(m->Lock);
    objectlistDestroy(&m->List);
    objectFree(m);
}

// A manager as manager_create makes it, with its own fields filled in by `setup`.
template <class Manager, class Setup>
DSPMAN_STATUS manager_make(uint32_t tag, uint32_t count, Setup setup, Manager** out)
{
    Manager* m = nullptr;
    const DSPMAN_STATUS status = manager_create(tag, count, &m);
    *out = nullptr;
    if (status != statusSuccess)
        return status;
    setup(m);
    *out = m;
    return statusSuccess;
}

// Calls `destroy` on every listed object (of type `Object`) for which `matches` holds.
template <class Object, class Manager, class Match, class Destroy>
void manager_destroy_if(Manager* m, Match matches, Destroy destroy)
{
    for (uint32_t n = 0; n < m->Count; ++n) {
        auto* o = static_cast<Object*>(objectlistGetObject(&m->List, n));
        if (o && matches(o))
            destroy(o);
    }
}

template <class Object, class Manager, class Destroy> void manager_destroy_all(Manager* m, Destroy destroy)
{
    manager_destroy_if<Object>(
        m, [](const Object*) { return true; }, destroy);
}

// The objects a client created go when the client goes; the driver's own carry no client and
// are never matched.
template <class Object, class Manager, class Destroy>
void manager_destroy_by_client(Manager* m, const void* client, Destroy destroy)
{
    if (client)
        manager_destroy_if<Object>(
            m, [client](const Object* o) { return o->Client == client; }, destroy);
}

// The end of a manager: every object it lists destroyed with `destroy`, then the manager itself.
template <class Object, class Manager, class Destroy>
DSPMAN_STATUS manager_destroy(Manager* m, uint32_t tag, const char* operation, Destroy destroy)
{
    if (!validated(m, tag, operation))
        return statusInvalidHandle;
    manager_destroy_all<Object>(m, destroy);
    manager_free(m);
    return statusSuccess;
}

// Runs `work` under the manager's lock.
template <class Manager, class Work> void manager_locked(Manager* m, Work work)
{
    uint8_t irql = 0;
    critsectEnter(m->Lock, &irql);
    work();
    critsectLeave(m->Lock, irql);
}

template <class Manager> int manager_list_insert(Manager* m, void* object, uint32_t number)
{
    uint8_t irql = 0;
    critsectEnter(m->Lock, &irql);
    const int inserted = objectlistInsert(&m->List, object, number);
    critsectLeave(m->Lock, irql);
    return inserted;
}

template <class Manager> void manager_list_delete(Manager* m, void* object, uint32_t number)
{
    uint8_t irql = 0;
    critsectEnter(m->Lock, &irql);
    objectlistDelete(&m->List, object, number);
    critsectLeave(m->Lock, irql);
}

// Once an object has left the list no new deferred call can take it, but one that took it before
// may still be using it: `busy` counts those calls (under the manager's lock).
template <class Manager> void manager_wait_unused(Manager* m, const int32_t& busy)
{
    for (;;) {
        uint8_t irql = 0;
        critsectEnter(m->Lock, &irql);
        const int32_t calls = busy;
        critsectLeave(m->Lock, irql);
        if (calls == 0)
            break;
        std::this_thread::yield();
    }
}

} // namespace daq
