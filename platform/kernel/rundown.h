// Run-down protection: a count of the operations under way on an object that its owner is about
// to take away (unmap, power down, free). Each operation acquires the protection before it starts
// and releases it when done; the owner runs the protection down, which refuses new acquisitions
// and waits for the ones under way, and may re-initialise it once the object is back.
#pragma once

#include <cstdint>

#include "platform/kernel/nt_types.h"

namespace kernel {

struct EX_RUNDOWN_REF
{
    uintptr_t Count; // bit 0: run down; the acquisitions under way in steps of 2 (atomic)
};

void ExInitializeRundownProtection(EX_RUNDOWN_REF* ref);
// Allows acquisitions again after a run-down; the acquisitions under way, if any, stay counted.
void ExReInitializeRundownProtection(EX_RUNDOWN_REF* ref);
// FALSE once the protection is run down.
BOOLEAN ExAcquireRundownProtection(EX_RUNDOWN_REF* ref);
void ExReleaseRundownProtection(EX_RUNDOWN_REF* ref);
// Refuses new acquisitions and waits (below dispatch level) until those under way are released.
void ExWaitForRundownProtectionRelease(EX_RUNDOWN_REF* ref);

} // namespace kernel
