/*
 * Finds every PCI function by writing a configuration address to port 0xCF8 and reading the dword
 * it selects from 0xCFC, through a handle from the PCI access library. walk_pci_bus opens that
 * handle, scans every bus, device and function with ConfigPorts, and closes the handle before it
 * returns; an open that fails or is not active gives an empty list.
 */
#include "tests/demo/bus_walk.h"

#include "platform/hlkpci/hlkpci.h"

namespace demo {
namespace {

class ConfigPorts
{
public:
    explicit ConfigPorts(HLKHANDLE handle) : handle_(handle) {}
    uint32_t read(int bus, int device, int function, int offset) const
    {
        // Bit 31 enables the cycle, followed by bus, device, function and a dword-aligned
        // register: bus 2, device 0, function 0, offset 0x2C gives 0x8002002C.
        const uint32_t address = 0x80000000u | uint32_t(bus) << 16 | uint32_t(device) << 11 |
                                 uint32_t(function) << 8 | uint32_t(offset & 0xFC);
        HLK_WritePortDword(handle_, 0xCF8, address);
        return HLK_ReadPortDword(handle_, 0xCFC);
    }

private:
    HLKHANDLE handle_;
};

} // namespace

std::vector<PciFunction> walk_pci_bus()
{
    std::vector<PciFunction> found;
    const HLKHANDLE handle = HLK_Open(0, "HLKPCI", "TalvoPCIDevice1");
    if (handle == 0 || !HLK_IsActive(handle)) {
        if (handle)
            HLK_Close(handle);
        return found;
    }
    const ConfigPorts ports(handle);
    for (int bus = 0; bus < 256; ++bus)
        for (int device = 0; device < 32; ++device)
            for (int function = 0; function < 8; ++function) {
                const uint32_t id = ports.read(bus, device, function, 0x00);
                if ((id & 0xFFFF) == 0xFFFF) {
                    if (function == 0)
                        break; // no device in this slot
                    continue;
                }
                const uint32_t subsystem = ports.read(bus, device, function, 0x2C);
                // Offset 0x08 shifted right by 8 drops the revision byte and leaves the 24-bit
                // class code.
                found.push_back({bus, device, function, uint16_t(id), uint16_t(id >> 16), uint16_t(subsystem),
                                 uint16_t(subsystem >> 16), ports.read(bus, device, function, 0x08) >> 8});
                // A single-function device answers only on function 0.
                if (function == 0 && !((ports.read(bus, device, 0, 0x0C) >> 16) & 0x80))
                    break;
            }
    HLK_Close(handle);
    return found;
}

} // namespace demo
