/*
 * PCI configuration reads and writes through the bus-data calls, and port I/O, are forwarded to
 * the virtual machine's singleton. Configuration access is clipped to a function's 256-byte space,
 * requires the bus to exist, and runs under one global lock in aligned chunks of 4, 2 or 1 bytes.
 * Port calls forward directly, with no lock or level check.
 */
#include "platform/kernel/hal.h"

#include <cstring>
#include <mutex>

#include "platform/kernel/irql.h"
#include "vboard/machine.h"

namespace kernel {
namespace {

std::mutex& config_lock()
{
    // The lock is never destroyed, so it stays usable during static destruction.
    static std::mutex& m = *new std::mutex;
    return m;
}

// A bus exists when something on the machine sits on it or a bridge leads to it.
bool bus_exists(ULONG bus)
{
    if (bus == 0)
        return true;
    if (bus > 255)
        return false;
    vboard::PciBus& pci = vboard::Machine::instance().pci();
    for (const vboard::PciAddress& a : pci.functions()) {
        if (a.bus == bus)
            return true;
        auto space = pci.function(a);
        const uint32_t header = space->get32(0x0C);
        // The header type sits in bits 16 to 22 of offset 0x0C, masked to drop the multifunction
        // bit. Type 1 is a PCI-to-PCI bridge, whose register at 0x18 holds the secondary and
        // subordinate bus numbers in bytes 1 and 2.
        if (((header >> 16) & 0x7F) == 1) {
            const uint32_t buses = space->get32(0x18);
            const ULONG secondary = (buses >> 8) & 0xFF;
            const ULONG subordinate = (buses >> 16) & 0xFF;
            if (bus >= secondary && bus <= subordinate)
                return true;
        }
    }
    return false;
}

ULONG access(bool write, ULONG bus, ULONG slot, uint8_t* buffer, ULONG offset, ULONG length)
{
    check_irql_at_most(DISPATCH_LEVEL, write ? "HalSetBusDataByOffset" : "HalGetBusDataByOffset");
    // Accesses are clipped to the 256-byte configuration space; for example, offset 250 with
    // length 16 becomes length 6.
    if (offset >= 256 || length == 0)
        return 0;
    if (length > 256 - offset)
        length = 256 - offset;
    PCI_SLOT_NUMBER s;
    s.AsULONG = slot;
    const auto dev = static_cast<uint8_t>(s.bits.DeviceNumber);
    const auto fn = static_cast<uint8_t>(s.bits.FunctionNumber);
    std::lock_guard<std::mutex> lock(config_lock());
    if (!bus_exists(bus))
        return 0;
    vboard::PciBus& pci = vboard::Machine::instance().pci();
    if (!pci.function(vboard::PciAddress{static_cast<uint8_t>(bus), dev, fn})) {
        // An absent function reads as vendor 0xFFFF and reports 2 bytes, even for a write or a
        // one-byte read, and in those two cases the buffer is left untouched.
        if (!write && length >= 2)
            std::memset(buffer, 0xFF, 2);
        return 2;
    }
    for (ULONG i = 0; i < length;) {
        const ULONG at = offset + i;
        // Each step uses the widest access that alignment and the remaining length allow. For
        // example, offset 2 with length 6 goes 2 bytes at 2, then 4 bytes at 4.
        const unsigned width = (at % 4 == 0 && length - i >= 4)   ? 4
                               : (at % 2 == 0 && length - i >= 2) ? 2
                                                                  : 1;
        if (write) {
            uint32_t v = 0;
            // v starts at zero, so any bytes beyond width are zero.
            std::memcpy(&v, buffer + i, width);
            pci.config_write(static_cast<uint8_t>(bus), dev, fn, at, v, width);
        } else {
            const uint32_t v = pci.config_read(static_cast<uint8_t>(bus), dev, fn, at, width);
            std::memcpy(buffer + i, &v, width);
        }
        i += width;
    }
    return length;
}

} // namespace

ULONG HalGetBusData(BUS_DATA_TYPE type, ULONG bus, ULONG slot, void* buffer, ULONG length)
{
    return HalGetBusDataByOffset(type, bus, slot, buffer, 0, length);
}

ULONG HalGetBusDataByOffset(BUS_DATA_TYPE type, ULONG bus, ULONG slot, void* buffer, ULONG offset,
                            ULONG length)
{
    if (type != PCIConfiguration)
        return 0;
    return access(false, bus, slot, static_cast<uint8_t*>(buffer), offset, length);
}

ULONG HalSetBusDataByOffset(BUS_DATA_TYPE type, ULONG bus, ULONG slot, void* buffer, ULONG offset,
                            ULONG length)
{
    if (type != PCIConfiguration)
        return 0;
    return access(true, bus, slot, static_cast<uint8_t*>(buffer), offset, length);
}

UCHAR READ_PORT_UCHAR(USHORT port)
{
    return vboard::Machine::instance().ports().in8(port);
}
USHORT READ_PORT_USHORT(USHORT port)
{
    return vboard::Machine::instance().ports().in16(port);
}
ULONG READ_PORT_ULONG(USHORT port)
{
    return vboard::Machine::instance().ports().in32(port);
}
void WRITE_PORT_UCHAR(USHORT port, UCHAR value)
{
    vboard::Machine::instance().ports().out8(port, value);
}
void WRITE_PORT_USHORT(USHORT port, USHORT value)
{
    vboard::Machine::instance().ports().out16(port, value);
}
void WRITE_PORT_ULONG(USHORT port, ULONG value)
{
    vboard::Machine::instance().ports().out32(port, value);
}

} // namespace kernel
