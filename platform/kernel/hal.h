// HAL calls: PCI configuration through the bus-data interface (serialised, as the system's own
// configuration accesses are) and port I/O, over the virtual machine.
#pragma once

#include "platform/kernel/nt_types.h"

namespace kernel {

enum BUS_DATA_TYPE : int32_t
{
    Cmos = 0,
    PCIConfiguration = 4
};

union PCI_SLOT_NUMBER {
    struct
    {
        ULONG DeviceNumber : 5;
        ULONG FunctionNumber : 3;
        ULONG Reserved : 24;
    } bits;
    ULONG AsULONG;
};

// Bytes read; 0 when the bus does not exist; 2 (vendor 0xFFFF) when no function answers there.
ULONG HalGetBusData(BUS_DATA_TYPE type, ULONG bus, ULONG slot, void* buffer, ULONG length);
ULONG HalGetBusDataByOffset(BUS_DATA_TYPE type, ULONG bus, ULONG slot, void* buffer, ULONG offset,
                            ULONG length);
ULONG HalSetBusDataByOffset(BUS_DATA_TYPE type, ULONG bus, ULONG slot, void* buffer, ULONG offset,
                            ULONG length);

UCHAR READ_PORT_UCHAR(USHORT port);
USHORT READ_PORT_USHORT(USHORT port);
ULONG READ_PORT_ULONG(USHORT port);
void WRITE_PORT_UCHAR(USHORT port, UCHAR value);
void WRITE_PORT_USHORT(USHORT port, USHORT value);
void WRITE_PORT_ULONG(USHORT port, ULONG value);

} // namespace kernel
