// Interrupt objects on the machine's shared, level-triggered lines. Every object connected to a
// line is offered each delivery in connection order at its device level; a routine answers
// whether the interrupt was its device's.
#pragma once

#include "platform/kernel/nt_types.h"
#include "platform/kernel/sync.h"

namespace kernel {

struct KINTERRUPT;
using PKSERVICE_ROUTINE = BOOLEAN (*)(KINTERRUPT* interrupt, void* context);
using PKSYNCHRONIZE_ROUTINE = BOOLEAN (*)(void* context);
enum KINTERRUPT_MODE : int32_t
{
    LevelSensitive = 0,
    Latched = 1
};

// vector: the translated resource's vector, which is the machine's line number here.
NTSTATUS IoConnectInterrupt(KINTERRUPT** interrupt, PKSERVICE_ROUTINE routine, void* context,
                            KSPIN_LOCK* spin_lock, ULONG vector, KIRQL irql, KIRQL synchronize_irql,
                            KINTERRUPT_MODE mode, BOOLEAN shared, KAFFINITY affinity, BOOLEAN floating_save);
void IoDisconnectInterrupt(KINTERRUPT* interrupt);
// Runs the routine at the interrupt's level, excluded from its service routine.
BOOLEAN KeSynchronizeExecution(KINTERRUPT* interrupt, PKSYNCHRONIZE_ROUTINE routine, void* context);

uint64_t interrupts_connected();
// Deliveries that no connected routine claimed (a line that some device asserts for nothing).
uint64_t interrupts_unclaimed();

} // namespace kernel
