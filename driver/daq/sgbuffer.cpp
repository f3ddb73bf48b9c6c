/*
 * Builds scatter-gather buffers in two stages. sgbufferPrepare reserves the name, locks the
 * process pages into a run table, creates a record block owned by the buffer, fills it through
 * write_record and publishes the block's name. sgbufferPublish then inserts the buffer into the
 * manager's numbered list under the manager lock and gives it a handle. Reset and
 * destroy-by-client reach only listed buffers, and sgbufferDestroy undoes publishing before
 * releasing what Prepare made.
 */
#include "driver/daq/sgbuffer.h"

#include "driver/daq/handle_table.h"
#include "driver/daq/object_manager.h"
#include "driver/daq/shared_word.h"
#include "driver/daq/trace.h"

namespace daq {
namespace {

constexpr uint32_t kManagerTag = fourcc("SGBM");

// Writes the two header words, then each run at sgbuffer_run_offset: run 2's Address lands at byte
// 24 and its Length at 28. Every word passes through put_shared in the DSP's byte order. log is
// set only at creation, so resets write silently.
void write_record(const SGBuffer* b, bool log)
{
    const HalObject* hal = b->Manager->Hal;
    put_shared(hal, b->Record, offsetof(SGBufferRecord, EntryCount), b->EntryCount);
    put_shared(hal, b->Record, offsetof(SGBufferRecord, BufferSize), b->Size);
    if (log)
        trace(TRACE_FAIL, "dspman:sgbufferCreate:EntryCount[%x]:BufferSize[%x]\n", b->EntryCount, b->Size);
    for (uint32_t i = 0; i < b->EntryCount; ++i) {
        // The adapter gives host bus addresses; the DSP reaches them as every other host area the
        // driver publishes, through the bridge's window when the board sits behind one.
        const uint32_t address = halGetDspAddress(hal, b->Entries[i].Address);
        put_shared(hal, b->Record, sgbuffer_run_offset(i) + offsetof(SGBufferRun, Address), address);
        put_shared(hal, b->Record, sgbuffer_run_offset(i) + offsetof(SGBufferRun, Length),
                   b->Entries[i].Length);
        if (log)
            trace(TRACE_FAIL, "dspman:sgbufferCreate:Entry[%x]:PhysicalAddress[%x]:RunLength[%x]\n", i,
                  address, b->Entries[i].Length);
    }
}

} // namespace

DSPMAN_STATUS sgbufferManagerCreate(uint32_t count, HalObject* hal, MemoryManager* memory,
                                    NameSpaceManager* name_space, SGBufferManager** out)
{
    return manager_make(
        kManagerTag, count,
        [&](SGBufferManager* m) {
            m->Hal = hal;
            m->Memory = memory;
            m->NameSpace = name_space;
        },
        out);
}

DSPMAN_STATUS sgbufferManagerDestroy(SGBufferManager* m)
{
    return manager_destroy<SGBuffer>(m, kManagerTag, "sgbufferManagerDestroy", sgbufferDestroy);
}

DSPMAN_STATUS sgbufferManagerReset(SGBufferManager* m)
{
    if (!validated(m, kManagerTag, "sgbufferManagerReset"))
        return statusInvalidHandle;
    // Under the manager lock, walks every slot below Count, skips empty ones and rewrites each
    // listed buffer's record.
    manager_locked(m, [m] {
        for (uint32_t n = 0; n < m->Count; ++n)
            if (auto* b = static_cast<SGBuffer*>(objectlistGetObject(&m->List, n)))
                write_record(b, false);
    });
    return statusSuccess;
}

DSPMAN_STATUS sgbufferManagerDestroySGBufferByClient(SGBufferManager* m, const void* client)
{
    if (!validated(m, kManagerTag, "sgbufferManagerDestroySGBufferByClient"))
        return statusInvalidHandle;
    manager_destroy_by_client<SGBuffer>(m, client, sgbufferDestroy);
    return statusSuccess;
}

DSPMAN_STATUS sgbufferPrepare(SGBufferManager* m, const void* client, const char* name, void* address,
                              uint32_t size, uint32_t, SGBuffer** out)
{
    *out = nullptr;
    // A bad manager and a null name both report statusInvalidHandle, traced under the
    // sgbufferCreate name.
    if (!validated(m, kManagerTag, "sgbufferCreate") || !name)
        return statusInvalidHandle;
    // The record's name is checked before any page is locked.
    char record_name[kNameLength];
    // The record block's name is formed from the buffer name, so a name that cannot be formed
    // fails before anything is allocated.
    DSPMAN_STATUS status = namespaceCompoundName(kNameTypeSGBuffer, name, record_name);
    if (status != statusSuccess)
        return status;
    auto* b = static_cast<SGBuffer*>(objectAllocate(sizeof(SGBuffer), kSGBufferObjectTag));
    if (!b)
        return statusObjectAllocFail;
    b->Manager = m;
    b->Size = size;
    b->Client = client;
    status = namespaceCreate(m->NameSpace, kNameTypeSGBuffer, name, &b->Number, &b->Name);
    // Until the name exists, the object is freed directly; after that, each failure goes through
    // sgbufferDiscard so the name is released too.
    if (status != statusSuccess) {
        trace(TRACE_FAIL, "dspman:sgbufferCreate:namespaceCreate:FAIL[%x]\n", status);
        objectFree(b);
        return status;
    }
    // A zero size means no table can describe this range, and it is reported with its own status.
    const uint32_t table_size = pagetableGetSize(reinterpret_cast<uintptr_t>(address), size);
    if (table_size == 0) {
        trace(TRACE_FAIL, "dspman:sgbufferCreate:pagetableGetSize:FAIL\n");
        sgbufferDiscard(b);
        return statusSGBufferPageTableSizeFail;
    }
    b->Entries = static_cast<PageTableEntry*>(memAllocate(table_size));
    if (!b->Entries) {
        trace(TRACE_FAIL, "dspman:sgbufferCreate:memAlloc:FAIL\n");
        sgbufferDiscard(b);
        return statusSGBufferTempPageAllocFail;
    }
    PageTableEntry* table = nullptr;
    // Locks the pages and fills Entries with the runs, setting EntryCount and Pages, which Discard
    // later releases.
    if (!pagetableCreate(address, size, b->Entries, m->Hal, &table, &b->EntryCount, &b->Pages)) {
        trace(TRACE_FAIL, "dspman:sgbufferCreate:pagetableCreate:FAIL\n");
        sgbufferDiscard(b);
        return statusSGBufferPageLockingFail;
    }
    void* data = nullptr;
    // Owned by the buffer (not by the client), so that the client's memory requests cannot
    // destroy it; its name is published once the runs are in it.
    status = memoryCreate(m->Memory, b, record_name, sgbuffer_record_size(b->EntryCount), &data,
                          &b->RecordMemory, false);
    if (status != statusSuccess) {
        trace(TRACE_FAIL, "dspman:sgbufferCreate:memoryCreate:FAIL[%x]\n", status);
        sgbufferDiscard(b);
        return status;
    }
    // The block holds sgbuffer_record_size(EntryCount) bytes; three runs give 8 + 3 * 8 = 32.
    b->Record = static_cast<uint8_t*>(data);
    write_record(b, true);
    // Published only after write_record, so a DSP that finds the name reads a complete record.
    memoryPublish(b->RecordMemory);
    *out = b;
    return statusSuccess;
}

DSPMAN_STATUS sgbufferPublish(SGBuffer* b)
{
    if (!validated(b, kSGBufferObjectTag, "sgbufferCreate"))
        return statusInvalidHandle;
    // Listed only now that its record is complete: a reset that rewrites the records of the
    // listed buffers never meets a half-made one. A DSP start while the buffer was being made
    // reset the records without it, perhaps in another byte order than the record's: the record
    // is written again as it is listed.
    int inserted = 0;
    manager_locked(b->Manager, [b, &inserted] {
        inserted = objectlistInsert(&b->Manager->List, b, b->Number);
        if (inserted)
            write_record(b, false);
    });
    // A buffer that failed to list has neither a list slot nor a handle, so Discard alone releases
    // it.
    if (!inserted) {
        sgbufferDiscard(b);
        return statusObjectInsertFail;
    }
    b->Token = handle_table().insert(b, kSGBufferObjectTag);
    // The buffer is listed now, so failure must go through sgbufferDestroy to take it off the
    // list; with Token 0, no handle is removed.
    if (!b->Token) {
        sgbufferDestroy(b);
        return statusObjectAllocFail;
    }
    return statusSuccess;
}

void sgbufferDiscard(SGBuffer* b)
{
    // Releases in reverse of Prepare: the record block, the locked pages, the run table, the name
    // and finally the object.
    if (b->RecordMemory)
        memoryDestroy(b->RecordMemory);
    if (b->Pages)
        pagetableDestroy(b->Pages);
    memFree(b->Entries);
    namespaceDestroy(b->Name);
    objectFree(b);
}

DSPMAN_STATUS sgbufferCreate(SGBufferManager* m, const void* client, const char* name, void* address,
                             uint32_t size, uint32_t flags, SGBuffer** out)
{
    SGBuffer* b = nullptr;
    DSPMAN_STATUS status = sgbufferPrepare(m, client, name, address, size, flags, &b);
    // Publish discards the buffer itself on failure, so nothing is cleaned up here; *out is
    // non-null only on full success.
    if (status == statusSuccess)
        status = sgbufferPublish(b);
    *out = status == statusSuccess ? b : nullptr;
    return status;
}

DSPMAN_STATUS sgbufferDestroy(SGBuffer* b)
{
    if (!validated(b, kSGBufferObjectTag, "sgbufferDestroy"))
        return statusInvalidHandle;
    // The handle goes first so no new lookup finds the buffer. It then leaves the list, so a reset
    // can no longer rewrite its record, and only then is the record freed.
    if (b->Token)
        handle_table().remove(b->Token);
    manager_list_delete(b->Manager, b, b->Number);
    sgbufferDiscard(b);
    return statusSuccess;
}

} // namespace daq
