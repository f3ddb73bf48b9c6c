// Memory manager calls over the virtual machine's physical address space: contiguous memory (the
// machine's DMA blocks), I/O space mappings, register access, memory descriptors, locked user
// pages and views mapped into the current process.
//
// RAM (SDRAM, contiguous blocks) is mapped by handing out its host address, which lies below
// 4 GB. A register window is never reachable through a pointer: its mapping is an address range
// reserved without access, and READ_REGISTER_*/WRITE_REGISTER_* turn an address inside it into
// an access through the machine's accessor (so a register can start a DSP or ring a doorbell).
#pragma once

#include <cstdint>
#include <stdexcept>

#include "platform/kernel/nt_types.h"
#include "platform/kernel/process.h"

namespace kernel {

enum MEMORY_CACHING_TYPE : int32_t
{
    MmNonCached = 0,
    MmCached = 1,
    MmWriteCombined = 2
};

void* MmAllocateContiguousMemory(SIZE_T size, PHYSICAL_ADDRESS highest_acceptable);
void MmFreeContiguousMemory(void* base);
// 0 for an address the machine cannot name.
PHYSICAL_ADDRESS MmGetPhysicalAddress(const void* address);

void* MmMapIoSpace(PHYSICAL_ADDRESS physical, SIZE_T length, MEMORY_CACHING_TYPE cache);
void MmUnmapIoSpace(void* base, SIZE_T length);

UCHAR READ_REGISTER_UCHAR(volatile UCHAR* reg);
USHORT READ_REGISTER_USHORT(volatile USHORT* reg);
ULONG READ_REGISTER_ULONG(volatile ULONG* reg);
void WRITE_REGISTER_UCHAR(volatile UCHAR* reg, UCHAR value);
void WRITE_REGISTER_USHORT(volatile USHORT* reg, USHORT value);
void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value);

// Memory descriptor: the pages of one virtually contiguous range. The page frame numbers follow
// the record in the same block.
struct MDL
{
    MDL* Next;
    CSHORT Size;
    CSHORT MdlFlags;
    Process* OwnerProcess;
    Process* UserProcess; // the process the pages are mapped into, if any
    void* MappedSystemVa;
    void* StartVa; // page-aligned
    ULONG ByteCount;
    ULONG ByteOffset;
};
inline constexpr CSHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
inline constexpr CSHORT MDL_PAGES_LOCKED = 0x0002;
inline constexpr CSHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;
inline constexpr CSHORT MDL_IO_SPACE = 0x0800;

inline ULONG_PTR* MmGetMdlPfnArray(MDL* mdl)
{
    return reinterpret_cast<ULONG_PTR*>(mdl + 1);
}
inline void* MmGetMdlVirtualAddress(const MDL* mdl)
{
    // As an address, not pointer arithmetic: a caller may describe a buffer at a null start.
    return reinterpret_cast<void*>(reinterpret_cast<ULONG_PTR>(mdl->StartVa) + mdl->ByteOffset);
}
inline ULONG MmGetMdlByteCount(const MDL* mdl)
{
    return mdl->ByteCount;
}
inline ULONG MmGetMdlByteOffset(const MDL* mdl)
{
    return mdl->ByteOffset;
}
ULONG ADDRESS_AND_SIZE_TO_SPAN_PAGES(const void* address, ULONG length);

struct IRP;
MDL* IoAllocateMdl(void* virtual_address, ULONG length, BOOLEAN secondary, BOOLEAN charge_quota, IRP* irp);
void IoFreeMdl(MDL* mdl);
void MmBuildMdlForNonPagedPool(MDL* mdl);

enum LOCK_OPERATION : int32_t
{
    IoReadAccess = 0,
    IoWriteAccess = 1,
    IoModifyAccess = 2
};
// As on the original, a buffer that cannot be probed raises: here a ProbeFault, which the caller
// catches where the original had its exception handler.
struct ProbeFault : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
void MmProbeAndLockPages(MDL* mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation);
void MmUnlockPages(MDL* mdl);

enum MM_PAGE_PRIORITY : int32_t
{
    LowPagePriority = 0,
    NormalPagePriority = 16,
    HighPagePriority = 32
};
// UserMode maps into the current process (passive level) and returns null when that fails.
void* MmMapLockedPagesSpecifyCache(MDL* mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE cache, void* requested,
                                   ULONG bug_check_on_failure, MM_PAGE_PRIORITY priority);
// Must run in the process that was mapped (a checked rule).
void MmUnmapLockedPages(void* base, MDL* mdl);
void* MmGetSystemAddressForMdlSafe(MDL* mdl, MM_PAGE_PRIORITY priority);

// Locked user pages get physical numbers of their own (deliberately scattered, so that page
// tables with several runs occur); a bus master resolves them back here. Null when not locked.
// Pages of the machine's RAM keep their real physical addresses when locked.
uint8_t* locked_page_host(uint32_t physical);

struct MappingCounts
{
    uint64_t contiguous_blocks = 0;
    uint64_t io_mappings = 0;
    uint64_t mdls = 0;
    uint64_t locked_pages = 0;
    uint64_t user_views = 0;
};
MappingCounts mapping_live();

} // namespace kernel
