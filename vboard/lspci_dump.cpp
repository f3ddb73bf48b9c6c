/*
 * Formats one function's stored configuration bytes as 16 rows of 16 hex bytes under its address
 * line, and joins such dumps for every function.
 */
#include "vboard/lspci_dump.h"

#include <cstdio>

namespace vboard {

std::string lspci_dump(const PciBus& bus, PciAddress address)
{
    auto space = bus.function(address);
    // An address with no function gives an empty string.
    if (!space)
        return {};
    auto bytes = space->snapshot();
    char line[128];
    std::snprintf(line, sizeof line, "%02x:%02x.%x Device\n", address.bus, address.device, address.function);
    std::string out = line;
    for (unsigned row = 0; row < 256; row += 16) {
        int n = std::snprintf(line, sizeof line, "%02x:", row);
        for (unsigned i = 0; i < 16; ++i)
            n += std::snprintf(line + n, sizeof line - n, " %02x", bytes[row + i]);
        out += line;
        out += '\n';
    }
    return out;
}

std::string lspci_dump_all(const PciBus& bus)
{
    std::string out;
    for (const auto& address : bus.functions()) {
        out += lspci_dump(bus, address);
        // Each dump already ends in a newline, so this adds the blank separator line.
        out += '\n';
    }
    return out;
}

} // namespace vboard
