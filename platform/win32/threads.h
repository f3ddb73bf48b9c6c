// Threads with 32-bit ids. A thread handle is signalled when the thread ends. A thread routine
// that throws does not take the process down: the exception is reported on the debug output
// and the thread ends with exit code 0xE0000001.
#pragma once

#include <cstdint>

#include "platform/win32/sync.h"
#include "platform/win32/win32_types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

#define CREATE_SUSPENDED 0x4u
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_LOWEST (-2)

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD thread_id);
// The C run-time's thread creation: 0 on failure, else the thread handle.
uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned(WINAPI* start)(void*), void* arglist,
                         unsigned initflag, unsigned* thrdaddr);
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
// Ids are small, non-zero, multiples of 4, never reused within a process. Threads not created
// here (the main thread, std::thread) get one on their first call.
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
// Pseudo handle, as on the original: it is not in the handle table and needs no closing.
HANDLE GetCurrentThread();

namespace win32 {
// Threads made by CreateThread/_beginthreadex that have not ended yet.
size_t running_thread_count();
} // namespace win32
