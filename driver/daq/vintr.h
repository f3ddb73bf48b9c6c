// Virtual interrupts: numbered interrupts multiplexed over the one hardware interrupt in each
// direction, each a pair of counters (request, acknowledge) per direction in "DSPManVIntr".
#pragma once

#include <cstdint>

#include "driver/daq/dspman_status.h"
#include "driver/daq/hal_object.h"
#include "driver/daq/object_manager.h"
#include "driver/daq/os_layer.h"
#include "driver/daq/trace.h"

namespace daq {

using VIntrHandlerFn = void (*)(void* context);

struct VIntrManager
{
    ObjectHeader Header; // "VINM"
    uint32_t Count;
    uint8_t* Block; // host-to-DSP pairs, then DSP-to-host pairs
    HalObject* Hal;
    CriticalSection* Lock;
    ObjectList List; // by number
    uint64_t Served; // handler calls made (for checks)
};

struct VIntr
{
    ObjectHeader Header; // "VINT"
    VIntrManager* Manager;
    uint32_t Number;
    VIntrHandlerFn Handler;
    void* Context;
    int32_t Busy; // handler calls in progress (under the manager's lock)
};

uint64_t vintrManagerGetSize(uint32_t count);
DSPMAN_STATUS vintrManagerCreate(HalObject* hal, uint32_t count, uint8_t* block, VIntrManager** manager);
DSPMAN_STATUS vintrManagerDestroy(VIntrManager* manager);
DSPMAN_STATUS vintrManagerReset(VIntrManager* manager);
DSPMAN_STATUS vintrCreate(VIntrManager* manager, uint32_t number, VIntrHandlerFn handler, void* context,
                          VIntr** vintr);
// Waits (passive level) until no call of its handler is in progress.
DSPMAN_STATUS vintrDestroy(VIntr* vintr);
DSPMAN_STATUS vintrGenerateInterrupt(VIntr* vintr);
void vintrHandler(void* manager);

// The channels and the events are each served by one virtual interrupt (numbers 0 and 1), whose
// handler takes their manager as context. The manager is made as manager_make does, and its handler
// registered last: it may run as soon as it is registered, and takes the manager's lock. A
// registration that fails is traced under `operation`, releases the manager and answers its own
// status, also left in *registration when given (statusSuccess otherwise).
template <class Manager, class Setup>
DSPMAN_STATUS served_manager_make(const char* operation, uint32_t tag, uint32_t count, VIntrManager* vintrs,
                                  uint32_t number, VIntrHandlerFn handler, Setup setup, Manager** out,
                                  DSPMAN_STATUS* registration = nullptr)
{
    if (registration)
        *registration = statusSuccess;
    *out = nullptr;
    Manager* m = nullptr;
    DSPMAN_STATUS status = manager_make(
        tag, count,
        [&](Manager* made) {
            made->VIntrs = vintrs;
            setup(made);
        },
        &m);
    if (status != statusSuccess)
        return status;
    status = vintrCreate(vintrs, number, handler, m, &m->Interrupt);
    if (status != statusSuccess) {
        trace(TRACE_FAIL, "dspman:%s:vintrCreate:FAIL[%x]\n", operation, status);
        manager_free(m);
        if (registration)
            *registration = status;
        return status;
    }
    *out = m;
    return statusSuccess;
}

// Its end: the handler goes first (no call of it is in progress afterwards), then the objects and
// the manager.
template <class Object, class Manager, class Destroy>
DSPMAN_STATUS served_manager_destroy(Manager* m, uint32_t tag, const char* operation, Destroy destroy)
{
    if (!validated(m, tag, operation))
        return statusInvalidHandle;
    vintrDestroy(m->Interrupt);
    return manager_destroy<Object>(m, tag, operation, destroy);
}

// Offsets of a number's counters in the block.
inline uint32_t vintr_to_dsp_offset(uint32_t n)
{
    return 8 * n;
}
inline uint32_t vintr_from_dsp_offset(uint32_t count, uint32_t n)
{
    return 8 * count + 8 * n;
}

// The receiving side of a counter pair: the acknowledge count is set equal to the request count
// in one step (however far apart a corrupted pair is); true when anything was pending.
bool acknowledge_pair(const HalObject* hal, uint8_t* pair);

} // namespace daq
