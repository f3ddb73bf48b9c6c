/*
 * Builds the PCI device page from one inventory section. read_pci_page_text supplies the text. The
 * panel stacks a bold name line, two smaller vendor lines and a grid of right-aligned labels
 * beside read-only value fields. The fields are collected as one column and widened together, so
 * no value is cut.
 */
#include "tools/panomar/pci_page.h"

#include <wx/gbsizer.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "tools/panomar/pci_page_text.h"
#include "tools/panomar/read_only_text.h"

namespace tools::console {

wxWindow* BuildPciPage(const std::string& section, wxWindow* parent)
{
    PciPageText text = read_pci_page_text(section);
    auto* panel =
        new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    auto* name = new wxStaticText(panel, wxID_ANY, wxString::FromUTF8(text.name));
    name->SetFont(wxFont(12, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
    sizer->Add(name, 0, wxALL, 5);
    wxFont small(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
    for (const std::string& line : {text.vendor, text.subvendor}) {
        auto* label = new wxStaticText(panel, wxID_ANY, wxString::FromUTF8(line));
        label->SetFont(small);
        sizer->Add(label, 0, wxLEFT | wxRIGHT | wxBOTTOM, 5);
    }

    // No gap between rows and 3 pixels between a label and its value.
    auto* grid = new wxGridBagSizer(0, 3);
    int row = 0;
    std::vector<wxTextCtrl*> column;
    // One grid row for each entry, in the order read_pci_page_text appended them.
    for (const auto& [label, value] : text.rows) {
        grid->Add(new wxStaticText(panel, wxID_ANY, label), wxGBPosition(row, 0), wxDefaultSpan,
                  wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
        column.push_back(ReadOnlyText(panel, value));
        grid->Add(column.back(), wxGBPosition(row, 1));
        ++row;
    }
    // Runs after every row is added, so each field takes the widest value's width.
    SizeForLongestText(column);
    sizer->Add(grid, 0, wxLEFT | wxRIGHT, 5);
    panel->SetSizer(sizer);
    return panel;
}

} // namespace tools::console
