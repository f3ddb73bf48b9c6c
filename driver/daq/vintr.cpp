/*
 * Carries virtual interrupts between the host and the DSP through pairs of shared words: a request
 * at 0 and an acknowledge at 4. vintrGenerateInterrupt bumps the request of the number's to-DSP
 * pair and raises the board interrupt. vintrHandler, installed as the board's handler, scans every
 * number. It acknowledges pairs from the DSP whose request has changed and calls the registered
 * handler outside the lock. Busy counts running calls, so vintrDestroy can wait for them before
 * freeing.
 */
#include "driver/daq/vintr.h"

#include "driver/daq/object_manager.h"
#include "driver/daq/shared_word.h"
#include "driver/daq/trace.h"

namespace daq {
namespace {

constexpr uint32_t kManagerTag = fourcc("VINM");
constexpr uint32_t kVIntrTag = fourcc("VINT");

} // namespace

// Only inequality matters. Request 5 with acknowledge 2 counts as one pending interrupt, cleared
// by copying 5 into the acknowledge word, so several raises before one scan give one handler call.
bool acknowledge_pair(const HalObject* hal, uint8_t* pair)
{
    const uint32_t request = get_shared(hal, pair, 0);
    const uint32_t acknowledge = get_shared(hal, pair, 4);
    if (request == acknowledge)
        return false;
    put_shared(hal, pair, 4, request);
    return true;
}

// 16 bytes per number, the same span that vintrManagerReset clears.
uint64_t vintrManagerGetSize(uint32_t count)
{
    return uint64_t(count) * 16;
}

DSPMAN_STATUS vintrManagerCreate(HalObject* hal, uint32_t count, uint8_t* block, VIntrManager** out)
{
    return manager_make(
        kManagerTag, count,
        [&](VIntrManager* m) {
            m->Block = block;
            m->Hal = hal;
            // Without a HAL no handler is installed, so whoever owns the manager must call
            // vintrHandler itself.
            if (hal)
                halInstallHandler(hal, vintrHandler, m);
        },
        out);
}

DSPMAN_STATUS vintrManagerDestroy(VIntrManager* m)
{
    if (!validated(m, kManagerTag, "vintrManagerDestroy"))
        return statusInvalidHandle;
    // The handler is removed before the objects are freed, so no new scan can reach a freed
    // object.
    if (m->Hal)
        halRemoveHandler(m->Hal);
    manager_destroy_all<VIntr>(m, objectFree);
    manager_free(m);
    return statusSuccess;
}

DSPMAN_STATUS vintrManagerReset(VIntrManager* m)
{
    if (!validated(m, kManagerTag, "vintrManagerReset"))
        return statusInvalidHandle;
    manager_locked(m, [m] { clear_shared(m->Hal, m->Block, 16 * m->Count); });
    return statusSuccess;
}

DSPMAN_STATUS vintrCreate(VIntrManager* m, uint32_t number, VIntrHandlerFn handler, void* context,
                          VIntr** out)
{
    *out = nullptr;
    if (!validated(m, kManagerTag, "vintrCreate"))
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
    // On failure the object is freed here and *out stays null.
    if (!manager_list_insert(m, v, number)) {
        objectFree(v);
        return statusObjectInsertFail;
    }
    *out = v;
    return statusSuccess;
}

DSPMAN_STATUS vintrDestroy(VIntr* v)
{
    if (!validated(v, kVIntrTag, "vintrDestroy"))
        return statusInvalidHandle;
    VIntrManager* m = v->Manager;
    manager_list_delete(m, v, v->Number);
    // A deferred call that took the handler before it left the list may still be running it
    // (with a context its owner is about to free).
    manager_wait_unused(m, v->Busy);
    objectFree(v);
    return statusSuccess;
}

DSPMAN_STATUS vintrGenerateInterrupt(VIntr* v)
{
    if (!validated(v, kVIntrTag, "vintrGenerateInterrupt"))
        return statusInvalidHandle;
    VIntrManager* m = v->Manager;
    uint8_t* pair = m->Block + vintr_to_dsp_offset(v->Number);
    // A read-modify-write of the request word. Wrapping at 2^32 is harmless because only
    // inequality with the acknowledge word is tested.
    put_shared(m->Hal, pair, 0, get_shared(m->Hal, pair, 0) + 1);
    if (m->Hal)
        halGenerateInterrupt(m->Hal);
    return statusSuccess;
}

void vintrHandler(void* context)
{
    auto* m = static_cast<VIntrManager*>(context);
    if (!validated(m, kManagerTag, "vintrHandler"))
        return;
    for (uint32_t n = 0; n < m->Count; ++n) {
        uint8_t irql = 0;
        // Lookup, acknowledge and the Busy increment all happen under one lock. vintrDestroy
        // therefore either removes v before this scan finds it or waits for the Busy count to
        // fall.
        critsectEnter(m->Lock, &irql);
        auto* v = static_cast<VIntr*>(objectlistGetObject(&m->List, n));
        const bool pending = v && acknowledge_pair(m->Hal, m->Block + vintr_from_dsp_offset(m->Count, n));
        if (pending)
            ++v->Busy;
        critsectLeave(m->Lock, irql);
        if (!pending)
            continue;
        // The pair is already acknowledged, so an interrupt with no handler is dropped rather than
        // seen again.
        if (!v->Handler) {
            trace(TRACE_FAIL, "dspman:vintrHandler:NO Handler:FAIL\n");
        } else {
            ++m->Served;
            v->Handler(v->Context);
        }
        // The decrement is made under the lock, in step with the increment that
        // manager_wait_unused waits on.
        critsectEnter(m->Lock, &irql);
        --v->Busy;
        critsectLeave(m->Lock, irql);
    }
}

} // namespace daq
