#include "tools/panomar/messages.h"

#include <wx/msgdlg.h>

#include "platform/win32/debug_output.h"

namespace tools::console {

void BoxMessages::show(const std::string& text, const std::string& caption)
{
    // Also in the debug output, where a log of the session keeps what the user was shown.
    OutputDebugStringA((text + "\n").c_str());
    wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), wxOK | wxCENTRE, nullptr);
}

} // namespace tools::console
