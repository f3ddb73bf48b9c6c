/*
 * Decodes PNG bytes linked into the program as C arrays into the logo bitmap and the window icon,
 * decoding again on each call. It also builds a panel that centres the logo in a one-cell grid.
 */
#include "tools/panomar/console_art.h"

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

extern "C" const unsigned char qmbdash_logo_png[];
extern "C" const unsigned long qmbdash_logo_png_size;
extern "C" const unsigned char qmbdash_icon_png[];
extern "C" const unsigned long qmbdash_icon_png_size;

namespace tools::console {

wxBitmap qmbdash_logo()
{
    return wxBitmap::NewFromPNGData(qmbdash_logo_png, qmbdash_logo_png_size);
}

wxIcon qmbdash_icon()
{
    wxIcon icon;
    // The icon has no PNG loader of its own here, so it is copied from the decoded bitmap.
    icon.CopyFromBitmap(wxBitmap::NewFromPNGData(qmbdash_icon_png, qmbdash_icon_png_size));
    return icon;
}

wxWindow* BuildLogoPanel(wxWindow* parent)
{
    auto* panel =
        new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    auto* grid = new wxGridSizer(1, 1, 5, 5);
    // Centred in the single cell with a 5-pixel border on all sides.
    grid->Add(new wxStaticBitmap(panel, wxID_ANY, qmbdash_logo()), 1, wxALIGN_CENTER | wxALL, 5);
    panel->SetSizer(grid);
    return panel;
}

} // namespace tools::console
