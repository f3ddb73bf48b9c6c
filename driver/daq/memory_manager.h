// A board's shared memory manager: named blocks of MemoryBlock (the contiguous memory shared with
// the DSP and mapped into client processes), each published in the memory table under its
// instance number. The chain of blocks is kept in driver memory, never inside MemoryBlock, which
// every client and the DSP can write; the block offsets keep the 16-byte spacing the DSP reads them at.
#pragma once

#include <cstdint>

#include "driver/daq/name_space.h"

namespace daq {

inline constexpr uint32_t kMemoryHeaderSize = 16;
inline constexpr uint32_t kMemoryObjectTag = fourcc("MEMO");

struct MemoryBlockHeader;

struct MemoryManager
{
    ObjectHeader Header; // "MEMM"
    uint32_t Count;
    uint8_t* Table; // memory table: Count entries of 8 bytes
    uint32_t Size;
    uint8_t* Block; // MemoryBlock
    MemoryBlockHeader* First;
    uint32_t Available;
    HalObject* Hal;
    NameSpaceManager* NameSpace;
    CriticalSection* Lock;
    ObjectList List; // by instance
};

struct MemoryObject
{
    ObjectHeader Header; // "MEMO"
    MemoryManager* Manager;
    uint32_t Instance;
    NameEntry* Name;
    const void* Client; // the client record that made it; null for the driver's own blocks
    uint8_t* Data;
    uint32_t Offset;
    uint32_t Size;
    MemoryBlockHeader* BlockHeader;
    uint32_t Token; // the handle user mode holds (0 for the driver's own blocks)
};

DSPMAN_STATUS memoryManagerCreate(uint32_t count, uint32_t size, uint8_t* block, uint8_t* table,
                                  HalObject* hal, NameSpaceManager* name_space, MemoryManager** manager);
DSPMAN_STATUS memoryManagerDestroy(MemoryManager* manager);
DSPMAN_STATUS memoryManagerReset(MemoryManager* manager);
DSPMAN_STATUS memoryManagerDestroyMemoryByClient(MemoryManager* manager, const void* client);
// publish = false: the block and its table entry exist but its name is not visible until
// memoryPublish (for a block whose contents must be written first).
DSPMAN_STATUS memoryCreate(MemoryManager* manager, const void* client, const char* name, uint32_t length,
                           void** data, MemoryObject** memory, bool publish = true);
DSPMAN_STATUS memoryPublish(MemoryObject* memory);
DSPMAN_STATUS memoryDestroy(MemoryObject* memory);
DSPMAN_STATUS memoryGetAddress(MemoryObject* memory, void** data);
DSPMAN_STATUS memoryGetHalHandle(MemoryObject* memory, HalObject** hal);

// The chain as it stands, for checks: calls visit(offset of the data, length, in use) in order.
template <class Visit> void memoryWalk(MemoryManager* manager, Visit visit);

// The header of one block of the chain. It is kept in driver memory, not in the 16 bytes before
// the block's data inside MemoryBlock: every client maps MemoryBlock writable, and a header there
// would let a client corrupt the chain that the driver walks. Those 16 bytes stay unused.
struct MemoryBlockHeader
{
    uint32_t HeaderOffset; // the data follows 16 bytes later
    uint32_t Length;       // data bytes
    bool InUse;
    MemoryBlockHeader* Prev;
    MemoryBlockHeader* Next;
};

template <class Visit> void memoryWalk(MemoryManager* m, Visit visit)
{
    uint8_t irql = 0;
    critsectEnter(m->Lock, &irql);
    for (MemoryBlockHeader* s = m->First; s; s = s->Next)
        visit(s->HeaderOffset + kMemoryHeaderSize, s->Length, s->InUse);
    critsectLeave(m->Lock, irql);
}

} // namespace daq
