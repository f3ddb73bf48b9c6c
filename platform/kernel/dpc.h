// Deferred procedure calls. Queued calls run one at a time, in order, at dispatch level on the
// kernel layer's own thread, as on a one-processor machine's dispatch queue.
#pragma once

#include <cstdint>

#include "platform/kernel/nt_types.h"

namespace kernel {

struct KDPC;
using PKDEFERRED_ROUTINE = void (*)(KDPC* dpc, void* context, void* argument1, void* argument2);

struct KDPC
{
    PKDEFERRED_ROUTINE DeferredRoutine;
    void* DeferredContext;
    void* SystemArgument1;
    void* SystemArgument2;
    int32_t Inserted; // accessed atomically
};

void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE routine, void* context);
// FALSE when the call is already queued (it runs once for both requests).
BOOLEAN KeInsertQueueDpc(KDPC* dpc, void* argument1, void* argument2);
BOOLEAN KeRemoveQueueDpc(KDPC* dpc);
// Returns once every call queued before it has run. Passive level only.
void KeFlushQueuedDpcs();

} // namespace kernel
