/*
 * Bus-master DMA adapters are simulated here. HalGetAdapter sizes each adapter's pool of map
 * registers from the description's maximum length and a configurable cap. IoAllocateAdapterChannel
 * reserves registers and calls the driver's control routine through grant, and IoFreeMapRegisters
 * returns them. All adapters share one mutex and global counters of live adapters and registers in
 * use, which tests read. IoMapTransfer turns a position inside an MDL into a physical address and
 * a length limited to physically contiguous pages and the adapter's register count.
 */
#include "platform/kernel/dma.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "platform/kernel/fault_injection.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"

namespace kernel {

struct ADAPTER_OBJECT
{
    // This is how many registers the adapter can grant at once, and in_use is kept at or below it
    // by every path that changes it under the shared mutex.
    ULONG map_registers;
    ULONG in_use;
    struct Waiter
    {
        DEVICE_OBJECT* device;
        ULONG count;
        PDRIVER_CONTROL routine;
        void* context;
    };
    // The queue is heap-allocated on its own because the adapter comes from raw pool memory with
    // no constructor run, and free_adapter deletes it.
    std::deque<Waiter>* waiting;
};

namespace {

std::atomic<ULONG> configured_map_registers{64};
std::atomic<uint64_t> adapters{0};
std::atomic<uint64_t> registers_in_use{0};
std::mutex adapter_mutex;

// Grants what the queue's head can have; runs the routines outside the lock.
void grant(ADAPTER_OBJECT* adapter)
{
    // Each pass grants the head request only if it fits in the free registers, so requests are
    // granted strictly in queue order and a large head holds back smaller ones behind it.
    for (;;) {
        ADAPTER_OBJECT::Waiter w{};
        {
            std::lock_guard<std::mutex> lock(adapter_mutex);
            if (adapter->waiting->empty() ||
                adapter->in_use + adapter->waiting->front().count > adapter->map_registers)
                return;
            w = adapter->waiting->front();
            adapter->waiting->pop_front();
            adapter->in_use += w.count;
            registers_in_use.fetch_add(w.count);
        }
        KIRQL old = 0;
        // The routine runs at dispatch level, or at the current level if that is already higher.
        KeRaiseIrql(DISPATCH_LEVEL > KeGetCurrentIrql() ? DISPATCH_LEVEL : KeGetCurrentIrql(), &old);
        // The map register base is the first register's number, offset so that it is never null.
        const IO_ALLOCATION_ACTION action =
            w.routine(w.device, nullptr, reinterpret_cast<void*>(uintptr_t(1)), w.context);
        KeLowerIrql(old);
        // DeallocateObject returns the registers at once. Other actions keep them until the driver
        // calls IoFreeMapRegisters, and that nested grant runs with the lock not held.
        if (action == DeallocateObject)
            IoFreeMapRegisters(adapter, nullptr, w.count);
    }
}

} // namespace

void set_map_register_count(ULONG count)
{
    configured_map_registers.store(count);
}
uint64_t adapters_live()
{
    return adapters.load();
}
uint64_t map_registers_in_use()
{
    return registers_in_use.load();
}

ADAPTER_OBJECT* HalGetAdapter(DEVICE_DESCRIPTION* description, ULONG* number_of_map_registers)
{
    check_irql_at_most(PASSIVE_LEVEL, "HalGetAdapter");
    if (fault::point("HalGetAdapter"))
        return nullptr;
    if (!description || !description->Master || description->Version > 2)
        return nullptr;
    auto* adapter = static_cast<ADAPTER_OBJECT*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(ADAPTER_OBJECT), make_tag("Adap")));
    if (!adapter)
        return nullptr;
    // Each page gets one register, plus one for a transfer that straddles page boundaries. For
    // example, MaximumLength 65536 with 4096-byte pages wants 17, which is then capped at the
    // configured count (64 by default).
    ULONG wanted = description->MaximumLength / PAGE_SIZE + 1;
    ULONG count = configured_map_registers.load();
    if (wanted < count)
        count = wanted;
    adapter->map_registers = count;
    adapter->in_use = 0;
    adapter->waiting = new std::deque<ADAPTER_OBJECT::Waiter>();
    if (number_of_map_registers)
        *number_of_map_registers = count;
    adapters.fetch_add(1);
    return adapter;
}

void free_adapter(ADAPTER_OBJECT* adapter)
{
    if (!adapter)
        return;
    delete adapter->waiting;
    adapters.fetch_sub(1);
    ExFreePool(adapter);
}

NTSTATUS IoAllocateAdapterChannel(ADAPTER_OBJECT* adapter, DEVICE_OBJECT* device, ULONG map_registers,
                                  PDRIVER_CONTROL routine, void* context)
{
    if (KeGetCurrentIrql() != DISPATCH_LEVEL)
        report_irql_violation("IoAllocateAdapterChannel below dispatch level");
    if (fault::point("IoAllocateAdapterChannel"))
        return STATUS_INSUFFICIENT_RESOURCES;
    {
        // The stand-in refuses a request that cannot be granted now instead of queueing it: a
        // queued request would hold its caller until another buffer is destroyed, possibly by
        // the same thread.
        std::lock_guard<std::mutex> lock(adapter_mutex);
        // The free count cannot underflow because in_use never exceeds map_registers. For example,
        // 17 registers with 10 in use refuses a request for 8.
        if (map_registers > adapter->map_registers - adapter->in_use)
            return STATUS_INSUFFICIENT_RESOURCES;
        adapter->waiting->push_back({device, map_registers, routine, context});
    }
    // Grant is what calls the control routine, so with no other thread in grant the routine runs
    // here, before STATUS_SUCCESS is returned.
    grant(adapter);
    return STATUS_SUCCESS;
}

void IoFreeMapRegisters(ADAPTER_OBJECT* adapter, void*, ULONG count)
{
    {
        std::lock_guard<std::mutex> lock(adapter_mutex);
        // A free of more than is in use is clamped, so in_use and the global counter never wrap.
        if (count > adapter->in_use)
            count = adapter->in_use;
        adapter->in_use -= count;
        registers_in_use.fetch_sub(count);
    }
    // The freed registers may let queued requests through.
    grant(adapter);
}

PHYSICAL_ADDRESS IoMapTransfer(ADAPTER_OBJECT* adapter, MDL* mdl, void*, void* current_va, ULONG* length,
                               BOOLEAN)
{
    PHYSICAL_ADDRESS result;
    result.QuadPart = 0;
    const auto start = reinterpret_cast<uintptr_t>(MmGetMdlVirtualAddress(mdl));
    const auto at = reinterpret_cast<uintptr_t>(current_va);
    // A position outside the MDL's byte range maps nothing: length 0 and address 0.
    if (at < start || at >= start + mdl->ByteCount) {
        *length = 0;
        return result;
    }
    const ULONG_PTR* pfn = MmGetMdlPfnArray(mdl);
    const uintptr_t page_base = reinterpret_cast<uintptr_t>(mdl->StartVa);
    // The page index counts from StartVa, the MDL's page-aligned base, not from the byte-offset
    // start, and in_page is the offset within that page.
    size_t page = (at - page_base) >> PAGE_SHIFT;
    const ULONG in_page = static_cast<ULONG>(at & (PAGE_SIZE - 1));
    ULONG remaining = static_cast<ULONG>(start + mdl->ByteCount - at);
    if (*length < remaining)
        remaining = *length;
    result.QuadPart = static_cast<LONGLONG>((pfn[page] << PAGE_SHIFT) | in_page);
    ULONG run = PAGE_SIZE - in_page;
    ULONG pages_used = 1;
    // The run grows one page at a time while the next frame number follows the current one and
    // registers remain. For example, in_page 0x100 with 4096-byte pages and frames 7, 8, 10 gives
    // 3840 bytes, then 7936, and stops at frame 10. The next frame is read only while run <
    // remaining, so it lies inside the MDL.
    while (run < remaining && pages_used < adapter->map_registers && pfn[page + 1] == pfn[page] + 1) {
        ++page;
        ++pages_used;
        run += PAGE_SIZE;
    }
    *length = run < remaining ? run : remaining;
    return result;
}

BOOLEAN IoFlushAdapterBuffers(ADAPTER_OBJECT*, MDL*, void*, void*, ULONG, BOOLEAN)
{
    // This always reports success without touching the adapter or the MDL.
    return TRUE;
}

} // namespace kernel
