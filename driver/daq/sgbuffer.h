// Scatter-gather buffers: a process's buffer locked and mapped through the board's bus-master
// adapter, its runs of bus addresses published in a shared memory block named "5\<name>" that the
// DSP finds by name. The record is written in full before its name appears; it belongs to the
// buffer, so no client request can destroy it on its own.
#pragma once

#include <cstdint>

#include "driver/daq/memory_manager.h"

namespace daq {

inline constexpr uint32_t kSGBufferObjectTag = fourcc("SGBO");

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
    uint8_t* Record;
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
