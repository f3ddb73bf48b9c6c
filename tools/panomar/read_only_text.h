// The read-only values of the console's pages: a text field on its page's background, and the
// width of a column of them. The toolkit's default field is narrower than many values (an address
// register's " 0x80000000", a temperature's " 40 C / 104.0 F"), which it would cut.
#pragma once

#include <string>
#include <vector>

#include <wx/textctrl.h>

namespace tools::console {

wxTextCtrl* ReadOnlyText(wxWindow* parent, const std::string& value, wxWindowID id = wxID_ANY);

// Gives every field of a column the width of the widest text among their values and `longest`
// (what a field may show later, such as the temperature at its coldest).
void SizeForLongestText(const std::vector<wxTextCtrl*>& column, const std::vector<std::string>& longest = {});

} // namespace tools::console
