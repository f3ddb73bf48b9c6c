// The PLX bridge library: finds and opens a board's PLX local-bus bridge, reaches any function's
// configuration space, and allocates physical memory, over the process's virtual machine.
// Every function answers PlxSuccess (512) on success.
//
// Contract:
// - Key fields left at their "any" value match anything: bus 0xFF, slot 0xFF, function 0xFF,
//   vendor/device/subsystem IDs 0xFFFF, revision 0xFF. PlxPci_DeviceFind fills the key's fields
//   from the device found (so a later open names exactly that function).
// - A device object is filled by PlxPci_DeviceOpen and checked by every call that takes it; a
//   closed or never-opened object answers PlxInvalidDeviceObject. Closing frees the physical
//   memory still held through it.
// - PlxPci_PciRegisterRead answers all ones whenever its status is not PlxSuccess (absent function,
//   misaligned or out-of-range offset), so a caller that ignores the status reads what a real
//   bus gives for nothing there.
// - Fault knobs (machine description `fault` lines, board-scoped or machine-wide): plx.find,
//   plx.open, plx.allocate, plx.map, plx.unmap, plx.free; any value but 0/off/no makes that call
//   fail (find: PlxNoDevice; open: PlxFailed; allocate: PlxInsufficientResources; others:
//   PlxFailed). A board-scoped knob applies to the board whose PLX function the key names.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef int PlxStatus;
enum : int
{
    PlxSuccess = 512,
    PlxFailed = 513,
    PlxNullParameter = 514,
    PlxNoDevice = 515,
    PlxInvalidDeviceObject = 516,
    PlxInsufficientResources = 517,
    PlxInvalidOffset = 518,
    PlxInvalidAddress = 519,
    PlxInvalidSize = 520,
    PlxNotMapped = 521,
};

struct PlxDeviceKey
{
    uint8_t bus;
    uint8_t slot;
    uint8_t function;
    uint8_t revision;
    uint16_t vendor_id;
    uint16_t device_id;
    uint16_t sub_vendor_id;
    uint16_t sub_device_id;
};

struct PlxBarInfo
{
    uint32_t physical; // 0: not implemented
    uint32_t size;
    uint32_t is_io;
};

struct PlxDeviceObject
{
    uint32_t token; // the library's check; 0 when not open
    PlxDeviceKey key;
    PlxBarInfo bars[6];
};

struct PlxPhysicalMemory
{
    uint8_t* user_address;     // set by PlxPci_PhysicalMemoryMap
    uint32_t physical_address; // set by PlxPci_PhysicalMemoryAllocate
    uint32_t size;             // in: bytes wanted; out: bytes allocated
    uint32_t library[2];       // owned by the library
};

PlxStatus PlxPci_DeviceFind(PlxDeviceKey* key, uint16_t device_number);
PlxStatus PlxPci_DeviceOpen(PlxDeviceKey* key, PlxDeviceObject* device);
PlxStatus PlxPci_DeviceClose(PlxDeviceObject* device);
uint32_t PlxPci_PciRegisterRead(uint8_t bus, uint8_t slot, uint8_t function, uint16_t offset,
                                PlxStatus* status);
PlxStatus PlxPci_PciRegisterWrite(uint8_t bus, uint8_t slot, uint8_t function, uint16_t offset,
                                  uint32_t value);
// smaller_ok non-zero: when the size cannot be had, halve it down to one page until it can.
PlxStatus PlxPci_PhysicalMemoryAllocate(PlxDeviceObject* device, PlxPhysicalMemory* memory,
                                        uint8_t smaller_ok);
PlxStatus PlxPci_PhysicalMemoryMap(PlxDeviceObject* device, PlxPhysicalMemory* memory);
PlxStatus PlxPci_PhysicalMemoryUnmap(PlxDeviceObject* device, PlxPhysicalMemory* memory);
PlxStatus PlxPci_PhysicalMemoryFree(PlxDeviceObject* device, PlxPhysicalMemory* memory);
}

namespace plx {
// Live counts on the process's machine, for leak checks in tests.
size_t open_devices();
size_t live_buffers();
} // namespace plx
