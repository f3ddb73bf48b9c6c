/*
 * Reports physical memory as a fixed, lightly loaded picture built from one total: the amount
 * stored by set_total_physical, or, while that is zero, the host's RAM as sysinfo gives it. fill
 * derives every other figure from that total, GlobalMemoryStatus caps the figures into the 32-bit
 * record, and GlobalMemoryStatusEx writes them whole once dwLength checks out.
 */
#include "platform/win32/memory_status.h"

#include <sys/sysinfo.h>

#include <algorithm>
#include <atomic>

#include "platform/win32/errors.h"

namespace win32::memory_status {
namespace {

std::atomic<uint64_t>& set_amount()
{
    static std::atomic<uint64_t> bytes{0};
    return bytes;
}

uint64_t host_total()
{
    struct sysinfo info
    {
    };
    if (sysinfo(&info) != 0)
        return 0;
    // totalram counts units of mem_unit bytes, so the product is in bytes; a failed sysinfo
    // reports 0.
    return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

} // namespace

void set_total_physical(uint64_t bytes)
{
    set_amount().store(bytes);
}

uint64_t total_physical()
{
    uint64_t bytes = set_amount().load();
    return bytes ? bytes : host_total();
}

} // namespace win32::memory_status

namespace {

// A quiet PC: a quarter of its memory in use, a page file as large as the memory, a 2 GiB
// process address space of which half is free.
void fill(MEMORYSTATUSEX& s)
{
    uint64_t total = win32::memory_status::total_physical();
    s.dwMemoryLoad = 25;
    s.ullTotalPhys = total;
    // With 8 GiB in total: 6 GiB free, a 16 GiB page file with 14 GiB of it free.
    s.ullAvailPhys = total - total / 4;
    s.ullTotalPageFile = total * 2;
    s.ullAvailPageFile = total * 2 - total / 4;
    s.ullTotalVirtual = 0x80000000ull;
    s.ullAvailVirtual = 0x40000000ull;
    s.ullAvailExtendedVirtual = 0;
}

SIZE_T cap32(ULONGLONG value)
{
    // Clamps before narrowing, so 8 GiB is reported as 0xFFFFFFFF instead of wrapping to 0.
    return static_cast<SIZE_T>(std::min<ULONGLONG>(value, 0xFFFFFFFFull));
}

} // namespace

void GlobalMemoryStatus(MEMORYSTATUS* status)
{
    if (!status)
        return;
    MEMORYSTATUSEX ex{};
    fill(ex);
    status->dwLength = sizeof(MEMORYSTATUS);
    status->dwMemoryLoad = ex.dwMemoryLoad;
    status->dwTotalPhys = cap32(ex.ullTotalPhys);
    status->dwAvailPhys = cap32(ex.ullAvailPhys);
    status->dwTotalPageFile = cap32(ex.ullTotalPageFile);
    status->dwAvailPageFile = cap32(ex.ullAvailPageFile);
    status->dwTotalVirtual = cap32(ex.ullTotalVirtual);
    status->dwAvailVirtual = cap32(ex.ullAvailVirtual);
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status)
{
    if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    fill(*status);
    return TRUE;
}
