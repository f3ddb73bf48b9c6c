#include "platform/kernel/memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/kernel/fault_injection.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "vboard/machine.h"

namespace kernel {
namespace {

vboard::PhysicalMemory& machine_memory()
{
    return vboard::Machine::instance().memory();
}

// One mapped physical range; user_view marks a register window made for a process view, which
// mapping_live leaves out of the I/O count.
struct Mapping
{
    uint32_t phys;
    uint32_t length;
    bool user_view;
};

// The maps and next_locked_page are guarded by mutex; the two counters are atomics and are changed
// without it.
struct MemoryBook
{
    std::mutex mutex;
    // Reserved register ranges, reached only through the accessors, by start address.
    std::map<uintptr_t, Mapping> io;
    // A multimap because mapping the same RAM twice yields the same host pointer; each
    // MmUnmapIoSpace removes one of the duplicate entries.
    std::multimap<uintptr_t, Mapping> ram_io; // RAM mapped as I/O space, by its host address
    struct Contiguous
    {
        uint32_t phys;
        size_t size;
    };
    // size is the requested byte count, used by MmFreeContiguousMemory to test whether a process
    // view still overlaps the block.
    std::map<uintptr_t, Contiguous> contiguous; // by host address
    // Views of RAM mapped into processes (a view of RAM is the RAM's own address), by address.
    std::multimap<uintptr_t, size_t> ram_views;
    // Keys are page-aligned fake physical addresses handed out by MmProbeAndLockPages, each mapped
    // to the host page it stands for.
    std::map<uint32_t, uint8_t*> locked;     // fake physical page -> host page
    // Keys are page-aligned physical addresses, not page numbers; the count lets several
    // descriptors lock the same page, and the entry goes when it reaches zero.
    std::map<uint32_t, uint32_t> ram_locked; // machine RAM page -> how many locks hold it
    // The next fake address to try; it counts down and wraps back to this start when it drops
    // below the floor in MmProbeAndLockPages.
    uint32_t next_locked_page = 0x7FFFF000u;
    // Descriptors allocated by IoAllocateMdl and not yet freed.
    std::atomic<uint64_t> mdls{0};
    std::atomic<uint64_t> user_views{0};
};

MemoryBook& book()
{
    // Allocated and never destroyed, so calls made while static objects are torn down at exit
    // still find a live book.
    static MemoryBook& b = *new MemoryBook;
    return b;
}

// The register range that holds `address`, if any. Caller holds the book's mutex.
const Mapping* register_range(uintptr_t address, uintptr_t* base_out)
{
    auto& io = book().io;
    // upper_bound gives the first range starting above address; stepping back one gives the only
    // candidate. Ranges at 0x1000 (length 0x100) and 0x3000, address 0x1080: upper_bound lands on
    // 0x3000, back to 0x1000, and 0x1080 lies inside.
    auto it = io.upper_bound(address);
    if (it == io.begin())
        return nullptr;
    --it;
    // The end is exclusive: address 0x1100 in that example misses.
    if (address >= it->first + it->second.length)
        return nullptr;
    *base_out = it->first;
    return &it->second;
}

bool register_phys(const volatile void* reg, uint32_t* phys)
{
    std::lock_guard<std::mutex> lock(book().mutex);
    uintptr_t base = 0;
    const auto address = reinterpret_cast<uintptr_t>(reg);
    const Mapping* m = register_range(address, &base);
    if (!m)
        return false;
    *phys = m->phys + static_cast<uint32_t>(address - base);
    return true;
}

// Below 4 GB like the machine's RAM, so that a 32-bit address word of a record can hold a view's address.
void* reserve_register_range(uint32_t phys, uint32_t length, bool user_view)
{
    // PROT_NONE makes any direct dereference fault, so only the register accessors reach the
    // range; MAP_NORESERVE commits nothing and mmap rounds the length up to whole pages.
    void* base =
        mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
    if (base == MAP_FAILED)
        return nullptr;
    std::lock_guard<std::mutex> lock(book().mutex);
    // Recorded under the lock only after mmap succeeded, so a failed reservation leaves no entry.
    book().io[reinterpret_cast<uintptr_t>(base)] = Mapping{phys, length, user_view};
    return base;
}

bool release_register_range(void* base)
{
    uint32_t length = 0;
    {
        std::lock_guard<std::mutex> lock(book().mutex);
        auto it = book().io.find(reinterpret_cast<uintptr_t>(base));
        if (it == book().io.end())
            return false;
        // The length is taken under the lock so that munmap can run after it is released.
        length = it->second.length;
        book().io.erase(it);
    }
    munmap(base, length);
    return true;
}

template <class T> T read_register(const volatile T* reg)
{
    uint32_t phys = 0;
    // An address inside a register window goes to the machine's accessor; anything else is treated
    // as RAM.
    if (register_phys(reg, &phys)) {
        // The width of T picks the accessor: 1, 2 or 4 bytes for UCHAR, USHORT and ULONG.
        if constexpr (sizeof(T) == 1)
            return machine_memory().read8(phys);
        else if constexpr (sizeof(T) == 2)
            return machine_memory().read16(phys);
        else
            return machine_memory().read32(phys);
    }
    // RAM mapped as I/O space (SDRAM): a plain, atomic access.
    return std::atomic_ref<T>(*const_cast<T*>(reg)).load();
}

template <class T> void write_register(volatile T* reg, T value)
{
    uint32_t phys = 0;
    if (register_phys(reg, &phys)) {
        if constexpr (sizeof(T) == 1)
            machine_memory().write8(phys, value);
        else if constexpr (sizeof(T) == 2)
            machine_memory().write16(phys, value);
        else
            machine_memory().write32(phys, value);
        return;
    }
    // Same fallback as read_register: RAM mapped as I/O space is stored to directly.
    std::atomic_ref<T>(*const_cast<T*>(reg)).store(value);
}

} // namespace

void* MmAllocateContiguousMemory(SIZE_T size, PHYSICAL_ADDRESS highest)
{
    check_irql_at_most(DISPATCH_LEVEL, "MmAllocateContiguousMemory");
    if (fault::point("MmAllocateContiguousMemory"))
        return nullptr;
    // Zero is refused, and so is any size that does not fit the 32-bit size the machine's DMA
    // blocks take.
    if (size == 0 || size > 0xFFFFFFFFu)
        return nullptr;
    // Blocks are page aligned.
    vboard::DmaBlock block = machine_memory().allocate_dma(static_cast<uint32_t>(size), PAGE_SIZE);
    if (!block.host)
        return nullptr;
    // A limit of zero or less means no limit. Block at 0x00100000 of size 0x2000 ends at
    // 0x00101FFF; a limit of 0x00100FFF refuses it.
    if (highest.QuadPart > 0 &&
        static_cast<uint64_t>(block.phys) + size - 1 > static_cast<uint64_t>(highest.QuadPart)) {
        // The block is freed before failing, so a refused allocation leaves nothing behind.
        machine_memory().free_dma(block.phys);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(book().mutex);
    book().contiguous[reinterpret_cast<uintptr_t>(block.host)] = {block.phys, size};
    return block.host;
}

void MmFreeContiguousMemory(void* base)
{
    uint32_t phys = 0;
    bool still_mapped = false;
    {
        std::lock_guard<std::mutex> lock(book().mutex);
        const auto start = reinterpret_cast<uintptr_t>(base);
        auto it = book().contiguous.find(start);
        // An address that was never handed out is only logged; nothing is freed.
        if (it == book().contiguous.end()) {
            std::fprintf(stderr, "kernel: MmFreeContiguousMemory of unknown memory %p\n", base);
            return;
        }
        phys = it->second.phys;
        // A process that still has a view of the block would go on reading and writing pages
        // that are given to someone else.
        const uintptr_t end = start + it->second.size;
        // Half-open overlap: a block at 0x10000 of size 0x2000 and a view at 0x11000 of length
        // 0x100 overlap because 0x11000 < 0x12000 and 0x10000 < 0x11100.
        for (const auto& [view, length] : book().ram_views)
            still_mapped |= view < end && start < view + length;
        // The entry is dropped and the block freed even when a view remains; the violation is only
        // reported.
        book().contiguous.erase(it);
    }
    // Reported after the lock is released.
    if (still_mapped)
        report_irql_violation("MmFreeContiguousMemory of memory that a process still has mapped");
    machine_memory().free_dma(phys);
}

PHYSICAL_ADDRESS MmGetPhysicalAddress(const void* address)
{
    PHYSICAL_ADDRESS result;
    result.QuadPart = 0;
    uint32_t phys = 0;
    // Register windows are checked first, since their host addresses are not RAM the machine can
    // translate.
    if (register_phys(address, &phys)) {
        result.QuadPart = phys;
        return result;
    }
    // Otherwise the machine's own translation; result stays 0 when it has none.
    if (auto p = machine_memory().physical_address(address))
        result.QuadPart = *p;
    return result;
}

void* MmMapIoSpace(PHYSICAL_ADDRESS physical, SIZE_T length, MEMORY_CACHING_TYPE)
{
    check_irql_at_most(DISPATCH_LEVEL, "MmMapIoSpace");
    if (fault::point("MmMapIoSpace"))
        return nullptr;
    // The range must end at or below 4 GB: 0xFFFFF000 with length 0x1000 passes, with 0x1001 it is
    // refused.
    if (length == 0 || physical.QuadPart < 0 ||
        static_cast<uint64_t>(physical.QuadPart) + length > 0x100000000ull)
        return nullptr;
    const auto phys = static_cast<uint32_t>(physical.QuadPart);
    const auto len = static_cast<uint32_t>(length);
    // RAM is handed out as its own host pointer; only a range the machine has no RAM for becomes a
    // register window.
    if (uint8_t* ram = machine_memory().ram_pointer(phys, len)) {
        std::lock_guard<std::mutex> lock(book().mutex);
        book().ram_io.emplace(reinterpret_cast<uintptr_t>(ram), Mapping{phys, len, false});
        return ram;
    }
    return reserve_register_range(phys, len, false);
}

void MmUnmapIoSpace(void* base, SIZE_T)
{
    // The length argument is ignored: the book knows each mapping's length.
    if (release_register_range(base))
        return;
    std::lock_guard<std::mutex> lock(book().mutex);
    // With duplicates, find returns one of them and only that one entry is removed.
    auto it = book().ram_io.find(reinterpret_cast<uintptr_t>(base));
    if (it == book().ram_io.end()) {
        std::fprintf(stderr, "kernel: MmUnmapIoSpace of an address that is not mapped (%p)\n", base);
        return;
    }
    book().ram_io.erase(it);
}

UCHAR READ_REGISTER_UCHAR(volatile UCHAR* reg)
{
    return read_register(reg);
}
USHORT READ_REGISTER_USHORT(volatile USHORT* reg)
{
    return read_register(reg);
}
ULONG READ_REGISTER_ULONG(volatile ULONG* reg)
{
    return read_register(reg);
}
void WRITE_REGISTER_UCHAR(volatile UCHAR* reg, UCHAR value)
{
    write_register(reg, value);
}
void WRITE_REGISTER_USHORT(volatile USHORT* reg, USHORT value)
{
    write_register(reg, value);
}
void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value)
{
    write_register(reg, value);
}

// The page offset plus length, rounded up to pages. Offset 0xFF0 with length 0x20: (0xFF0 + 0x20 +
// 0xFFF) >> 12 = 2 pages. The 64-bit offset keeps a length near 4 GB from overflowing.
ULONG ADDRESS_AND_SIZE_TO_SPAN_PAGES(const void* address, ULONG length)
{
    if (length == 0)
        return 0;
    const uint64_t offset = reinterpret_cast<uintptr_t>(address) & (PAGE_SIZE - 1);
    return static_cast<ULONG>((offset + length + PAGE_SIZE - 1) >> PAGE_SHIFT);
}

MDL* IoAllocateMdl(void* virtual_address, ULONG length, BOOLEAN, BOOLEAN, IRP*)
{
    check_irql_at_most(DISPATCH_LEVEL, "IoAllocateMdl");
    const ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(virtual_address, length);
    // The page-number array follows the header in the same block, one ULONG_PTR per spanned page.
    const size_t size = sizeof(MDL) + pages * sizeof(ULONG_PTR);
    auto* mdl = static_cast<MDL*>(ExAllocatePoolWithTag(NonPagedPool, size, make_tag("Mdl ")));
    if (!mdl)
        return nullptr;
    std::memset(mdl, 0, size);
    // Size is a CSHORT, so it is clamped to 0x7FFF even if the block is larger.
    mdl->Size = static_cast<CSHORT>(size > 0x7FFF ? 0x7FFF : size);
    const auto va = reinterpret_cast<uintptr_t>(virtual_address);
    // The address is split into a page-aligned start and an offset, which MmGetMdlVirtualAddress
    // adds back together.
    mdl->StartVa = reinterpret_cast<void*>(va & ~uintptr_t(PAGE_SIZE - 1));
    mdl->ByteOffset = static_cast<ULONG>(va & (PAGE_SIZE - 1));
    mdl->ByteCount = length;
    mdl->OwnerProcess = PsGetCurrentProcess();
    book().mdls.fetch_add(1);
    return mdl;
}

void IoFreeMdl(MDL* mdl)
{
    if (!mdl)
        return;
    // Freeing a locked descriptor only warns; its entries stay in the book's locked maps.
    if (mdl->MdlFlags & MDL_PAGES_LOCKED)
        std::fprintf(stderr, "kernel: IoFreeMdl of a descriptor whose pages are still locked\n");
    book().mdls.fetch_sub(1);
    ExFreePool(mdl);
}

void MmBuildMdlForNonPagedPool(MDL* mdl)
{
    const ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), mdl->ByteCount);
    ULONG_PTR* pfn = MmGetMdlPfnArray(mdl);
    auto* start = static_cast<char*>(mdl->StartVa);
    uint32_t phys = 0;
    // Only the first described byte decides whether the descriptor is marked as I/O space.
    const bool registers = register_phys(start + mdl->ByteOffset, &phys);
    for (ULONG i = 0; i < pages; ++i)
        pfn[i] = static_cast<ULONG_PTR>(MmGetPhysicalAddress(start + i * PAGE_SIZE).QuadPart >> PAGE_SHIFT);
    // MmUnmapLockedPages recognises a kernel mapping by this address.
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
    if (registers)
        mdl->MdlFlags |= MDL_IO_SPACE;
}

void MmProbeAndLockPages(MDL* mdl, KPROCESSOR_MODE mode, LOCK_OPERATION)
{
    check_irql_at_most(APC_LEVEL, "MmProbeAndLockPages");
    const auto va = reinterpret_cast<uintptr_t>(MmGetMdlVirtualAddress(mdl));
    if (mode == UserMode) {
        // The low 64 KB are never mapped in a process; a user address is a 32-bit word, so a
        // range that runs past 4 GB wraps; and every page must be one the process has mapped.
        const uint64_t end = uint64_t(va) + mdl->ByteCount;
        // va 0xFFFFF000 with 0x2000 bytes ends at 0x100001000 and crosses 4 GB, so it is refused;
        // end < va catches a 64-bit wrap.
        if (va < 0x10000 || end < va || (va < 0x100000000ull && end > 0x100000000ull))
            throw ProbeFault("MmProbeAndLockPages: bad user buffer");
        if (!PsGetCurrentProcess()->user_range_mapped(va, mdl->ByteCount))
            throw ProbeFault("MmProbeAndLockPages: user buffer not mapped in the process");
    }
    // The injected fault comes before anything is recorded, so a caught ProbeFault leaves nothing
    // to undo.
    if (fault::point("MmProbeAndLockPages"))
        throw ProbeFault("MmProbeAndLockPages: injected fault");
    const ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), mdl->ByteCount);
    ULONG_PTR* pfn = MmGetMdlPfnArray(mdl);
    auto* start = static_cast<uint8_t*>(mdl->StartVa);
    // Held for the whole loop so fake numbers are picked and recorded without another lock call
    // interleaving.
    std::lock_guard<std::mutex> lock(book().mutex);
    for (ULONG i = 0; i < pages; ++i) {
        // A page of the machine's RAM (a DirectDraw surface, say) keeps its real address, so the
        // board can write to what a translation of it reports.
        auto real = machine_memory().physical_address(start + i * PAGE_SIZE);
        // A RAM page whose physical address is not page aligned cannot be named by a page number,
        // so it gets a fake one below.
        if (real && *real % PAGE_SIZE == 0) {
            ++book().ram_locked[*real];
            pfn[i] = *real >> PAGE_SHIFT;
            continue;
        }
        // Pairs of adjacent pages, then a gap: runs of one and two pages both occur. A number
        // that is real RAM is passed over, or the board would reach that RAM instead of the page.
        uint32_t phys = book().next_locked_page;
        // Numbers already locked or backed by machine RAM are skipped downward.
        while (book().locked.count(phys) || machine_memory().ram_pointer(phys, 1))
            phys -= PAGE_SIZE;
        // From 0x7FFFF000: page 0 takes 0x7FFFF000 and leaves 0x7FFFE000; page 1 takes that and
        // leaves 0x7FFFC000, skipping 0x7FFFD000; page 2 takes 0x7FFFC000.
        book().next_locked_page = phys - ((i % 2) ? 2 * PAGE_SIZE : PAGE_SIZE);
        // Wrapping can reach numbers still in use, which the skip loop above passes over.
        if (book().next_locked_page < 0x40000000u)
            book().next_locked_page = 0x7FFFF000u;
        book().locked[phys] = start + i * PAGE_SIZE;
        pfn[i] = phys >> PAGE_SHIFT;
    }
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
}

void MmUnlockPages(MDL* mdl)
{
    // An unlocked descriptor is left alone, so unlocking twice is harmless.
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED))
        return;
    const ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), mdl->ByteCount);
    ULONG_PTR* pfn = MmGetMdlPfnArray(mdl);
    auto* start = static_cast<uint8_t*>(mdl->StartVa);
    std::lock_guard<std::mutex> lock(book().mutex);
    for (ULONG i = 0; i < pages; ++i) {
        const auto phys = static_cast<uint32_t>(pfn[i] << PAGE_SHIFT);
        auto fake = book().locked.find(phys);
        // A fake entry is removed only if it still maps to this descriptor's page; otherwise the
        // number is treated as a RAM lock and its count drops, erased at zero.
        if (fake != book().locked.end() && fake->second == start + i * PAGE_SIZE) {
            book().locked.erase(fake);
        } else if (auto real = book().ram_locked.find(phys);
                   real != book().ram_locked.end() && --real->second == 0) {
            book().ram_locked.erase(real);
        }
    }
    mdl->MdlFlags &= ~MDL_PAGES_LOCKED;
}

uint8_t* locked_page_host(uint32_t physical)
{
    std::lock_guard<std::mutex> lock(book().mutex);
    // The page part is looked up and the offset added: 0x7FFFE010 finds page 0x7FFFE000 and
    // returns its host page + 0x10.
    auto it = book().locked.find(physical & ~(PAGE_SIZE - 1));
    if (it != book().locked.end())
        return it->second + (physical & (PAGE_SIZE - 1));
    if (book().ram_locked.count(physical & ~(PAGE_SIZE - 1)))
        return machine_memory().ram_pointer(physical, 1);
    return nullptr;
}

void* MmMapLockedPagesSpecifyCache(MDL* mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE, void*, ULONG,
                                   MM_PAGE_PRIORITY)
{
    // Kernel mode maps nothing new: the descriptor's own address is returned.
    if (mode == KernelMode)
        return MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
    check_irql_at_most(APC_LEVEL, "MmMapLockedPagesSpecifyCache(UserMode)");
    if (fault::point("MmMapLockedPagesSpecifyCache"))
        return nullptr;
    void* system = MmGetMdlVirtualAddress(mdl);
    if (!system || mdl->ByteCount == 0)
        return nullptr; // nothing to map, and nothing is recorded
    uint32_t phys = 0;
    void* view = system;
    // A register range gets a fresh window flagged user_view, so each view has its own host
    // address that MmUnmapLockedPages can release.
    if (register_phys(system, &phys)) {
        // A view of registers is a range of its own, so that unmapping it is seen.
        view = reserve_register_range(phys, mdl->ByteCount, true);
        if (!view)
            return nullptr;
    } else {
        std::lock_guard<std::mutex> lock(book().mutex);
        // A RAM view is the RAM's own address, recorded so MmFreeContiguousMemory can see it is
        // still mapped.
        book().ram_views.emplace(reinterpret_cast<uintptr_t>(view), mdl->ByteCount);
    }
    PsGetCurrentProcess()->add_view(reinterpret_cast<uintptr_t>(view), mdl->ByteCount);
    mdl->UserProcess = PsGetCurrentProcess();
    book().user_views.fetch_add(1);
    return view;
}

void MmUnmapLockedPages(void* base, MDL* mdl)
{
    Process* process = PsGetCurrentProcess();
    const auto address = reinterpret_cast<uintptr_t>(base);
    // A kernel mapping of the descriptor's own address, with no process view, returns before any
    // checks.
    if (mdl && !mdl->UserProcess && base == mdl->MappedSystemVa)
        return; // a kernel mapping of non-paged memory needs no undoing
    check_irql_at_most(APC_LEVEL, "MmUnmapLockedPages");
    // Unmapping from another process or of an address the process does not hold is reported and
    // changes nothing.
    if ((mdl && mdl->UserProcess && mdl->UserProcess != process) || !process->remove_view(address)) {
        report_irql_violation("MmUnmapLockedPages outside the process that was mapped");
        return;
    }
    // A register window is released; otherwise one ram_views entry for the address is dropped.
    if (!release_register_range(base)) {
        std::lock_guard<std::mutex> lock(book().mutex);
        auto it = book().ram_views.find(address);
        if (it != book().ram_views.end())
            book().ram_views.erase(it);
    }
    book().user_views.fetch_sub(1);
    if (mdl)
        mdl->UserProcess = nullptr;
}

void* MmGetSystemAddressForMdlSafe(MDL* mdl, MM_PAGE_PRIORITY)
{
    // Filled on first use only; the flag is set on every call.
    if (!mdl->MappedSystemVa)
        mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return mdl->MappedSystemVa;
}

MappingCounts mapping_live()
{
    MappingCounts c;
    std::lock_guard<std::mutex> lock(book().mutex);
    c.contiguous_blocks = book().contiguous.size();
    c.io_mappings = book().ram_io.size();
    // Register windows made for process views are not I/O mappings and are not counted.
    for (auto& [address, m] : book().io)
        c.io_mappings += m.user_view ? 0 : 1;
    c.locked_pages = book().locked.size();
    // Each lock on a RAM page counts: a page locked by two descriptors adds 2.
    for (auto& [page, locks] : book().ram_locked)
        c.locked_pages += locks;
    c.mdls = book().mdls.load();
    c.user_views = book().user_views.load();
    return c;
}

} // namespace kernel
