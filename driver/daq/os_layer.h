// The managers' thin layer over the kernel: synchronisation objects made from the event handles
// processes pass in, spin-lock critical sections, page tables of locked user buffers through the
// board's bus-master adapter, and mappings of non-paged memory into the calling process. Every
// operation returns 1 for success and 0 for failure.
#pragma once

#include <cstdint>

#include "driver/daq/hal_object.h"

namespace daq {

inline constexpr uint32_t kSyncObjectUserEvent = 2;

struct SyncObject
{
    uint32_t Handle;
    kernel::KEVENT* Event;
    uint32_t Kind;
};

int syncobjCreate(uint32_t kind, uint32_t handle, SyncObject** record, const char* name);
void syncobjSignal(SyncObject* record);
void syncobjDestroy(SyncObject* record);

struct CriticalSection;
int critsectCreate(CriticalSection** lock);
void critsectDestroy(CriticalSection* lock);
void critsectEnter(CriticalSection* lock, uint8_t* state);
void critsectLeave(CriticalSection* lock, uint8_t state);

struct PageTableEntry
{
    uint32_t Address;
    uint32_t Length;
};
static_assert(sizeof(PageTableEntry) == 8);

struct PageTable; // the record of one locked buffer

uint32_t pagetable_page_count(uintptr_t address, uint32_t length);
uint32_t pagetableGetSize(uintptr_t address, uint32_t length);
// entries: room for pagetableGetSize(address, length) bytes.
int pagetableCreate(void* address, uint32_t length, PageTableEntry* entries, HalObject* hal,
                    PageTableEntry** table, uint32_t* entry_count, PageTable** record);
int pagetableDestroy(PageTable* record);

// Maps at most kSectionMapLimit bytes; *mapped_length (when given) says how much was mapped, so
// that callers report the length the process can really reach.
inline constexpr uint32_t kSectionMapLimit = 0x2000000;
void* sectionMapPhysicalAddress(void* kernel_address, uint32_t length, kernel::MDL** mdl,
                                uint32_t* mapped_length);
void sectionUnmapPhysicalAddress(void* user_address, kernel::MDL* mdl);

} // namespace daq
