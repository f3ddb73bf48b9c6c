/*
 * Tests of the kernel layer against the emulated kernel. They cover the page count behind
 * page-table sizes, sync records that take only the calling process's own events, and the spin
 * lock's IRQL raise and restore. They also build page tables over a locked user buffer and map
 * section views into one process, capped at kSectionMapLimit. The fixture tests boot and start a
 * board first, because the page table needs its HAL object and the views need its memory block and
 * register window.
 */
#include "driver/daq/os_layer.h"
#include "driver/daq/testing/driver_fixture.h"

namespace daq::testing {
namespace {

using namespace kernel;

TEST(PageTable, SizeIsEightBytesPerPageSpanned)
{
    struct Case
    {
        uintptr_t address;
        uint32_t length;
        uint32_t pages;
    };
    // Worked cases: 0xFFF with length 2 touches the last byte of page 0 and the first byte of page
    // 1, giving 2 pages. 0x10000 with length 0x10001 spans 16 full pages plus one byte, giving 17.
    // A zero length spans none.
    const Case cases[] = {{0, 4096, 1},  {1, 4096, 2},          {0, 1, 1}, {0, 0, 0}, {0xFFF, 1, 1},
                          {0xFFF, 2, 2}, {0x10000, 0x10001, 17}};
    for (const Case& c : cases) {
        EXPECT_EQ(pagetable_page_count(c.address, c.length), c.pages) << c.address << "+" << c.length;
        EXPECT_EQ(pagetableGetSize(c.address, c.length), 8 * c.pages);
    }
}

TEST(SyncObject, TakesOnlyTheCallersEventsAndLetsThemGo)
{
    reset_irql_violations();
    const uint64_t live = EventObject::live();
    Process client("client");
    Process other("other");
    ProcessScope scope(client);
    HANDLE event = client.create_event(false, false);
    HANDLE other_first = other.create_event(false, false);
    HANDLE foreign = other.create_event(false, false); // a value the client has no handle for
    HANDLE kernel_event = system_process().create_event(false, false);
    SyncObject* record = nullptr;
    const auto value = [](HANDLE h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); };
    // Each of these is refused: another process's handle, a system-process handle, a kind other
    // than kSyncObjectUserEvent, and a value that names nothing. The live count at the end shows
    // that none of them left a reference behind.
    EXPECT_EQ(syncobjCreate(kSyncObjectUserEvent, value(foreign), &record, nullptr), 0);
    EXPECT_EQ(syncobjCreate(kSyncObjectUserEvent, value(kernel_event), &record, nullptr), 0);
    EXPECT_EQ(syncobjCreate(1, value(event), &record, nullptr), 0);
    EXPECT_EQ(syncobjCreate(kSyncObjectUserEvent, 0x1234, &record, nullptr), 0);
    ASSERT_EQ(syncobjCreate(kSyncObjectUserEvent, value(event), &record, nullptr), 1);
    {
        // Signalled from the deferred-call level, as the event manager does.
        IrqlScope dispatch(DISPATCH_LEVEL);
        syncobjSignal(record);
    }
    EXPECT_TRUE(client.wait_event(event, 10000));
    client.close_handle(event);
    // Four events exist (event, other_first, foreign and kernel_event); the client has closed its
    // handle, but the record's own reference keeps that event alive until syncobjDestroy.
    EXPECT_EQ(EventObject::live(), live + 4); // the driver still holds it
    syncobjDestroy(record);
    EXPECT_EQ(EventObject::live(), live + 3);
    other.close_handle(foreign);
    other.close_handle(other_first);
    system_process().close_handle(kernel_event);
    EXPECT_EQ(EventObject::live(), live);
    // Signalling at DISPATCH_LEVEL must not count as an IRQL violation.
    EXPECT_EQ(irql_violation_count(), 0u);
}

TEST(CriticalSection, RaisesToDispatchAndRestores)
{
    CriticalSection* lock = nullptr;
    ASSERT_EQ(critsectCreate(&lock), 1);
    // 0xFF is a sentinel that critsectEnter must overwrite with the IRQL from before the lock.
    uint8_t state = 0xFF;
    critsectEnter(lock, &state);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    EXPECT_EQ(state, PASSIVE_LEVEL);
    critsectLeave(lock, state);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    critsectDestroy(lock);
}

TEST_F(DriverFixture, PageTablesDescribeLockedUserBuffersInRuns)
{
    boot("board TOKAQ7\n");
    start_all();
    HalObject* hal = board(0)->Hal;
    Process client("client");
    ProcessScope scope(client);
    std::vector<uint8_t> buffer(5 * 4096);
    client.map_user(reinterpret_cast<uintptr_t>(buffer.data()), buffer.size());
    // Ten bytes into the vector, so the 16 KB range usually starts and ends mid-page and spans
    // five pages; the entries vector is sized from pagetableGetSize either way.
    uint8_t* start = buffer.data() + 10;
    const uint32_t length = 4 * 4096;
    std::vector<PageTableEntry> entries(pagetableGetSize(reinterpret_cast<uintptr_t>(start), length) / 8);
    PageTableEntry* table = nullptr;
    uint32_t count = 0;
    PageTable* record = nullptr;
    ASSERT_EQ(pagetableCreate(start, length, entries.data(), hal, &table, &count, &record), 1);
    EXPECT_GT(count, 1u);
    uint32_t covered = 0;
    // Each run's bus address must lead back to the host byte where the earlier runs ended, and all
    // the runs together must cover exactly the requested length.
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(locked_page_host(table[i].Address), start + covered) << i;
        covered += table[i].Length;
    }
    EXPECT_EQ(covered, length);
    // A second buffer is created while the first holds its registers.
    PageTable* second = nullptr;
    uint32_t second_count = 0;
    std::vector<PageTableEntry> second_entries(2);
    // A 100-byte range at the vector's start spans at most two pages, so two entries are enough.
    // This shows that a second table can be made while the first still holds its registers.
    ASSERT_EQ(pagetableCreate(buffer.data(), 100, second_entries.data(), hal, &table, &second_count, &second),
              1);
    EXPECT_EQ(second_count, 1u);
    EXPECT_EQ(pagetableDestroy(second), 1);
    EXPECT_EQ(pagetableDestroy(record), 1);
    // Both destroys must give back every map register and unlock every page.
    EXPECT_EQ(map_registers_in_use(), 0u);
    EXPECT_EQ(mapping_live().locked_pages, 0u);
    // Nothing the map registers cannot cover at once, and no empty or unprobeable buffer.
    std::vector<PageTableEntry> big(hal->MapRegisterCount + 2);
    // At least one page more than the map registers can cover, so the table is refused. The big
    // vector has room for MapRegisterCount + 2 entries, the most that such a misaligned range
    // could span.
    std::vector<uint8_t> large((hal->MapRegisterCount + 1) * 4096);
    EXPECT_EQ(pagetableCreate(large.data(), static_cast<uint32_t>(large.size()), big.data(), hal, &table,
                              &count, &record),
              0);
    EXPECT_EQ(pagetableCreate(start, 0, big.data(), hal, &table, &count, &record), 0);
    // 0x100 lies outside what the client has mapped, so the probe faults and creation fails.
    EXPECT_EQ(pagetableCreate(reinterpret_cast<void*>(0x100), 16, big.data(), hal, &table, &count, &record),
              0);
    // Neither the refused creations nor the destroys may leave an MDL behind.
    EXPECT_EQ(mapping_live().mdls, before_.mdls);
}

TEST_F(DriverFixture, SectionMappingIsPerProcessAndCappedWithItsLengthReported)
{
    boot("board TOKAQ7\n");
    start_all();
    DSPManDevice* d = board(0);
    Process a("a"), b("b");
    MDL* mdl = nullptr;
    uint32_t mapped = 0;
    void* view = nullptr;
    {
        ProcessScope scope(a);
        // MemoryBlockSize is within the cap, so the whole block is mapped and reported as mapped.
        view = sectionMapPhysicalAddress(d->MemoryBlock, d->MemoryBlockSize, &mdl, &mapped);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(mapped, d->MemoryBlockSize);
        EXPECT_EQ(a.view_count(), 1u);
        // The register window's view is an address range of its own, reached by the accessors.
        MDL* register_mdl = nullptr;
        void* registers =
            sectionMapPhysicalAddress(d->Hal->MMIOAddrKernel, d->Hal->MMIOLength, &register_mdl, nullptr);
        ASSERT_NE(registers, nullptr);
        // The view is a user address separate from the kernel mapping, yet a read through it must
        // see the value held by the emulated register file.
        EXPECT_NE(registers, d->Hal->MMIOAddrKernel);
        EXPECT_EQ(READ_REGISTER_ULONG(
                      reinterpret_cast<volatile ULONG*>(static_cast<uint8_t*>(registers) + 0x100008)),
                  regs_[0]->stored(0x100008));
        sectionUnmapPhysicalAddress(registers, register_mdl);
    }
    {
        // Unmapping from the wrong process is a checked error and unmaps nothing.
        ProcessScope scope(b);
        // The attempt from b must not remove a's view (view_count is checked below); it is counted
        // as a checked error.
        MmUnmapLockedPages(view, mdl);
        EXPECT_EQ(irql_violation_count(), 1u);
        reset_irql_violations();
    }
    {
        ProcessScope scope(a);
        sectionUnmapPhysicalAddress(view, mdl);
        EXPECT_EQ(a.view_count(), 0u);
    }
    // A 64 MB range maps its first 32 MB, and says so.
    PHYSICAL_ADDRESS highest;
    highest.QuadPart = 0xFFFFFFFFLL;
    // 64 MB of contiguous memory below 4 GB, twice kSectionMapLimit.
    void* big = MmAllocateContiguousMemory(0x4000000, highest);
    ASSERT_NE(big, nullptr);
    {
        ProcessScope scope(a);
        view = sectionMapPhysicalAddress(big, 0x4000000, &mdl, &mapped);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(mapped, 0x2000000u);
        EXPECT_EQ(MmGetMdlByteCount(mdl), 0x2000000u);
        sectionUnmapPhysicalAddress(view, mdl);
    }
    MmFreeContiguousMemory(big);
}

} // namespace
} // namespace daq::testing
