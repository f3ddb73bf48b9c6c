// The hardware inventory QMBHW.ini in the Windows directory: a section for every PCI function
// found, with its identity, class, address registers and a dump of its configuration header,
// after two header sections, BOARDINFO (the boards found) and SYSTEMINFO (the PC and every
// function). Lines end in CR LF. The file is written whole, in one step, or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/common/pci_config.h"
#include "tools/common/pci_names.h"
#include "tools/common/registration.h"

namespace tools {

inline constexpr const char* inventory_file = "QMBHW.ini";

struct SystemInfo
{
    std::string processor_name;
    bool has_processor_name = false; // ProcessorNameString existed: the speed line is written
    uint32_t processor_mhz = 0;
    uint64_t memory_kb = 0;
};

// From the registry's hardware description and the OS's 64-bit memory total.
SystemInfo read_system_info();

std::string section_name(PciPosition position); // "BUS%03d_DEV%03d_FUNC%03d"

// Appends one function's section to the inventory's lines (without their line ends) and answers
// the board test. For a board, `serial` gives the serial line's value (called after the layout
// lines, before the dump).
bool WriteDeviceSection(PciPosition position, const PciConfigHeader& header, const PciIdDatabase& names,
                        const std::function<std::string()>& serial, std::vector<std::string>& inventory);

// Inserts the two header sections, BOARDINFO and SYSTEMINFO, at the top of the inventory's lines.
void WriteInventoryHeader(const SystemInfo& system, uint16_t last_bus, const std::vector<PciPosition>& boards,
                          const std::vector<PciPosition>& functions, std::vector<std::string>& inventory);

enum class ScanOutcome
{
    written,
    no_pci_access, // the file is left as it was
    write_failed,  // the file is left as it was
};

// The console's whole scan: walks buses 0..255, registers every board, writes QMBHW.ini.
// `bus_done` is called once per bus (the progress gauge).
ScanOutcome ScanPciBus(const PciIdDatabase& names, ConsoleRegistrar& registrar,
                       const std::function<void(int bus)>& bus_done = {});

} // namespace tools
