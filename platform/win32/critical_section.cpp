// Critical sections over a recursive mutex of their own.
#include <mutex>

#include "platform/win32/critical_section.h"
#include "platform/win32/threads.h"

namespace {
std::recursive_mutex& lock_of(LPCRITICAL_SECTION section)
{
    // The section must have been initialised; the pointer is cast back to the mutex that
    // InitializeCriticalSection allocated.
    return *static_cast<std::recursive_mutex*>(section->lock);
}
} // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    // The mutex lives on the heap so the struct stays a plain aggregate; DeleteCriticalSection
    // frees it.
    section->lock = new std::recursive_mutex;
    section->owner_thread = 0;
    section->recursion = 0;
}

// The spin count is ignored and initialisation never reports failure.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD)
{
    InitializeCriticalSection(section);
    return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section)
{
    lock_of(section).lock();
    // Owner and recursion are written only after the lock is held, so only the holder ever changes
    // them.
    section->owner_thread = GetCurrentThreadId();
    ++section->recursion;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section)
{
    if (!lock_of(section).try_lock())
        return FALSE;
    section->owner_thread = GetCurrentThreadId();
    ++section->recursion;
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section)
{
    // The bookkeeping is updated before unlocking, while this thread still owns the section.
    if (--section->recursion == 0)
        section->owner_thread = 0;
    lock_of(section).unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    delete static_cast<std::recursive_mutex*>(section->lock);
    section->lock = nullptr;
}
