#include "tools/panomar/console_art.h"

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

extern "C" const unsigned char console_logo_png[];
extern "C" const unsigned long console_logo_png_size;
extern "C" const unsigned char console_icon_png[];
extern "C" const unsigned long console_icon_png_size;

namespace tools::console {

wxBitmap console_logo()
{
    return wxBitmap::NewFromPNGData(console_logo_png, console_logo_png_size);
}

wxIcon console_icon()
{
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap::NewFromPNGData(console_icon_png, console_icon_png_size));
    return icon;
}

wxWindow* BuildLogoPanel(wxWindow* parent)
{
    auto* panel =
        new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    auto* grid = new wxGridSizer(1, 1, 5, 5);
    grid->Add(new wxStaticBitmap(panel, wxID_ANY, console_logo()), 1, wxALIGN_CENTER | wxALL, 5);
    panel->SetSizer(grid);
    return panel;
}

} // namespace tools::console
