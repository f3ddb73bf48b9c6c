// How much physical memory the PC has, as the operating system reports it. The amount is the
// PC's (pc_hardware.h sets it from the machine); without one set, the host's own.
#pragma once

#include <cstdint>

#include "platform/win32/win32_types.h"

struct MEMORYSTATUS
{
    DWORD dwLength;
    DWORD dwMemoryLoad;
    SIZE_T dwTotalPhys;
    SIZE_T dwAvailPhys;
    SIZE_T dwTotalPageFile;
    SIZE_T dwAvailPageFile;
    SIZE_T dwTotalVirtual;
    SIZE_T dwAvailVirtual;
};

struct MEMORYSTATUSEX
{
    DWORD dwLength; // the caller sets sizeof(MEMORYSTATUSEX)
    DWORD dwMemoryLoad;
    ULONGLONG ullTotalPhys;
    ULONGLONG ullAvailPhys;
    ULONGLONG ullTotalPageFile;
    ULONGLONG ullAvailPageFile;
    ULONGLONG ullTotalVirtual;
    ULONGLONG ullAvailVirtual;
    ULONGLONG ullAvailExtendedVirtual;
};
static_assert(sizeof(MEMORYSTATUSEX) == 64);

// The 32-bit report of the original: every amount is capped at 0xFFFFFFFF bytes (a PC with 4 GiB
// or more reports 4 GiB - 1), as it does for programs that are not large-address aware.
void GlobalMemoryStatus(MEMORYSTATUS* status);
// FALSE with ERROR_INVALID_PARAMETER when dwLength is not the record's size.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);

namespace win32::memory_status {
// Total physical memory in bytes that the calls report; 0 returns to the host's own.
void set_total_physical(uint64_t bytes);
uint64_t total_physical();
} // namespace win32::memory_status
