// Win32 names (device names, registry keys and values, module and resource names) match without
// regard to case: the tables that hold them key them in upper case.
#pragma once

#include <cctype>
#include <string>

namespace win32 {

inline std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace win32
