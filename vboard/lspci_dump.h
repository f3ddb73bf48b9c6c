// A function's configuration space as the hex dump that `lspci -xxx` prints and `lspci -F`
// reads back: a "BB:DD.F" line, then sixteen rows "00: xx xx ... xx" of 16 bytes. It shows the
// stored bytes, without running any device-specific read behaviour.
#pragma once

#include <string>

#include "vboard/pci_bus.h"

namespace vboard {

std::string lspci_dump(const PciBus& bus, PciAddress address);
// Every function of the bus, in address order, separated by blank lines.
std::string lspci_dump_all(const PciBus& bus);

} // namespace vboard
