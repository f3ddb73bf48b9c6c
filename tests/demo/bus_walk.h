// The PCI bus as the board tools see it: every function found through configuration
// mechanism #1 on ports 0xCF8/0xCFC, reached through the PCI access library.
#pragma once

#include <cstdint>
#include <vector>

namespace demo {

struct PciFunction
{
    int bus, device, function;
    uint16_t vendor, device_id;
    uint16_t subsystem_vendor, subsystem_id;
    uint32_t class_code;
};

// Empty when the PCI access library cannot be opened.
std::vector<PciFunction> walk_pci_bus();

} // namespace demo
