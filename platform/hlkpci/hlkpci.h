// The PCI access library HLKPCI: configuration space through I/O ports, physical memory mappings
// and DMA buffers, here over the process's virtual machine (vboard::Machine::instance()).
//
// Contract (the library's own; the callers rely on the results named with each function):
// - A handle is a 32-bit token (slot and generation), checked on every call; a stale or made-up
//   handle makes a call fail harmlessly (reads answer all ones, writes do nothing), so a second
//   close is harmless.
// - HLK_Open(current, "HLKPCI", "TalvoPCIDevice<n>"), n = 0..7. When `current` is an open handle
//   that is active, it is returned as it is (the caller already holds a usable open). When it is
//   an open handle that is not usable, it is closed first, so a caller that keeps trying further
//   entries with the handle it got last leaks nothing. Another service or entry name: 0.
// - A device entry can be open and yet unusable (HLK_IsActive answers 0): the fault knob
//   `hlkpci.unusable` lists such entries ("0,3" or "all"); `hlkpci.open=fail` makes every open
//   give 0.
// - HLK_AllocateDMABuffer fails (answers 0, record outputs 0) with `hlkpci.dma=fail`; with
//   `hlkpci.dma=phys0` it answers success with a physical address of 0 (the buffer is still
//   allocated and must be freed).
// - MapPhysToLinear of plain memory (board SDRAM, DMA buffers) gives a pointer to it; of a
//   register window (the PLX registers, the local-bus window) it gives an address that must only
//   be used through the accessors of mapped_registers.h (a direct touch faults).
// - Closing a handle frees the DMA buffers and mappings still held through it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef uint32_t HLKHANDLE; // 0: no handle

// The library's record is 24 bytes with a 32-bit process address; in this 64-bit build the
// process address is a pointer, so that field is widened (with 4 bytes of padding before it to
// keep it aligned) and the record is 32 bytes. The other fields keep their widths and order.
struct DmaBufferRecord
{
    uint32_t size;     // in: bytes wanted
    uint32_t zero;     // in: 0
    uint32_t physical; // out: 0 = failure
    uint32_t padding;
    uint8_t* process_address; // out
    uint32_t library[2];      // owned by the library
};
static_assert(sizeof(DmaBufferRecord) == 32);
static_assert(offsetof(DmaBufferRecord, size) == 0);
static_assert(offsetof(DmaBufferRecord, zero) == 4);
static_assert(offsetof(DmaBufferRecord, physical) == 8);
static_assert(offsetof(DmaBufferRecord, process_address) == 16);
static_assert(offsetof(DmaBufferRecord, library) == 24);

HLKHANDLE HLK_Open(HLKHANDLE current, const char* service, const char* device_entry); // ordinal 1
void HLK_Close(HLKHANDLE handle);                                                     // ordinal 2
int HLK_IsActive(HLKHANDLE handle);                                                   // ordinal 3
int HLK_AllocateDMABuffer(HLKHANDLE handle, DmaBufferRecord* record);                 // ordinal 5
void HLK_FreeDMABuffer(HLKHANDLE handle, DmaBufferRecord* record);                    // ordinal 6
uint8_t HLK_ReadPortByte(HLKHANDLE handle, uint16_t port);                            // ordinal 12
void HLK_WritePortByte(HLKHANDLE handle, uint16_t port, uint8_t value);               // ordinal 13
uint32_t HLK_ReadPortDword(HLKHANDLE handle, uint16_t port);                          // ordinal 16
void HLK_WritePortDword(HLKHANDLE handle, uint16_t port, uint32_t value);             // ordinal 17
void* MapPhysToLinear(HLKHANDLE handle, uint32_t physical, uint32_t length);          // ordinal 30
void HLK_UnmapPhysToLinear(HLKHANDLE handle, uint32_t physical, uint32_t length);     // ordinal 31
}

namespace hlkpci {
// Live counts on the process's machine, for leak checks in tests.
size_t open_handles();
size_t live_dma_buffers();
size_t live_mappings();
} // namespace hlkpci
