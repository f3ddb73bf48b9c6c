// The PCI device page: one inventory section's names and values (read_pci_page_text) in a panel.
#pragma once

#include <string>

#include <wx/window.h>

namespace tools::console {

wxWindow* BuildPciPage(const std::string& section, wxWindow* parent);

} // namespace tools::console
