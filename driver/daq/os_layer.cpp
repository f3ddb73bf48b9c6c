/*
 * Wraps kernel primitives for the managers. A sync record holds its own reference to an event
 * object found from a process handle, until syncobjDestroy drops it. A critical section is a
 * pool-allocated spin lock: critsectEnter hands the previous IRQL back to the caller for the
 * matching critsectLeave. A page table locks a user buffer's pages, asks the board's adapter for
 * one map register per page, waits for the grant and records the bus-address runs;
 * pagetableDestroy gives these back in reverse order. A section mapping builds an MDL over
 * non-paged memory and maps it uncached into the current process, which must also be the one that
 * unmaps it.
 */
#include "driver/daq/os_layer.h"

#include "driver/daq/trace.h"

namespace daq {

using namespace kernel;

// Only the spin lock lives here; the IRQL to restore travels back to the caller through
// critsectEnter's state argument.
struct CriticalSection
{
    KSPIN_LOCK Lock;
};

// Granted is set by adapter_granted once the registers are allocated; MapRegisters is the count to
// give back, and Hal names the adapter they go back to.
struct PageTable
{
    KEVENT Granted;
    MDL* Mdl;
    void* MapRegisterBase;
    uint32_t MapRegisters;
    uint32_t EntryCount;
    HalObject* Hal;
    BOOLEAN WriteToDevice;
};

int syncobjCreate(uint32_t kind, uint32_t handle, SyncObject** record, const char*)
{
    *record = nullptr;
    // Only event handles of the calling process are accepted from a request; a kernel event
    // handed over directly is not something a process can name.
    if (kind != kSyncObjectUserEvent)
        return 0;
    auto* r = static_cast<SyncObject*>(memAllocate(sizeof(SyncObject)));
    if (!r)
        return 0;
    r->Kind = kind;
    r->Handle = handle;
    void* object = nullptr;
    // Referenced with the caller's (user) access mode, so that a process cannot pass the value
    // of a kernel handle and have the driver signal a kernel event.
    const NTSTATUS status =
        ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)),
                                  EVENT_MODIFY_STATE, ExEventObjectType, UserMode, &object, nullptr);
    if (!NT_SUCCESS(status)) {
        memFree(r);
        return 0;
    }
    // The reference outlives the process's handle and stays until syncobjDestroy dereferences it.
    r->Event = static_cast<KEVENT*>(object);
    *record = r;
    return 1;
}

void syncobjSignal(SyncObject* record)
{
    // Setting an event without a following wait is allowed at DISPATCH_LEVEL, the level at which
    // the event manager signals.
    KeSetEvent(record->Event, 0, FALSE);
}

void syncobjDestroy(SyncObject* record)
{
    if (!record)
        return;
    // Only user-event records carry a reference to drop; a null record is ignored.
    if (record->Kind == kSyncObjectUserEvent && record->Event)
        ObDereferenceObject(record->Event);
    memFree(record);
}

int critsectCreate(CriticalSection** lock)
{
    *lock = static_cast<CriticalSection*>(memAllocate(sizeof(CriticalSection)));
    if (!*lock)
        return 0;
    KeInitializeSpinLock(&(*lock)->Lock);
    return 1;
}

void critsectDestroy(CriticalSection* lock)
{
    memFree(lock);
}

void critsectEnter(CriticalSection* lock, uint8_t* state)
{
    KIRQL old = 0;
    // Raises the IRQL to DISPATCH_LEVEL; the previous IRQL fits in a byte and must be passed back
    // unchanged to critsectLeave on the same lock.
    KeAcquireSpinLock(&lock->Lock, &old);
    *state = old;
}

void critsectLeave(CriticalSection* lock, uint8_t state)
{
    KeReleaseSpinLock(&lock->Lock, state);
}

uint32_t pagetable_page_count(uintptr_t address, uint32_t length)
{
    if (length == 0)
        return 0;
    const uint64_t last = length - 1;
    // The full pages in last, plus one more if the start's page offset and last's offset carry
    // into another page, plus the first page. For example, address 0xFFF with length 2 gives last
    // = 1, so 0 + ((1 + 0xFFF) >> 12) + 1 = 2.
    return static_cast<uint32_t>((last >> 12) + (((last & 0xFFF) + (address & 0xFFF)) >> 12) + 1);
}

uint32_t pagetableGetSize(uintptr_t address, uint32_t length)
{
    // One 8-byte PageTableEntry per page spanned, which is the most entries pagetableCreate can
    // write.
    return 8 * pagetable_page_count(address, length);
}

namespace {

IO_ALLOCATION_ACTION adapter_granted(DEVICE_OBJECT*, IRP*, void* map_register_base, void* context)
{
    auto* record = static_cast<PageTable*>(context);
    record->MapRegisterBase = map_register_base;
    KeSetEvent(&record->Granted, 0, FALSE);
    // Releases the adapter but keeps the registers, which pagetableDestroy later hands back
    // through halFreeMapRegisters.
    return DeallocateObjectKeepRegisters;
}

} // namespace

int pagetableCreate(void* address, uint32_t length, PageTableEntry* entries, HalObject* hal,
                    PageTableEntry** table, uint32_t* entry_count, PageTable** out)
{
    *out = nullptr;
    *entry_count = 0;
    const uint32_t pages = pagetable_page_count(reinterpret_cast<uintptr_t>(address), length);
    // A buffer the adapter's map registers cannot cover at once is refused rather than mapped in
    // part; and it asks only for the registers it needs, so that buffers can coexist.
    if (pages == 0 || pages > hal->MapRegisterCount)
        return 0;
    auto* record = static_cast<PageTable*>(memAllocate(sizeof(PageTable)));
    if (!record)
        return 0;
    record->Hal = hal;
    record->WriteToDevice = TRUE;
    record->Mdl = IoAllocateMdl(address, length, FALSE, FALSE, nullptr);
    if (!record->Mdl) {
        memFree(record);
        return 0;
    }
    try {
        // Probed for read and write in user mode, so an address outside the calling process faults
        // here and everything taken so far is released.
        MmProbeAndLockPages(record->Mdl, UserMode, IoModifyAccess);
    } catch (const ProbeFault&) {
        IoFreeMdl(record->Mdl);
        memFree(record);
        return 0;
    }
    // The event must be ready before the request, because adapter_granted sets it.
    KeInitializeEvent(&record->Granted, NotificationEvent, FALSE);
    if (!halAllocateBusMasterChannel(hal, record, adapter_granted, pages)) {
        MmUnlockPages(record->Mdl);
        IoFreeMdl(record->Mdl);
        memFree(record);
        return 0;
    }
    record->MapRegisters = pages;
    // Blocks until adapter_granted has stored the register base, so this may only run where
    // waiting is allowed.
    KeWaitForSingleObject(&record->Granted, Executive, KernelMode, FALSE, nullptr);

    auto* position = static_cast<uint8_t*>(address);
    uint32_t remaining = length;
    uint32_t n = 0;
    // IoMapTransfer shrinks run to one physically contiguous stretch. The loop ends on a zero run
    // or after pages entries, so it never writes more than pagetableGetSize bytes of entries.
    while (remaining && n < pages) {
        ULONG run = remaining;
        const PHYSICAL_ADDRESS bus = IoMapTransfer(hal->DmaAdapter, record->Mdl, record->MapRegisterBase,
                                                   position, &run, record->WriteToDevice);
        if (run == 0)
            break;
        entries[n].Address = static_cast<uint32_t>(bus.QuadPart);
        entries[n].Length = run;
        ++n;
        position += run;
        remaining -= run;
    }
    record->EntryCount = n;
    *table = entries;
    *entry_count = n;
    *out = record;
    return 1;
}

int pagetableDestroy(PageTable* record)
{
    // A null record is accepted and counted as success.
    if (!record)
        return 1;
    // Flushed for the direction the device may have written in as well, so that nothing the
    // DSP put into the buffer is dropped.
    IoFlushAdapterBuffers(record->Hal->DmaAdapter, record->Mdl, record->MapRegisterBase,
                          MmGetMdlVirtualAddress(record->Mdl), record->Mdl->ByteCount, FALSE);
    // The pages are unlocked after the flush, and the registers are given back before the MDL that
    // described the buffer is freed.
    MmUnlockPages(record->Mdl);
    halFreeMapRegisters(record->Hal, record->MapRegisterBase, record->MapRegisters);
    IoFreeMdl(record->Mdl);
    memFree(record);
    return 1;
}

void* sectionMapPhysicalAddress(void* kernel_address, uint32_t length, MDL** mdl_out, uint32_t* mapped_length)
{
    *mdl_out = nullptr;
    if (mapped_length)
        *mapped_length = 0;
    // A 0x4000000-byte block maps only its first 0x2000000 bytes, and mapped_length reports that
    // smaller figure.
    if (length > kSectionMapLimit)
        length = kSectionMapLimit;
    MDL* mdl = IoAllocateMdl(kernel_address, length, FALSE, FALSE, nullptr);
    if (!mdl) {
        trace(TRACE_FAIL, "dspman:sectionMapPhysicalAddress:IoAllocateMdl:FAIL\n");
        return nullptr;
    }
    MmBuildMdlForNonPagedPool(mdl);
    // Mapped uncached into the user space of whichever process is current at the call; with
    // BugCheckOnFailure FALSE a failure returns null instead of stopping the system.
    void* user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmNonCached, nullptr, FALSE, NormalPagePriority);
    if (!user) {
        trace(TRACE_FAIL, "dspman:sectionMapPhysicalAddress:MmMapLockedPages:FAIL\n");
        IoFreeMdl(mdl);
        return nullptr;
    }
    *mdl_out = mdl;
    if (mapped_length)
        *mapped_length = length;
    return user;
}

void sectionUnmapPhysicalAddress(void* user_address, MDL* mdl)
{
    // Must run in the process that made the view; a null address or MDL does nothing.
    if (!user_address || !mdl)
        return;
    MmUnmapLockedPages(user_address, mdl);
    IoFreeMdl(mdl);
}

} // namespace daq
