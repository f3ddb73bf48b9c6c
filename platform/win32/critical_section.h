// Critical sections: recursive locks of the process, entered again freely by their owner.
#pragma once

#include "platform/win32/win32_types.h"

struct CRITICAL_SECTION
{
    void* lock; // owned by Initialize/Delete; null when not initialised
    DWORD owner_thread;
    LONG recursion;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spin_count);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
