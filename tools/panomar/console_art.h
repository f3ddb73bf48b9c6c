// The logo and the icon, compiled into the program (art/*.png, drawn by art/make_art.py).
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/window.h>

namespace tools::console {

wxBitmap qmbdash_logo(); // 250 x 76
wxIcon qmbdash_icon();   // 32 x 32

// A panel with the logo in its middle: the right-hand page of the group nodes, and what a board
// page falls back to.
wxWindow* BuildLogoPanel(wxWindow* parent);

} // namespace tools::console
