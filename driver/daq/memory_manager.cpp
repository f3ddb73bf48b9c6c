/*
 * Runs the board's shared MemoryBlock as a first-fit heap whose block list lives in separately
 * allocated MemoryBlockHeader nodes, not in the block. memoryCreate rounds the length up to 4,
 * gets a name and instance from the name space and a place in the manager's object list, then,
 * under m->Lock, finds the first free block that fits, splits it when more than 32 bytes would be
 * left, and writes offset and size into that instance's table row. memoryDestroy takes these steps
 * back: unpublish, free and merge with free neighbours, leave the list, destroy the name.
 * Available tracks the sum of free block lengths.
 */
#include "driver/daq/memory_manager.h"

#include "driver/daq/handle_table.h"
#include "driver/daq/object_manager.h"
#include "driver/daq/shared_layout.h"
#include "driver/daq/shared_word.h"
#include "driver/daq/trace.h"

namespace daq {
namespace {

constexpr uint32_t kManagerTag = fourcc("MEMM");

// Row instance holds the data offset at byte 0 and the size at byte 4, both written through
// put_shared with the manager's Hal.
void write_table(MemoryManager* m, uint32_t instance, uint32_t offset, uint32_t size)
{
    uint8_t* row = m->Table + instance * kMemoryEntrySize;
    put_shared(m->Hal, row, 0, offset);
    put_shared(m->Hal, row, 4, size);
}

// Header nodes come from memAllocate, outside the shared block, so nothing a client writes there
// reaches the chain.
MemoryBlockHeader* new_header()
{
    return static_cast<MemoryBlockHeader*>(memAllocate(sizeof(MemoryBlockHeader)));
}

} // namespace

DSPMAN_STATUS memoryManagerCreate(uint32_t count, uint32_t size, uint8_t* block, uint8_t* table,
                                  HalObject* hal, NameSpaceManager* name_space, MemoryManager** out)
{
    *out = nullptr;
    // The block must be larger than one header, or not even a single free block could be
    // described.
    if (size <= kMemoryHeaderSize)
        return statusObjectAllocFail;
    MemoryManager* m = nullptr;
    const DSPMAN_STATUS status = manager_create(kManagerTag, count, &m);
    if (status != statusSuccess)
        return status;
    m->First = new_header();
    if (!m->First) {
        manager_free(m);
        return statusObjectAllocFail;
    }
    *m->First = MemoryBlockHeader{0, size - kMemoryHeaderSize, false, nullptr, nullptr};
    m->Size = size;
    m->Block = block;
    m->Table = table;
    m->Hal = hal;
    m->NameSpace = name_space;
    m->Available = size - kMemoryHeaderSize;
    *out = m;
    return statusSuccess;
}

DSPMAN_STATUS memoryManagerDestroy(MemoryManager* m)
{
    if (!validated(m, kManagerTag, "memoryManagerDestroy"))
        return statusInvalidHandle;
    // Live objects are destroyed first, merging the chain back; then every remaining header node
    // is freed.
    manager_destroy_all<MemoryObject>(m, memoryDestroy);
    for (MemoryBlockHeader* s = m->First; s;) {
        MemoryBlockHeader* next = s->Next;
        memFree(s);
        s = next;
    }
    manager_free(m);
    return statusSuccess;
}

DSPMAN_STATUS memoryManagerReset(MemoryManager* m)
{
    if (!validated(m, kManagerTag, "memoryManagerReset"))
        return statusInvalidHandle;
    // Two passes: every row is cleared, then the rows of instances that still have an object are
    // rewritten, so rows of freed instances end up zero.
    manager_locked(m, [m] {
        for (uint32_t i = 0; i < m->Count; ++i)
            write_table(m, i, 0, 0);
        for (uint32_t i = 0; i < m->Count; ++i)
            if (auto* o = static_cast<MemoryObject*>(objectlistGetObject(&m->List, i)))
                write_table(m, i, o->Offset, o->Size);
    });
    return statusSuccess;
}

DSPMAN_STATUS memoryManagerDestroyMemoryByClient(MemoryManager* m, const void* client)
{
    if (!validated(m, kManagerTag, "memoryManagerDestroyMemoryByClient"))
        return statusInvalidHandle;
    manager_destroy_by_client<MemoryObject>(m, client, memoryDestroy);
    return statusSuccess;
}

DSPMAN_STATUS memoryCreate(MemoryManager* m, const void* client, const char* name, uint32_t length,
                           void** data, MemoryObject** out, bool publish)
{
    *out = nullptr;
    if (!validated(m, kManagerTag, "memoryCreate"))
        return statusInvalidHandle;
    // Rounded in 64 bits: a length near 2^32 must not wrap to a small block.
    const uint64_t aligned = (uint64_t(length) + 3) & ~uint64_t(3);
    // Read under the lock: creations of other clients (a scatter-gather record is made outside
    // the client lock) change it under the lock.
    uint32_t available = 0;
    manager_locked(m, [&] { available = m->Available; });
    trace(TRACE_MEMORY, "dspman:memoryCreate:ReqLen[%x]:AlignedSize[%x]:AvailLen[%x]\n", length,
          static_cast<uint32_t>(aligned), available);
    // Example: 0xFFFFFFFE rounds to 2^32 here, which with a header exceeds any 32-bit available
    // count, so it is refused instead of wrapping to 0.
    if (length == 0 || aligned + kMemoryHeaderSize > available) {
        trace(TRACE_FAIL, "dspman:memoryCreate:Length[%x] OUT OF MEMORY:FAIL\n", length);
        return statusMemoryUnavailable;
    }
    auto* o = static_cast<MemoryObject*>(objectAllocate(sizeof(MemoryObject), kMemoryObjectTag));
    if (!o)
        return statusObjectAllocFail;
    // The node for a possible split is allocated before the lock is taken and freed after it is
    // left when no split used it.
    MemoryBlockHeader* spare = new_header();
    if (!spare) {
        objectFree(o);
        return statusObjectAllocFail;
    }
    uint32_t instance = 0;
    // namespaceCreate chooses the instance and refuses a name already used for this type; on
    // failure everything allocated so far is released.
    DSPMAN_STATUS status = namespaceCreate(m->NameSpace, kNameTypeMemory, name, &instance, &o->Name, false);
    if (status != statusSuccess) {
        memFree(spare);
        objectFree(o);
        return status;
    }
    o->Manager = m;
    o->Instance = instance;
    o->Client = client;

    uint8_t irql = 0;
    critsectEnter(m->Lock, &irql);
    // The object takes its instance's place in the list under the lock; if that fails, the name is
    // given back.
    if (!objectlistInsert(&m->List, o, instance)) {
        critsectLeave(m->Lock, irql);
        namespaceDestroy(o->Name);
        memFree(spare);
        objectFree(o);
        return statusObjectInsertFail;
    }
    // First fit: the first free block in address order whose length covers the rounded size.
    MemoryBlockHeader* s = m->First;
    while (s && (s->InUse || s->Length < aligned))
        s = s->Next;
    // Total free space was enough but no single block is, so the list place and the name are
    // undone.
    if (!s) {
        objectlistDelete(&m->List, o, instance);
        critsectLeave(m->Lock, irql);
        trace(TRACE_FAIL, "dspman:memoryCreate:Length[%x] OUT OF MEMORY:FAIL\n", length);
        namespaceDestroy(o->Name);
        memFree(spare);
        objectFree(o);
        return statusMemoryUnavailable;
    }
    const auto size = static_cast<uint32_t>(aligned);
    // Split only when more than 32 bytes are left: a free 100 with size 64 puts a free node at
    // header + 16 + 64 with length 20; size 68 leaves 32, so the block keeps Length 100 while Size
    // is 68.
    if (s->Length > size + 32) {
        *spare = MemoryBlockHeader{s->HeaderOffset + kMemoryHeaderSize + size,
                                   s->Length - size - kMemoryHeaderSize, false, s, s->Next};
        if (s->Next)
            s->Next->Prev = spare;
        s->Next = spare;
        s->Length = size;
        m->Available -= size + kMemoryHeaderSize;
        spare = nullptr;
    } else {
        // Taken whole: the slack stays inside this block and counts as used.
        m->Available -= s->Length;
    }
    s->InUse = true;
    o->BlockHeader = s;
    o->Offset = s->HeaderOffset + kMemoryHeaderSize;
    o->Size = size;
    o->Data = m->Block + o->Offset;
    // The row is written while the lock is still held, before the name can be published.
    write_table(m, instance, o->Offset, o->Size);
    trace(TRACE_MEMORY, "dspman:memoryCreate:Block:P[%x]:B[%x]:N[%x]:L[%x]:A[%x]\n",
          s->Prev ? s->Prev->HeaderOffset : 0, s->HeaderOffset, s->Next ? s->Next->HeaderOffset : 0,
          s->Length, m->Available);
    critsectLeave(m->Lock, irql);
    if (spare)
        memFree(spare);

    if (publish)
        namespacePublish(o->Name);
    // Only client-owned objects get a handle token; when the table is full the block is released
    // again through memoryDestroy.
    if (client) {
        o->Token = handle_table().insert(o, kMemoryObjectTag);
        if (!o->Token) {
            memoryDestroy(o);
            return statusObjectAllocFail;
        }
    }
    *data = o->Data;
    *out = o;
    return statusSuccess;
}

DSPMAN_STATUS memoryPublish(MemoryObject* o)
{
    if (!validated(o, kMemoryObjectTag, "memoryPublish"))
        return statusInvalidHandle;
    return namespacePublish(o->Name);
}

DSPMAN_STATUS memoryDestroy(MemoryObject* o)
{
    if (!validated(o, kMemoryObjectTag, "memoryDestroy"))
        return statusInvalidHandle;
    MemoryManager* m = o->Manager;
    MemoryBlockHeader* s = o->BlockHeader;
    // A header that is already free means a repeated destroy, refused before anything changes.
    if (!s || !s->InUse) {
        trace(TRACE_FAIL, "dspman:memroyDestroy:Block[%x] NOT ALLOCATED:FAIL\n", o->Offset);
        return statusInvalidHandle;
    }
    // The token goes first, so a client lookup can no longer reach an object being torn down.
    if (o->Token)
        handle_table().remove(o->Token);
    // The DSP stops finding the name first, as the block may be reused once it is free; the
    // instance stays taken until the block has left the list, so that a creation on another
    // thread (a scatter-gather record, made outside the client lock) cannot be given an instance
    // whose place in the list is still held.
    namespaceUnpublish(o->Name);
    uint8_t irql = 0;
    critsectEnter(m->Lock, &irql);
    trace(TRACE_MEMORY, "dspman:memoryDestroy:P[%x]:B[%x]:N[%x]:L[%x]:A[%x]\n",
          s->Prev ? s->Prev->HeaderOffset : 0, s->HeaderOffset, s->Next ? s->Next->HeaderOffset : 0,
          s->Length, m->Available);
    s->InUse = false;
    m->Available += s->Length;
    MemoryBlockHeader* gone[2] = {nullptr, nullptr};
    // The left merge comes first and leaves s as the merged block, so the right merge extends it;
    // each merge returns one header's size to Available.
    if (s->Prev && !s->Prev->InUse) {
        MemoryBlockHeader* p = s->Prev;
        p->Length += s->Length + kMemoryHeaderSize;
        m->Available += kMemoryHeaderSize;
        p->Next = s->Next;
        if (s->Next)
            s->Next->Prev = p;
        gone[0] = s;
        s = p;
    }
    if (s->Next && !s->Next->InUse) {
        MemoryBlockHeader* n = s->Next;
        s->Length += n->Length + kMemoryHeaderSize;
        m->Available += kMemoryHeaderSize;
        s->Next = n->Next;
        if (n->Next)
            n->Next->Prev = s;
        gone[1] = n;
    }
    // The list place is given up only after the block is free, under the same lock.
    objectlistDelete(&m->List, o, o->Instance);
    critsectLeave(m->Lock, irql);
    namespaceDestroy(o->Name);
    // Nodes detached by the merges are freed after the lock is left.
    memFree(gone[0]);
    memFree(gone[1]);
    objectFree(o);
    return statusSuccess;
}

DSPMAN_STATUS memoryGetAddress(MemoryObject* o, void** data)
{
    if (!validated(o, kMemoryObjectTag, "memoryGetAddress"))
        return statusInvalidHandle;
    *data = o->Data;
    return statusSuccess;
}

DSPMAN_STATUS memoryGetHalHandle(MemoryObject* o, HalObject** hal)
{
    if (!validated(o, kMemoryObjectTag, "memoryGetHalHandle"))
        return statusInvalidHandle;
    *hal = o->Manager->Hal;
    return statusSuccess;
}

} // namespace daq
