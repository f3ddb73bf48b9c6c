// What the PCI device page shows for one inventory section: three name lines and a table of
// labelled values, as the last scan wrote them. A missing section or key shows an empty text or 0.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tools::console {

struct PciPageText
{
    std::string name, vendor, subvendor;
    std::vector<std::pair<std::string, std::string>> rows; // label, value as shown
};

PciPageText read_pci_page_text(const std::string& section);

} // namespace tools::console
