// Spin locks, kernel events and waits. A spin lock raises to dispatch level; a wait that can block
// is allowed only below dispatch level (checked). Events are plain records (zero-filled storage is
// a valid not-yet-initialised event), so they can live in a device extension or a pool block.
#pragma once

#include <cstdint>

#include "platform/kernel/nt_types.h"

namespace kernel {

using KSPIN_LOCK = uintptr_t;

void KeInitializeSpinLock(KSPIN_LOCK* lock);
void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* old_irql);
void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL new_irql);
void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock);
void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock);

enum EVENT_TYPE : int32_t
{
    NotificationEvent = 0,
    SynchronizationEvent = 1
};

struct KEVENT
{
    int32_t Type;
    int32_t Signaled; // accessed atomically
};

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(KEVENT* event, KPRIORITY increment, BOOLEAN wait);
void KeClearEvent(KEVENT* event);
LONG KeResetEvent(KEVENT* event);
LONG KeReadStateEvent(KEVENT* event);

enum KWAIT_REASON : int32_t
{
    Executive = 0,
    UserRequest = 6
};

// Waits for an event. timeout: null waits for ever; otherwise 100 ns units, negative = relative
// (positive absolute times are treated as relative too). STATUS_SUCCESS or STATUS_TIMEOUT.
NTSTATUS KeWaitForSingleObject(void* object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               const LARGE_INTEGER* timeout);

LONG InterlockedIncrement(volatile LONG* value);
LONG InterlockedDecrement(volatile LONG* value);
LONG InterlockedExchange(volatile LONG* value, LONG new_value);
LONG InterlockedCompareExchange(volatile LONG* value, LONG exchange, LONG comparand);

void KeQuerySystemTime(LARGE_INTEGER* time);
void KeStallExecutionProcessor(ULONG microseconds);

} // namespace kernel
