#include "driver/daq/vintr.h"

#include <thread>

#include "driver/daq/shared_word.h"
#include "driver/daq/trace.h"

namespace daq {
namespace {

constexpr uint32_t kManagerTag = fourcc("VINM");
constexpr uint32_t kVIntrTag = fourcc("VINT");

} // namespace

bool acknowledge_pair(const HalObject* hal, uint8_t* pair)
{
    const uint32_t request = get_shared(hal, pair, 0);
    const uint32_t acknowledge = get_shared(hal, pair, 4);
    if (request == acknowledge)
        return false;
    put_shared(hal, pair, 4, request);
    return true;
}

uint32_t vintrManagerGetSize(uint32_t count)
{
    return count * 16;
}

DSPMAN_STATUS vintrManagerCreate(HalObject* hal, uint32_t count, uint8_t* block, VIntrManager** out)
{
    *out = nullptr;
    auto* m = static_cast<VIntrManager*>(objectAllocate(sizeof(VIntrManager), kManagerTag));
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
    m->Block = block;
    m->Hal = hal;
    if (hal)
        halInstallHandler(hal, vintrHandler, m);
    *out = m;
    return statusSuccess;
}

DSPMAN_STATUS vintrManagerDestroy(VIntrManager* m)
{
    if (!objectValidate(m, kManagerTag))
        return statusInvalidHandle;
    if (m->Hal)
        halRemoveHandler(m->Hal);
    for (uint32_t n = 0; n < m->Count; ++n)
        if (void* v = objectlistGetObject(&m->List, n))
            objectFree(v);
    critsectDestroy(m->Lock);
    objectlistDestroy(&m->List);
    objectFree(m);
    return statusSuccess;
}

DSPMAN_STATUS vintrManagerReset(VIntrManager* m)
{
    if (!objectValidate(m, kManagerTag))
        return statusInvalidHandle;
    uint8_t irql = 0;
    critsectEnter(m->Lock, &irql);
    for (uint32_t w = 0; w < 4 * m->Count; ++w)
        put_shared(m->Hal, m->Block, 4 * w, 0);
    critsectLeave(m->Lock, irql);
    return statusSuccess;
}

DSPMAN_STATUS vintrCreate(VIntrManager* m, uint32_t number, VIntrHandlerFn handler, void* context,
                          VIntr** out)
{
    *out = nullptr;
    if (!objectValidate(m, kManagerTag))
        return statusInvalidHandle;
    if (!handler) {
        trace(TRACE_FAIL, "dspman:vintrCreate:NULL Handler:FAIL\n");
        return statusInvalidHandle;
    }
    auto* v = static_cast<VIntr*>(objectAllocate(sizeof(VIntr), kVIntrTag));
    if (!v)
        return statusObjectAllocFail;
    v->Manager = m;
    v->Number = number;
    v->Handler = handler;
    v->Context = context;
    uint8_t irql = 0;
    critsectEnter(m->Lock, &irql);
    const int inserted = objectlistInsert(&m->List, v, number);
    critsectLeave(m->Lock, irql);
    if (!inserted) {
        objectFree(v);
        return statusObjectInsertFail;
    }
    *out = v;
    return statusSuccess;
}

DSPMAN_STATUS vintrDestroy(VIntr* v)
{
    if (!objectValidate(v, kVIntrTag))
        return statusInvalidHandle;
    VIntrManager* m = v->Manager;
    uint8_t irql = 0;
    critsectEnter(m->Lock, &irql);
    objectlistDelete(&m->List, v, v->Number);
    critsectLeave(m->Lock, irql);
    // A deferred call that took the handler before it left the list may still be running it
    // (with a context its owner is about to free).
    for (;;) {
        critsectEnter(m->Lock, &irql);
        const int32_t busy = v->Busy;
        critsectLeave(m->Lock, irql);
        if (busy == 0)
            break;
        std::this_thread::yield();
    }
    objectFree(v);
    return statusSuccess;
}

DSPMAN_STATUS vintrGenerateInterrupt(VIntr* v)
{
    if (!objectValidate(v, kVIntrTag))
        return statusInvalidHandle;
    VIntrManager* m = v->Manager;
    uint8_t* pair = m->Block + vintr_to_dsp_offset(v->Number);
    put_shared(m->Hal, pair, 0, get_shared(m->Hal, pair, 0) + 1);
    if (m->Hal)
        halGenerateInterrupt(m->Hal);
    return statusSuccess;
}

void vintrHandler(void* context)
{
    auto* m = static_cast<VIntrManager*>(context);
    if (!objectValidate(m, kManagerTag))
        return;
    for (uint32_t n = 0; n < m->Count; ++n) {
        uint8_t irql = 0;
        critsectEnter(m->Lock, &irql);
        auto* v = static_cast<VIntr*>(objectlistGetObject(&m->List, n));
        const bool pending = v && acknowledge_pair(m->Hal, m->Block + vintr_from_dsp_offset(m->Count, n));
        if (pending)
            ++v->Busy;
        critsectLeave(m->Lock, irql);
        if (!pending)
            continue;
        if (!v->Handler) {
            trace(TRACE_FAIL, "dspman:vintrHandler:NO Handler:FAIL\n");
        } else {
            ++m->Served;
            v->Handler(v->Context);
        }
        critsectEnter(m->Lock, &irql);
        --v->Busy;
        critsectLeave(m->Lock, irql);
    }
}

} // namespace daq
