/*
 * Shows each message as a centred modal wxWidgets box with one OK button, converting the UTF-8
 * text and caption.
 */
#include "tools/console/messages.h"

#include <wx/msgdlg.h>

namespace tools::console {

void BoxMessages::show(const std::string& text, const std::string& caption)
{
    wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), wxOK | wxCENTRE, nullptr);
}

} // namespace tools::console
