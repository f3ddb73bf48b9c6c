// Bus-master DMA adapters with a configurable number of map registers. A transfer mapping covers
// the part of a descriptor's range that is physically contiguous and that the remaining map
// registers reach.
#pragma once

#include "platform/kernel/io.h"

namespace kernel {

enum DMA_WIDTH : int32_t
{
    Width8Bits = 0,
    Width16Bits = 1,
    Width32Bits = 2
};
enum DMA_SPEED : int32_t
{
    Compatible = 0,
    TypeA = 1,
    TypeB = 2,
    TypeC = 3,
    TypeF = 4
};

struct DEVICE_DESCRIPTION
{
    ULONG Version;
    BOOLEAN Master;
    BOOLEAN ScatterGather;
    BOOLEAN DemandMode;
    BOOLEAN AutoInitialize;
    BOOLEAN Dma32BitAddresses;
    BOOLEAN IgnoreCount;
    BOOLEAN Reserved1;
    BOOLEAN Dma64BitAddresses;
    ULONG BusNumber;
    ULONG DmaChannel;
    INTERFACE_TYPE InterfaceType;
    DMA_WIDTH DmaWidth;
    DMA_SPEED DmaSpeed;
    ULONG MaximumLength;
    ULONG DmaPort;
};

enum IO_ALLOCATION_ACTION : int32_t
{
    KeepObject = 1,
    DeallocateObject = 2,
    DeallocateObjectKeepRegisters = 3
};
using PDRIVER_CONTROL = IO_ALLOCATION_ACTION (*)(DEVICE_OBJECT* device, IRP* irp, void* map_register_base,
                                                 void* context);

struct ADAPTER_OBJECT;

ADAPTER_OBJECT* HalGetAdapter(DEVICE_DESCRIPTION* description, ULONG* number_of_map_registers);
void free_adapter(ADAPTER_OBJECT* adapter); // what dereferencing the adapter does at teardown
// At dispatch level. The routine runs at once; a request for more map registers than are free
// is refused with STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS IoAllocateAdapterChannel(ADAPTER_OBJECT* adapter, DEVICE_OBJECT* device, ULONG map_registers,
                                  PDRIVER_CONTROL routine, void* context);
void IoFreeMapRegisters(ADAPTER_OBJECT* adapter, void* map_register_base, ULONG count);
PHYSICAL_ADDRESS IoMapTransfer(ADAPTER_OBJECT* adapter, MDL* mdl, void* map_register_base, void* current_va,
                               ULONG* length, BOOLEAN write_to_device);
BOOLEAN IoFlushAdapterBuffers(ADAPTER_OBJECT* adapter, MDL* mdl, void* map_register_base, void* current_va,
                              ULONG length, BOOLEAN write_to_device);

// Map registers an adapter grants (default 64).
void set_map_register_count(ULONG count);
uint64_t adapters_live();
uint64_t map_registers_in_use();

} // namespace kernel
