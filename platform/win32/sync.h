// Kernel objects of the process and the waits on them.
//
// Every handle (events, semaphores, mutexes, threads, files, device opens) lives in one handle
// table; CloseHandle works on each kind, and a closed or made-up handle fails with
// ERROR_INVALID_HANDLE instead of reaching freed state. Handle values fit in 30 bits, so a record
// that carries a handle in a 32-bit word (as the driver's event records do) holds it whole:
// reinterpret_cast<HANDLE>(uintptr_t{word}) gives it back. Waits follow the process clock.
//
// Named mutexes reach across processes: each name has a lock file in the run directory
// (QMB_RUNDIR, default $XDG_RUNTIME_DIR/qmb or /tmp/qmb-<uid>), on which every process that has the
// name open holds a shared record lock; ownership is an exclusive record lock on a second byte.
// The kernel drops both when a process ends, so a process that dies releases its names and its
// ownership. CreateMutexA answers ERROR_ALREADY_EXISTS when the name is open anywhere (this
// process included). Named events and semaphores are known within the process only.
// A mutex whose owner ends without releasing it is not reported as abandoned: within the
// process it stays owned, and across processes the owner's death frees it (the next wait gets
// WAIT_OBJECT_0). Nothing in the system relies on abandonment.
#pragma once

#include <memory>
#include <string>

#include "platform/win32/win32_types.h"

struct SECURITY_ATTRIBUTES
{
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

#define MAXIMUM_WAIT_OBJECTS 64u
#define WAIT_ABANDONED_0 WAIT_ABANDONED
#define STILL_ACTIVE 259u

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initial_count, LONG maximum_count,
                        LPCSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count);

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);

BOOL CloseHandle(HANDLE handle);

// WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT or WAIT_FAILED (GetLastError tells why).
// Wait-any reports the lowest index among the objects that are signalled.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);

namespace win32 {

// A handle that names an event, seen from code that must signal it while the process keeps
// its handle (the kernel layer references a client's event this way). Null when `handle` names
// no event of this process.
class EventRef
{
public:
    virtual ~EventRef() = default;
    virtual void set() = 0;
    virtual void reset() = 0;
    virtual bool is_set() const = 0;
};
std::shared_ptr<EventRef> reference_event(HANDLE handle);

// Number of open handles in the table (tests check that failure paths close what they opened).
size_t open_handle_count();

// The run directory of the named objects (created on first use).
std::string run_directory();

} // namespace win32
