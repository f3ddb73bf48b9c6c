// Scatter-gather buffers: a process's buffer locked and mapped through the board's bus-master
// adapter, its runs of bus addresses published in a shared memory block named "5\<name>" that the
// DSP finds by name. The record is written in full before its name appears; it belongs to the
// buffer, so no client request can destroy it on its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/daq/memory_manager.h"

namespace daq {

inline constexpr uint32_t kSGBufferObjectTag = fourcc("SGBO");

// The record the DSP reads, the data of the shared memory block "5\<name>": the number of runs
// and the buffer's size, then the runs in buffer order. Every word is in the DSP's byte order.
struct SGBufferRun
{
    uint32_t Address; // bus address as the DSP reaches it
    uint32_t Length;
};
struct SGBufferRecord
{
    uint32_t EntryCount;
    uint32_t BufferSize;
    // EntryCount SGBufferRun follow.
};
static_assert(sizeof(SGBufferRun) == 8 && offsetof(SGBufferRun, Length) == 4);
static_assert(sizeof(SGBufferRecord) == 8 && offsetof(SGBufferRecord, BufferSize) == 4);

inline constexpr uint32_t sgbuffer_record_size(uint32_t runs)
{
    return sizeof(SGBufferRecord) + runs * sizeof(SGBufferRun);
}
inline constexpr uint32_t sgbuffer_run_offset(uint32_t run)
{
    return sizeof(SGBufferRecord) + run * sizeof(SGBufferRun);
}

struct SGBufferManager
{
    ObjectHeader Header; // "SGBM"
    uint32_t Count;
    HalObject* Hal;
    MemoryManager* Memory;
    NameSpaceManager* NameSpace;
    CriticalSection* Lock;
    ObjectList List; // by buffer number
};

struct SGBuffer
{
    ObjectHeader Header; // "SGBO"
    SGBufferManager* Manager;
    uint32_t Number;
    NameEntry* Name;
    uint32_t Size;
    const void* Client;
    PageTable* Pages;
    PageTableEntry* Entries;
    uint32_t EntryCount;
    uint8_t* Record; // its SGBufferRecord
    MemoryObject* RecordMemory;
    uint32_t Token;
};

DSPMAN_STATUS sgbufferManagerCreate(uint32_t count, HalObject* hal, MemoryManager* memory,
                                    NameSpaceManager* name_space, SGBufferManager** manager);
DSPMAN_STATUS sgbufferManagerDestroy(SGBufferManager* manager);
DSPMAN_STATUS sgbufferManagerReset(SGBufferManager* manager);
DSPMAN_STATUS sgbufferManagerDestroySGBufferByClient(SGBufferManager* manager, const void* client);
DSPMAN_STATUS sgbufferCreate(SGBufferManager* manager, const void* client, const char* name, void* address,
                             uint32_t size, uint32_t flags, SGBuffer** buffer);
DSPMAN_STATUS sgbufferDestroy(SGBuffer* buffer);

// Creation in two steps, for callers that must lock the pages outside a lock that the board's
// removal takes: sgbufferPrepare makes the buffer, its locked pages and its record, but lists it
// nowhere (the manager's list, reset and destroy-by-client do not see it, and it has no handle);
// sgbufferPublish lists it and gives it its handle, or discards it on failure; sgbufferDiscard
// releases a prepared buffer that is not to be published. sgbufferCreate is the two together.
DSPMAN_STATUS sgbufferPrepare(SGBufferManager* manager, const void* client, const char* name, void* address,
                              uint32_t size, uint32_t flags, SGBuffer** buffer);
DSPMAN_STATUS sgbufferPublish(SGBuffer* buffer);
void sgbufferDiscard(SGBuffer* buffer);

} // namespace daq
